// Spooler core, printer side: handles on the printers kept in the registry layout
// (Print\Printers\<name> with its PrinterDriverData subkey), printer information level 2,
// printer data and driver information level 1. A connection "\\server\printer" reads the same
// layout in the server's remote hive. Records are native structures whose strings are packed
// from the end of the caller's buffer; a short buffer gives FALSE, 122 and the size needed.
#include "qp/spool.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/registry.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qp {

namespace {

struct PrinterSlot {
    std::uint16_t generation = 0;
    bool used = false;
    std::string server;  // empty for a local printer or the local server
    std::string printer; // empty for a server handle
};

std::mutex g_Lock;
std::vector<PrinterSlot> g_Slots;
std::once_flag g_HookOnce;

void RegisterHook() {
    std::call_once(g_HookOnce, [] {
        RegisterResetHook([] {
            std::lock_guard lock(g_Lock);
            for (auto& s : g_Slots) {
                s.used = false;
                ++s.generation;
            }
        });
    });
}

// Handle value: slot index + 1 in the high half, generation in the low 16 bits.
HANDLE MakeHandle(std::size_t index, std::uint16_t generation) {
    return reinterpret_cast<HANDLE>((std::uintptr_t(index + 1) << 16) | generation);
}

std::optional<PrinterSlot> Lookup(HANDLE h) {
    const auto v = reinterpret_cast<std::uintptr_t>(h);
    const std::size_t index = (v >> 16) - 1;
    std::lock_guard lock(g_Lock);
    if (v == 0 || (v >> 16) == 0 || index >= g_Slots.size() || !g_Slots[index].used ||
        g_Slots[index].generation != std::uint16_t(v & 0xFFFF))
        return std::nullopt;
    return g_Slots[index];
}

std::string Narrow(LPCWSTR s) {
    std::string out;
    for (; s && *s; ++s)
        out.push_back(*s < 0x100 ? char(*s) : '?');
    return out;
}

std::u16string Widen(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s)
        out.push_back(char16_t(c));
    return out;
}

// Root of the machine that holds the printer; closes it on destruction when it was connected.
class MachineRoot_ {
public:
    explicit MachineRoot_(const std::string& server) {
        if (server.empty())
            return;
        const std::string machine = "\\\\" + server;
        m_Result = RegConnectRegistryA(machine.c_str(), HKEY_LOCAL_MACHINE, &m_Key);
        m_Remote = m_Result == 0;
    }
    ~MachineRoot_() {
        if (m_Remote)
            RegCloseKey(m_Key);
    }
    MachineRoot_(const MachineRoot_&) = delete;
    MachineRoot_& operator=(const MachineRoot_&) = delete;
    LONG result() const { return m_Result; }
    HKEY key() const { return m_Key; }

private:
    HKEY m_Key = HKEY_LOCAL_MACHINE;
    LONG m_Result = 0;
    bool m_Remote = false;
};

class Key {
public:
    Key() = default;
    ~Key() {
        if (m_Key)
            RegCloseKey(m_Key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &m_Key; }
    HKEY get() const { return m_Key; }

private:
    HKEY m_Key = nullptr;
};

std::string PrinterKeyPath(const std::string& printer, const char* sub = nullptr) {
    std::string path = std::string(SPOOL_PRINTERS_KEY) + "\\" + printer;
    if (sub)
        path += std::string("\\") + sub;
    return path;
}

// Splits "\\server\printer"; a plain name is local.
void SplitName(const std::string& name, std::string& server, std::string& printer) {
    if (name.size() > 2 && name[0] == '\\' && name[1] == '\\') {
        const auto slash = name.find('\\', 2);
        server = name.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        printer = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    } else {
        server.clear();
        printer = name;
    }
}

BOOL OpenByName(const std::string& name, bool nameGiven, HANDLE* out) {
    RegisterHook();
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *out = nullptr;
    PrinterSlot slot;
    slot.used = true;
    if (nameGiven)
        SplitName(name, slot.server, slot.printer);
    if (!slot.printer.empty()) {
        MachineRoot_ root(slot.server);
        if (root.result() != 0) {
            SetLastError(DWORD(root.result()));
            return FALSE;
        }
        Key key;
        if (RegOpenKeyExA(root.key(), PrinterKeyPath(slot.printer).c_str(), 0, KEY_READ, key.out()) != 0) {
            SetLastError(ERROR_INVALID_PRINTER_NAME);
            return FALSE;
        }
    } else if (nameGiven && !name.empty() && slot.server.empty()) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    std::lock_guard lock(g_Lock);
    std::size_t index = 0;
    while (index < g_Slots.size() && g_Slots[index].used)
        ++index;
    if (index == g_Slots.size())
        g_Slots.emplace_back();
    slot.generation = std::uint16_t(g_Slots[index].generation + 1);
    g_Slots[index] = slot;
    *out = MakeHandle(index, slot.generation);
    return TRUE;
}

std::string ReadString(HKEY root, const std::string& path, const char* name) {
    RegValue v;
    if (!RegReadValue(root, path, name, v) || (v.type != REG_SZ && v.type != REG_EXPAND_SZ))
        return {};
    std::string s(v.data.begin(), v.data.end());
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

DWORD ReadDword(HKEY root, const std::string& path, const char* name) {
    RegValue v;
    if (!RegReadValue(root, path, name, v) || v.data.size() < 4)
        return 0;
    return DWORD(v.data[0]) | DWORD(v.data[1]) << 8 | DWORD(v.data[2]) << 16 | DWORD(v.data[3]) << 24;
}

struct PrinterFacts {
    std::string server, name, share, port, driver, comment, location, processor, datatype;
    std::vector<BYTE> devMode;
    DWORD attributes = 0, priority = 0, defaultPriority = 0, status = 0;
};

bool ReadFacts(const PrinterSlot& slot, PrinterFacts& f) {
    MachineRoot_ root(slot.server);
    if (root.result() != 0) {
        SetLastError(DWORD(root.result()));
        return false;
    }
    const std::string path = PrinterKeyPath(slot.printer);
    Key key;
    if (RegOpenKeyExA(root.key(), path.c_str(), 0, KEY_READ, key.out()) != 0) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return false;
    }
    f.server = slot.server.empty() ? std::string() : "\\\\" + slot.server;
    f.name = slot.server.empty() ? slot.printer : f.server + "\\" + slot.printer;
    f.share = ReadString(root.key(), path, "Share Name");
    f.port = ReadString(root.key(), path, "Port");
    f.driver = ReadString(root.key(), path, "Printer Driver");
    f.comment = ReadString(root.key(), path, "Description");
    f.location = ReadString(root.key(), path, "Location");
    f.processor = ReadString(root.key(), path, "Print Processor");
    f.datatype = ReadString(root.key(), path, "Datatype");
    f.attributes = ReadDword(root.key(), path, "Attributes");
    f.priority = ReadDword(root.key(), path, "Priority");
    f.defaultPriority = ReadDword(root.key(), path, "Default Priority");
    RegValue dm;
    if (RegReadValue(root.key(), path, "Default DevMode", dm))
        f.devMode = dm.data;
    return true;
}

// Packs strings from the end of the buffer towards the record.
template <typename Char> class Packer {
public:
    Packer(LPBYTE buffer, std::size_t size) : m_Buffer(buffer), m_End(size) {}
    Char* Put(const std::basic_string<Char>& s) {
        const std::size_t bytes = (s.size() + 1) * sizeof(Char);
        m_End -= bytes;
        m_End -= m_End % alignof(Char);
        auto* p = reinterpret_cast<Char*>(m_Buffer + m_End);
        std::memcpy(p, s.c_str(), bytes);
        return p;
    }
    void* PutBytes(const std::vector<BYTE>& b) {
        if (b.empty())
            return nullptr;
        m_End -= b.size();
        m_End -= m_End % 8;
        std::memcpy(m_Buffer + m_End, b.data(), b.size());
        return m_Buffer + m_End;
    }

private:
    LPBYTE m_Buffer;
    std::size_t m_End;
};

template <typename Char> std::size_t StringBytes(const std::basic_string<Char>& s) {
    return (s.size() + 1) * sizeof(Char) + alignof(Char);
}

template <typename Info, typename Char, typename Conv>
BOOL FillInfo2(HANDLE h, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, Conv conv) {
    const auto slot = Lookup(h);
    if (!slot) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    PrinterFacts f;
    if (slot->printer.empty() || !ReadFacts(*slot, f)) {
        if (slot->printer.empty())
            SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const std::basic_string<Char> strings[] = {conv(f.server),   conv(f.name),      conv(f.share),
                                               conv(f.port),     conv(f.driver),    conv(f.comment),
                                               conv(f.location), conv(f.processor), conv(f.datatype)};
    std::size_t need = sizeof(Info) + f.devMode.size() + 8;
    for (const auto& s : strings)
        need += StringBytes(s);
    if (needed)
        *needed = DWORD(need);
    if (!buffer || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memset(buffer, 0, sizeof(Info));
    auto* info = reinterpret_cast<Info*>(buffer);
    Packer<Char> pack(buffer, size);
    info->pServerName = f.server.empty() ? nullptr : pack.Put(strings[0]);
    info->pPrinterName = pack.Put(strings[1]);
    info->pShareName = pack.Put(strings[2]);
    info->pPortName = pack.Put(strings[3]);
    info->pDriverName = pack.Put(strings[4]);
    info->pComment = pack.Put(strings[5]);
    info->pLocation = pack.Put(strings[6]);
    info->pPrintProcessor = pack.Put(strings[7]);
    info->pDatatype = pack.Put(strings[8]);
    info->pSepFile = pack.Put(std::basic_string<Char>());
    info->pParameters = info->pSepFile;
    info->pDevMode = static_cast<decltype(info->pDevMode)>(pack.PutBytes(f.devMode));
    info->Attributes = f.attributes;
    info->Priority = f.priority;
    info->DefaultPriority = f.defaultPriority;
    info->Status = f.status;
    return TRUE;
}

template <typename Char, typename Query>
DWORD PrinterData(HANDLE h, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed, Query query) {
    const auto slot = Lookup(h);
    if (!slot || slot->printer.empty())
        return ERROR_INVALID_HANDLE;
    MachineRoot_ root(slot->server);
    if (root.result() != 0)
        return DWORD(root.result());
    Key key;
    if (RegOpenKeyExA(root.key(), PrinterKeyPath(slot->printer, "PrinterDriverData").c_str(), 0, KEY_READ,
                      key.out()) != 0)
        return ERROR_FILE_NOT_FOUND;
    DWORD need = 0, t = 0;
    LONG r = query(key.get(), &t, nullptr, &need);
    if (r != 0)
        return DWORD(r);
    if (needed)
        *needed = need;
    if (type)
        *type = t;
    if (!data || size < need)
        return ERROR_MORE_DATA;
    DWORD got = size;
    r = query(key.get(), &t, data, &got);
    if (needed)
        *needed = got;
    return DWORD(r);
}

template <typename Set> DWORD WritePrinterData(HANDLE h, Set set) {
    const auto slot = Lookup(h);
    if (!slot || slot->printer.empty())
        return ERROR_INVALID_HANDLE;
    MachineRoot_ root(slot->server);
    if (root.result() != 0)
        return DWORD(root.result());
    Key key;
    const LONG r =
        RegCreateKeyExA(root.key(), PrinterKeyPath(slot->printer, "PrinterDriverData").c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
    if (r != 0)
        return DWORD(r);
    return DWORD(set(key.get()));
}

template <typename Info, typename Char, typename Conv>
BOOL DriverInfo1(HANDLE h, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, Conv conv) {
    const auto slot = Lookup(h);
    if (!slot || slot->printer.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    PrinterFacts f;
    if (!ReadFacts(*slot, f))
        return FALSE;
    if (f.driver.empty()) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return FALSE;
    }
    const auto name = conv(f.driver);
    const std::size_t need = sizeof(Info) + StringBytes(name);
    if (needed)
        *needed = DWORD(need);
    if (!buffer || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Packer<Char> pack(buffer, size);
    reinterpret_cast<Info*>(buffer)->pName = pack.Put(name);
    return TRUE;
}

auto AsIs = [](const std::string& s) { return s; };
auto AsWide = [](const std::string& s) { return Widen(s); };

} // namespace

BOOL OpenPrinterA(LPCSTR name, HANDLE* printer, const PRINTER_DEFAULTSA*) {
    return OpenByName(name ? name : "", name != nullptr, printer);
}

BOOL OpenPrinterW(LPCWSTR name, HANDLE* printer, const PRINTER_DEFAULTSW*) {
    return OpenByName(Narrow(name), name != nullptr, printer);
}

BOOL ClosePrinter(HANDLE printer) {
    const auto v = reinterpret_cast<std::uintptr_t>(printer);
    std::lock_guard lock(g_Lock);
    const std::size_t index = (v >> 16) - 1;
    if (v == 0 || (v >> 16) == 0 || index >= g_Slots.size() || !g_Slots[index].used ||
        g_Slots[index].generation != std::uint16_t(v & 0xFFFF)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    g_Slots[index].used = false;
    return TRUE;
}

BOOL GetPrinterA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    return FillInfo2<PRINTER_INFO_2A, char>(printer, level, buffer, size, needed, AsIs);
}

BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    return FillInfo2<PRINTER_INFO_2W, char16_t>(printer, level, buffer, size, needed, AsWide);
}

DWORD GetPrinterDataA(HANDLE printer, LPCSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                      LPDWORD needed) {
    return PrinterData<char>(printer, type, data, size, needed, [&](HKEY k, LPDWORD t, LPBYTE d, LPDWORD s) {
        return RegQueryValueExA(k, valueName, nullptr, t, d, s);
    });
}

DWORD GetPrinterDataW(HANDLE printer, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                      LPDWORD needed) {
    return PrinterData<char16_t>(printer, type, data, size, needed,
                                 [&](HKEY k, LPDWORD t, LPBYTE d, LPDWORD s) {
                                     return RegQueryValueExW(k, valueName, nullptr, t, d, s);
                                 });
}

DWORD SetPrinterDataA(HANDLE printer, LPCSTR valueName, DWORD type, const BYTE* data, DWORD size) {
    return WritePrinterData(printer,
                            [&](HKEY k) { return RegSetValueExA(k, valueName, 0, type, data, size); });
}

DWORD SetPrinterDataW(HANDLE printer, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD size) {
    return WritePrinterData(printer,
                            [&](HKEY k) { return RegSetValueExW(k, valueName, 0, type, data, size); });
}

BOOL GetPrinterDriverA(HANDLE printer, LPSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    return DriverInfo1<DRIVER_INFO_1A, char>(printer, level, buffer, size, needed, AsIs);
}

BOOL GetPrinterDriverW(HANDLE printer, LPWSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    return DriverInfo1<DRIVER_INFO_1W, char16_t>(printer, level, buffer, size, needed, AsWide);
}

} // namespace qp
