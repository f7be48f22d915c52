// The machine snapshot (qp/machinedump.h). Each section reads its layer through the layer's own
// calls, so the snapshot shows what programs would see.
#include "qp/machinedump.h"

#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/version.h"

#include "files_internal.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace qp::machine {
namespace {

// Builds one text from the machine's state: a version line, then the registry, files, spooler and
// devices sections that the options ask for, each appended to the same string. Registry values and
// subkeys, file lines and spooler lines are collected first and sorted without regard to case, so
// the order in which a layer enumerates them does not show. Devices keep the order the device tree
// gives. Entries that cannot be opened or read are mostly left out without an error, so a shorter
// dump can mean either absence or refusal.
bool FoldedLess(const std::string& a, const std::string& b) {
    return ToUpper(a) < ToUpper(b);
}

void SortFolded(std::vector<std::string>& lines) {
    std::sort(lines.begin(), lines.end(), FoldedLess);
}

// Bytes 1, 2 and 255 give "01,02,ff"; `pair` holds a comma, two digits and the terminator.
std::string Hex(const BYTE* data, std::size_t size) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, i ? ",%02x" : "%02x", data[i]);
        text += pair;
    }
    return text;
}

// Text values print as text when every byte is printable; anything else prints as hex.
std::string ValueText(DWORD type, const std::vector<BYTE>& data) {
    char number[16];
    // A REG_DWORD whose data is not 4 bytes long falls through to the hex form, so its odd size
    // stays visible.
    if (type == REG_DWORD && data.size() == 4) {
        // The bytes are stored lowest first: 78 56 34 12 prints as dword:12345678. The cast keeps
        // the top byte from being shifted into the sign bit of an int.
        std::snprintf(number, sizeof number, "dword:%08x",
                      data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24);
        return number;
    }
    std::size_t length = data.size();
    // One terminator is dropped for the printable test. A further zero byte inside the text fails
    // that test and sends the value to hex.
    if (type == REG_SZ && length && data[length - 1] == 0)
        --length;
    if (type == REG_SZ && std::all_of(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length),
                                      [](BYTE b) { return b >= 0x20 && b != 0x7F; }))
        return "\"" + std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length)) + "\"";
    std::snprintf(number, sizeof number, "hex(%x):", type);
    // Uses the full size, terminator included: a REG_SZ of 48 0a 00 prints as hex(1):48,0a,00.
    return number + Hex(data.data(), data.size());
}

// Prints a key's values, then calls itself for each subkey. A key that does not open is left out
// together with everything below it.
void DumpKey(HKEY root, const std::string& rootName, const std::string& path, std::string& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    out += "[" + rootName + (path.empty() ? "" : "\\" + path) + "]\n";
    std::vector<std::string> values;
    char name[1024];
    std::vector<BYTE> data(1 << 16);
    for (DWORD i = 0;; ++i) {
        // The sizes are set again on each turn because the call overwrites them with the lengths
        // it found.
        DWORD nameSize = sizeof name, dataSize = static_cast<DWORD>(data.size()), type = 0;
        const LONG rc = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data.data(), &dataSize);
        // dataSize now holds the room needed, so the buffer grows and the same index is read
        // again. Stepping back from index 0 wraps the unsigned counter, and the loop's increment
        // brings it back to 0.
        if (rc == ERROR_MORE_DATA) {
            data.resize(dataSize);
            --i;
            continue;
        }
        if (rc != ERROR_SUCCESS)
            break;
        // The key's default value has an empty name and is shown as @, as in .reg files.
        const std::string label = nameSize ? "\"" + std::string(name, nameSize) + "\"" : "@";
        values.push_back(label + "=" + ValueText(type, {data.begin(), data.begin() + dataSize}));
    }
    SortFolded(values);
    for (const std::string& v : values)
        out += v + "\n";
    std::vector<std::string> children;
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name, size);
    }
    // Closed before the recursion, so a deep tree does not hold one open key per level. The child
    // names are already copied out of the shared name buffer.
    RegCloseKey(key);
    SortFolded(children);
    for (const std::string& child : children)
        DumpKey(root, rootName, path.empty() ? child : path + "\\" + child, out);
}

void DumpRegistry(std::string& out) {
    out += "=== registry\n";
    struct Root {
        HKEY key;
        const char* name;
    };
    // HKEY_CURRENT_USER and HKEY_CLASSES_ROOT are not listed; in Windows they are views of keys
    // found under the first two roots.
    const Root roots[] = {{HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
                          {HKEY_USERS, "HKEY_USERS"},
                          {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
                          {HKEY_DYN_DATA, "HKEY_DYN_DATA"}};
    for (const Root& r : roots)
        DumpKey(r.key, r.name, "", out);
}

// FNV-1a over the file's bytes: equal contents give equal text without printing them.
std::string ContentHash(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::uint64_t h = 0xcbf29ce484222325ull;
    char buffer[1 << 14];
    // The last, short read sets the stream's fail state but still leaves bytes in gcount, hence
    // the second test. A file of 20000 bytes is hashed as 16384 and then 3616. An empty file, or
    // one that does not open, gives the unchanged start value.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            // The cast stops bytes of 0x80 and above from being sign-extended, which would flip
            // the upper bits of the hash.
            h ^= static_cast<unsigned char>(buffer[i]);
            h *= 0x100000001b3ull;
        }
    }
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string Attributes(DWORD attributes) {
    struct Flag {
        DWORD bit;
        char letter;
    };
    constexpr Flag kFlags[] = {{FILE_ATTRIBUTE_DIRECTORY, 'D'},
                               {FILE_ATTRIBUTE_READONLY, 'R'},
                               {FILE_ATTRIBUTE_HIDDEN, 'H'},
                               {FILE_ATTRIBUTE_SYSTEM, 'S'},
                               {FILE_ATTRIBUTE_ARCHIVE, 'A'}};
    std::string text;
    // Each flag keeps its own column: a hidden folder gives "D-H--".
    for (const Flag& f : kFlags)
        text += (attributes & f.bit) ? f.letter : '-';
    return text;
}

void DumpFiles(std::string& out) {
    out += "=== files\n";
    std::vector<std::string> lines;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const fs::path folder = DriveFolder(letter);
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec))
            continue;
        // The walk does not descend into linked folders, and an error while stepping ends this
        // drive's walk but not the others.
        for (auto it =
                 fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string windows = ToWindowsPath(it->path());
            // Tested before the folder and file cases, since those follow links. A link is listed
            // with its target and its content is not hashed.
            if (it->is_symlink(ec)) {
                lines.push_back(windows + " -> " + fs::read_symlink(it->path(), ec).string());
                continue;
            }
            if (IsStoreSideFile(it->path().filename().string()))
                continue; // the files layer's bookkeeping, no content
            const std::string attributes = Attributes(GetFileAttributesA(windows.c_str()));
            const auto security = StoredFileSecurity(windows);
            const std::string securityText = security ? " security=" + *security : "";
            // Folders are marked by a trailing backslash and have no size or hash.
            if (it->is_directory(ec))
                lines.push_back(windows + "\\ " + attributes + securityText);
            else
                lines.push_back(windows + " " + attributes + " " + std::to_string(it->file_size(ec)) + " " +
                                ContentHash(it->path()) + securityText);
        }
    }
    SortFolded(lines);
    for (const std::string& line : lines)
        out += line + "\n";
}

// Calls a spooler enumeration with the room it asks for; the records' bytes.
template <class Call> std::vector<BYTE> Enumerate(Call call, DWORD& count) {
    DWORD needed = 0;
    count = 0;
    // The first call passes no buffer and just learns the size; the second fills the records. If
    // nothing is needed or the second call fails, count goes back to 0 so that callers read no
    // records.
    call(nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    if (!needed || !call(buffer.data(), needed, &needed, &count))
        count = 0;
    return buffer;
}

// A null field becomes empty text, because building a std::string from a null pointer is
// undefined.
std::string Text(const char* text) {
    return text ? text : "";
}

void DumpSpooler(std::string& out) {
    out += "=== spooler\n";
    std::vector<std::string> lines;
    DWORD count = 0;
    auto printers =
        Enumerate([](LPBYTE b, DWORD s, LPDWORD n,
                     LPDWORD r) { return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, b, s, n, r); },
                  count);
    for (DWORD i = 0; i < count; ++i) {
        // The record's text pointers lead into the same buffer, so `printers` must outlive their
        // use.
        const auto& p = reinterpret_cast<const PRINTER_INFO_2A*>(printers.data())[i];
        char attributes[16];
        std::snprintf(attributes, sizeof attributes, "%08x", p.Attributes);
        lines.push_back("printer " + Text(p.pPrinterName) + " port=" + Text(p.pPortName) + " driver=" +
                        Text(p.pDriverName) + " share=" + Text(p.pShareName) + " attributes=" + attributes);
    }
    auto ports = Enumerate(
        [](LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) { return EnumPortsA(nullptr, 2, b, s, n, r); }, count);
    for (DWORD i = 0; i < count; ++i) {
        const auto& p = reinterpret_cast<const PORT_INFO_2A*>(ports.data())[i];
        lines.push_back("port " + Text(p.pPortName) + " monitor=" + Text(p.pMonitorName));
    }
    auto drivers = Enumerate([](LPBYTE b, DWORD s, LPDWORD n,
                                LPDWORD r) { return EnumPrinterDriversA(nullptr, nullptr, 2, b, s, n, r); },
                             count);
    for (DWORD i = 0; i < count; ++i) {
        const auto& d = reinterpret_cast<const DRIVER_INFO_2A*>(drivers.data())[i];
        lines.push_back("driver " + Text(d.pName) + " version=" + std::to_string(d.cVersion) +
                        " file=" + Text(d.pDriverPath));
    }
    for (const std::string& monitor : spool::InstalledMonitors())
        lines.push_back("monitor " + monitor);
    SortFolded(lines);
    for (const std::string& line : lines)
        out += line + "\n";
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

void DumpDevices(std::string& out) {
    out += "=== devices\n";
    for (const std::string& instance : devtree::AllInstances()) {
        const auto node = devtree::Read(instance);
        // An instance whose node cannot be read is skipped.
        if (!node)
            continue;
        out += instance + (node->present ? " present" : " phantom") + " parent=" + node->parent +
               " class=" + node->className + " driver=" + node->driver + " service=" + node->service +
               " hardware=" + Joined(node->hardwareIds) + "\n";
    }
}

} // namespace

// The version line is written whatever the options are, and the sections keep a fixed order, so
// dumps taken with equal options can be compared line by line.
std::string Dump(const DumpOptions& options) {
    const MachineVersion v = CurrentVersion();
    std::string out = "version " + v.preset + "\n";
    if (options.registry)
        DumpRegistry(out);
    if (options.files)
        DumpFiles(out);
    if (options.spooler)
        DumpSpooler(out);
    if (options.devices)
        DumpDevices(out);
    return out;
}

} // namespace qp::machine
