/*
 * Builds the tree page's records from one snapshot of the configuration manager's entries. Walk
 * starts at the USB root hubs and goes down by matching parent numbers against entry names; for a
 * device it follows the registry from the hardware key to the driver key to a port name, and asks
 * the caller's query whether a printer is there. CountUsbDevices and UsbTopology read the entries
 * afresh without building records, the latter keeping the parents it saw for its next call.
 */
#include "devicetree.h"

#include "subkeys.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/runtime.h"

#include <cstdio>

namespace listora {

namespace {

constexpr const char* kDynEnum = "Config Manager\\Enum";
constexpr const char* kEnumRoot = "Enum\\";
constexpr const char* kClassRoot = "System\\CurrentControlSet\\Services\\Class\\";
constexpr std::string_view kUsb = "USB";
constexpr std::string_view kRootHub = "USB\\ROOT_HUB";
constexpr std::size_t kMaxTopology = 256;

// The prefix alone decides, in either case of letters: with USB, a key that begins with USBPRINT
// matches too.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && qp::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

struct DynEntry {
    std::string name;
    std::string hardwareKey;
    qp::DWORD parent = 0;
};

// The entries in registry order; none after an enumeration error.
std::vector<DynEntry> DynEntries() {
    std::vector<DynEntry> out;
    for (const std::string& name : SubKeyNames(qp::HKEY_DYN_DATA, kDynEnum)) {
        const std::string path = std::string(kDynEnum) + "\\" + name;
        out.push_back({name, qp::RegReadString(qp::HKEY_DYN_DATA, path, "HardWareKey"),
                       qp::RegReadDword(qp::HKEY_DYN_DATA, path, "Parent")});
    }
    return out;
}

class Walk {
public:
    // The query is held by reference, so it has to outlive the walk.
    Walk(const TreePrinterQuery& query, std::vector<DynEntry> entries)
        : m_Query(query), m_Entries(std::move(entries)) {}

    std::vector<TreeRecord> Run(const std::string& rootText) {
        // The root takes index 0, which the hubs below name as their parent.
        Add({-1, kImageRoot, rootText});
        for (const DynEntry& e : m_Entries)
            if (StartsNoCase(e.hardwareKey, kRootHub))
                if (const auto added = AddUsbDevice(0, e.hardwareKey))
                    WalkChildren(e.name, *added);
        return std::move(m_Records);
    }

private:
    // Gives the new record's index, which its children store as their parent; none at the
    // 50-record limit, and the caller then goes no deeper.
    std::optional<int> Add(TreeRecord record) {
        if (m_Records.size() == kMaxTreeRecords)
            return std::nullopt;
        m_Records.push_back(std::move(record));
        return static_cast<int>(m_Records.size() - 1);
    }

    // Each level down needs a record just added, so the record limit also ends a walk whose parent
    // numbers form a loop.
    void WalkChildren(const std::string& entryName, int record) {
        for (const DynEntry& e : m_Entries) {
            char parent[9] = {};
            // Parents are compared with entry names as eight hexadecimal digits: 0xC29B1A4 becomes
            // 0c29b1a4.
            std::snprintf(parent, sizeof parent, "%08lx", static_cast<unsigned long>(e.parent));
            if (StartsNoCase(e.hardwareKey, kUsb) && qp::EqualNoCase(parent, entryName))
                if (const auto added = AddUsbDevice(record, e.hardwareKey))
                    WalkChildren(e.name, *added);
        }
    }

    // The device's record below `parent`; none when it went to its parent or nothing more fits.
    std::optional<int> AddUsbDevice(int parent, const std::string& hardwareKey) {
        const std::string key = kEnumRoot + hardwareKey;
        qp::HKEY h = nullptr;
        // A device whose Enum key does not open still gets a plain item, without text, so its
        // children have a record to hang from.
        if (qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, key.c_str(), 0, qp::KEY_READ, &h) != qp::ERROR_SUCCESS)
            return Add({parent, kImagePlainDevice, ""});
        qp::RegCloseKey(h);
        const std::string description = qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "DeviceDesc");
        const std::string driver = qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "Driver");
        const std::string port =
            driver.empty() ? std::string()
                           : qp::RegReadString(qp::HKEY_LOCAL_MACHINE, kClassRoot + driver, "FriendlyName");
        const auto printer = port.empty() ? std::nullopt : m_Query(port);
        if (!printer || printer->driverModel.empty())
            return Add({parent, kImagePlainDevice, description});
        TreeRecord item{parent,
                        printer->state,
                        PrinterItemText(printer->driverModel, port, printer->printer, printer->status),
                        printer->driverModel,
                        port,
                        printer->installed ? printer->printer : std::string()};
        // The printer takes over its parent's slot: found below record 3, whose parent is 1, it
        // becomes record 3 with parent 1, and other children that name 3 stay valid. The test
        // above 0 keeps the root from being replaced.
        if (printer->onParent && parent > 0) {
            item.parent = m_Records[static_cast<std::size_t>(parent)].parent;
            m_Records[static_cast<std::size_t>(parent)] = std::move(item);
            return std::nullopt;
        }
        return Add(std::move(item));
    }

    const TreePrinterQuery& m_Query;
    std::vector<DynEntry> m_Entries;
    std::vector<TreeRecord> m_Records;
};

} // namespace

std::string PrinterItemText(std::string_view driverModel, std::string_view port, std::string_view printer,
                            std::string_view status) {
    return std::string(driverModel) + " on " + std::string(port) + " (" + std::string(printer) + " , " +
           std::string(status) + ")";
}

std::size_t CountUsbDevices() {
    std::size_t n = 0;
    for (const DynEntry& e : DynEntries())
        n += StartsNoCase(e.hardwareKey, kUsb) ? 1 : 0;
    return n;
}

bool UsbTopology::Changed() {
    bool changed = false;
    std::size_t at = 0;
    for (const DynEntry& e : DynEntries()) {
        if (!StartsNoCase(e.hardwareKey, kUsb))
            continue;
        if (at == kMaxTopology)
            break;
        // A new position starts with the complement of its parent, which can never equal it, so
        // the comparison below reports a change; the first check that finds a USB entry therefore
        // gives true.
        if (at >= m_Parents.size())
            m_Parents.push_back(~e.parent);
        changed |= m_Parents[at] != e.parent;
        m_Parents[at++] = e.parent;
    }
    return changed;
}

std::vector<TreeRecord> TreeWalk(const std::string& rootText, const TreePrinterQuery& query) {
    return Walk(query, DynEntries()).Run(rootText);
}

} // namespace listora
