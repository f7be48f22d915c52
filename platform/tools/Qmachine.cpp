// Qmachine: create, seed, inspect and populate a simulated machine.
//
//   Qmachine [--root DIR] init [--preset NAME] [--force] [--printers]
//   Qmachine [--root DIR] install [--bin DIR] [--source DIR] [--dry-run] [MANIFEST...]
//   Qmachine [--root DIR] dump
//   Qmachine [--root DIR] reboot|shutdown|logoff [--logon] [--grace MS]
//   Qmachine [--root DIR] logon
//   Qmachine [--root DIR] devices seed FILE | list
//   Qmachine [--root DIR] reg export [KEY] | import FILE | get KEY [NAME] | set KEY NAME TYPE DATA...
//   Qmachine [--root DIR] boot
//   Qmachine [--root DIR] usb plug NAME [--script FILE] | unplug NAME
//
// The root is --root, else $QUINTREL_ROOT, else the default machine root. `install` without
// manifests applies every data/manifest.d/*.manifest of the source tree; built files come from
// --bin, else $QUINTREL_BIN_DIR, else the folder Qmachine itself lives in. Component libraries
// (".OCX") register themselves once installed, as a setup program has them do. A manifest's
// printer drivers, listed in the .drivers file of the same name beside it, are registered with
// the machine's spooler once its files are in; its registry part, the .reg file (REGEDIT4) of the
// same name, is imported then as well.
#include "qp/com.h"
#include "qp/despool.h"
#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/kernelhost.h"
#include "qp/machine.h"
#include "qp/machinedump.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/restart.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/version.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Turns the command line into one operation on a machine: main picks the root, takes the next word
// as the command and hands the rest to that command's function, whose result is the exit code.
// That is 0 when done, 1 when the operation failed and 2, from Usage, when the arguments were
// wrong. Installing runs in stages, and a failed stage keeps the later ones from running. Registry
// text has a writer, ExportKey with ValueLine, and a reader, ImportText; the two must agree on
// quoting and types, and `reg set` and the manifests' .reg files use that same reader.
int Usage() {
    std::fprintf(stderr,
                 "usage: Qmachine [--root DIR] init [--preset NAME] [--force] [--printers]\n"
                 "       Qmachine [--root DIR] install [--bin DIR] [--source DIR] [--dry-run] [MANIFEST...]\n"
                 "       Qmachine [--root DIR] dump\n"
                 "       Qmachine [--root DIR] reboot|shutdown|logoff [--logon] [--grace MS]\n"
                 "       Qmachine [--root DIR] logon\n"
                 "       Qmachine [--root DIR] devices seed FILE | list\n"
                 "       Qmachine [--root DIR] reg export [KEY] | import FILE | get KEY [NAME] |\n"
                 "                                 set KEY NAME sz|expand_sz|multi_sz|dword|binary DATA...\n"
                 "       Qmachine [--root DIR] boot\n"
                 "       Qmachine [--root DIR] usb plug NAME [--script FILE] | unplug NAME\n"
                 "presets:");
    for (const auto& p : qp::VersionPresets())
        std::fprintf(stderr, " %s", p.name);
    std::fprintf(stderr, "\n");
    return 2;
}

// Follows the /proc/self/exe link, so the answer does not depend on how the tool was called or on
// the current folder. The current folder is only the fallback when the link cannot be read.
fs::path SelfFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

// The source tree: the configured build's CMakeCache.txt names it; else a folder above the bin
// folder that holds data/manifest.d.
fs::path FindSourceTree(const fs::path& binDir) {
    // A non-empty variable wins without a check that the folder exists. An empty one counts as
    // unset.
    if (const char* env = std::getenv("QUINTREL_SOURCE_DIR"); env && *env)
        return env;
    std::string cache;
    // The cache is looked for beside the bin folder: for /work/build/bin that is
    // /work/build/CMakeCache.txt. The path is the rest of the line after the key, up to the
    // newline or the end of the text.
    if (qp::ReadWholeHostFile(binDir.parent_path() / "CMakeCache.txt", cache)) {
        std::size_t at = cache.find("CMAKE_HOME_DIRECTORY:INTERNAL=");
        if (at != std::string::npos) {
            at += std::strlen("CMAKE_HOME_DIRECTORY:INTERNAL=");
            std::size_t end = cache.find('\n', at);
            return cache.substr(at, end == std::string::npos ? std::string::npos : end - at);
        }
    }
    // The test against root_path() is needed to end the walk, because the parent of "/" is "/"
    // again. A relative path ends it by running out and becoming empty.
    for (fs::path p = binDir; !p.empty() && p != p.root_path(); p = p.parent_path())
        if (fs::is_directory(p / "data" / "manifest.d"))
            return p;
    return {};
}

// The local printers of `init --printers`: queues for the print-manager take-over and its
// dialog (one of them named like the stand-in port printers the dialog never offers).
constexpr struct {
    const char* name;
    const char* port;
} kDemoPrinters[] = {
    {"Proof Printer", "LPT1:"},
    {"Press Queue", "FILE:"},
    {"TWXX2", "LPT2:"},
};

// A printer that already exists counts as added, so running this again over the same queues
// succeeds. Any other error stops at that printer and leaves the ones before it in place.
bool AddDemoPrinters() {
    for (const auto& p : kDemoPrinters)
        if (!qp::spool::AddLocalPrinter(p.name, p.port) &&
            qp::GetLastError() != qp::ERROR_PRINTER_ALREADY_EXISTS) {
            std::fprintf(stderr, "Qmachine init: printer %s: error %u\n", p.name,
                         unsigned(qp::GetLastError()));
            return false;
        }
    return true;
}

int Init(const std::vector<std::string>& args) {
    std::string preset = qp::DEFAULT_PRESET;
    bool force = false;
    bool printers = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The value is taken only if another argument follows. A trailing "--preset" matches none
        // of the branches and so ends in Usage.
        if (args[i] == "--preset" && i + 1 < args.size())
            preset = args[++i];
        else if (args[i].rfind("--preset=", 0) == 0)
            preset = args[i].substr(9);
        else if (args[i] == "--force")
            force = true;
        else if (args[i] == "--printers")
            printers = true;
        else
            return Usage();
    }
    std::string error;
    const fs::path& root = qp::MachineRoot();
    if (!qp::machine::Seed(root, preset, force, &error)) {
        std::fprintf(stderr, "Qmachine init: %s\n", error.c_str());
        return 1;
    }
    // The queues are added only after the seed has succeeded. If adding them fails, the command
    // returns 1 although the machine is already seeded.
    if (printers && !AddDemoPrinters())
        return 1;
    std::printf("machine %s seeded (%s)\n", root.c_str(), qp::CurrentVersion().preset.c_str());
    return 0;
}

// Compares only the last four characters, without regard to case, so "C:\X\GRID.ocx" matches. The
// size test keeps substr in range and also turns down a path that is nothing but the extension.
bool IsComponentLibrary(const std::string& windowsPath) {
    constexpr std::string_view Extension = ".OCX";
    return windowsPath.size() > Extension.size() &&
           qp::EqualNoCase(std::string_view(windowsPath).substr(windowsPath.size() - Extension.size()),
                           Extension);
}

// Loads each component library and calls its DllRegisterServer. A missing export and a failing
// result are treated alike: the error names the manifest line and the loop stops, leaving the
// earlier libraries registered. It must run after the files are installed, as it loads them by
// their Windows path.
bool RegisterComponents(const std::vector<qp::machine::InstallEntry>& entries, std::vector<std::string>* log,
                        std::string* error) {
    for (const qp::machine::InstallEntry& e : entries) {
        if (!IsComponentLibrary(e.windowsPath))
            continue;
        const qp::Library library(e.windowsPath.c_str());
        const auto reg = library.proc<qp::DllRegisterServerFn>("DllRegisterServer");
        if (!reg || qp::FAILED(reg())) {
            *error = "line " + std::to_string(e.line) + ": " + e.windowsPath + " does not register itself";
            return false;
        }
        log->push_back("register " + e.windowsPath);
    }
    return true;
}

// Declared ahead because ImportManifestRegistry needs it, while the definition stands with the
// other registry text functions below.
int ImportText(const std::string& text);

// The registry part of each manifest that has one.
bool ImportManifestRegistry(const std::vector<fs::path>& manifests, std::vector<std::string>* log,
                            std::string* error) {
    for (const fs::path& manifest : manifests) {
        std::error_code ec;
        // replace_extension changes the path it is called on, hence the copy: "base.manifest"
        // gives "base.reg" and the manifest list stays as it was.
        const fs::path reg = fs::path(manifest).replace_extension(".reg");
        if (!fs::exists(reg, ec))
            continue;
        std::string text;
        // ImportText goes on past lines it cannot read, so a failure here can leave part of the
        // file applied.
        if (!qp::ReadWholeHostFile(reg, text) || ImportText(text) != 0) {
            *error = "cannot import " + reg.string();
            return false;
        }
        log->push_back("imported " + reg.string());
    }
    return true;
}

// Collects options and manifests, fills in the defaults, parses everything and only then changes
// the machine. A dry run still goes through machine::Install, which receives the flag in the
// options, but skips component registration, printer drivers and registry import.
int Install(const std::vector<std::string>& args) {
    qp::machine::InstallOptions options;
    std::vector<fs::path> manifests;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--bin" && i + 1 < args.size())
            options.binDir = args[++i];
        else if (args[i] == "--source" && i + 1 < args.size())
            options.sourceDir = args[++i];
        else if (args[i] == "--dry-run")
            options.dryRun = true;
        else if (args[i].rfind("--", 0) == 0)
            return Usage();
        else
            manifests.emplace_back(args[i]);
    }
    // The bin folder has to be settled before the source tree, because FindSourceTree starts its
    // search from it.
    if (options.binDir.empty()) {
        const char* env = std::getenv("QUINTREL_BIN_DIR");
        options.binDir = env && *env ? fs::path(env) : SelfFolder();
    }
    if (options.sourceDir.empty())
        options.sourceDir = FindSourceTree(options.binDir);
    if (manifests.empty()) {
        std::error_code ec;
        fs::path folder = options.sourceDir / "data" / "manifest.d";
        // With the error code given, a folder that cannot be opened yields an empty iteration
        // instead of an exception, and the message below reports it.
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".manifest")
                manifests.push_back(entry.path());
        // Directory iteration has no defined order; sorting makes the manifests apply in the same
        // order on every run.
        std::sort(manifests.begin(), manifests.end());
        if (manifests.empty()) {
            std::fprintf(stderr, "Qmachine install: no manifests in %s\n", folder.c_str());
            return 1;
        }
    }
    std::vector<qp::machine::InstallEntry> entries;
    std::string error;
    // All manifests are parsed before the install begins, so a mistake in the last one is found
    // while the machine is still untouched.
    for (const fs::path& manifest : manifests)
        if (!qp::machine::ParseManifest(manifest, entries, &error)) {
            std::fprintf(stderr, "Qmachine install: %s\n", error.c_str());
            return 1;
        }
    std::vector<std::string> log;
    bool ok = qp::machine::Install(entries, options, &log, &error);
    if (ok && !options.dryRun)
        ok = RegisterComponents(entries, &log, &error);
    // The drivers wait for the installed files. Once `ok` is false the remaining rounds do
    // nothing, which keeps the first error text for the message at the end.
    for (const fs::path& manifest : manifests) {
        std::error_code ec;
        const fs::path drivers = fs::path(manifest).replace_extension(".drivers");
        if (ok && !options.dryRun && fs::exists(drivers, ec))
            ok = qp::spool::InstallPrinterDrivers(drivers, &log, &error);
    }
    if (ok && !options.dryRun)
        ok = ImportManifestRegistry(manifests, &log, &error);
    // The log is printed even after a failure, so the steps that were carried out are visible
    // before the error. In a dry run each line reads "would ...".
    for (const std::string& line : log)
        std::printf("%s%s\n", options.dryRun ? "would " : "", line.c_str());
    if (!ok) {
        std::fprintf(stderr, "Qmachine install: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// The machine snapshot: sorted and stable, so two of them compare with diff.
int Dump() {
    std::fputs(qp::machine::Dump().c_str(), stdout);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The device tree: nodes seeded from a file of node lines (qp/devtree.h), or listed as the
// snapshot lists them.
int Devices(const std::vector<std::string>& args) {
    // The file is read whole before the tree is touched. A read failure and a text that
    // SeedFromText refuses give different messages but the same exit code, 1.
    if (args.size() == 2 && args[0] == "seed") {
        std::string text, error;
        if (!qp::ReadWholeHostFile(args[1], text)) {
            std::fprintf(stderr, "Qmachine devices: cannot read %s\n", args[1].c_str());
            return 1;
        }
        if (!qp::devtree::SeedFromText(text, &error)) {
            std::fprintf(stderr, "Qmachine devices: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (args.size() == 1 && args[0] == "list") {
        qp::machine::DumpOptions only;
        // Switches these sections off and leaves the other options at their defaults, so the
        // listing has the same form as in a full dump.
        only.registry = only.files = only.spooler = false;
        std::fputs(qp::machine::Dump(only).c_str(), stdout);
        return 0;
    }
    return Usage();
}

// ---------------------------------------------------------------------------------------------
// Registry text: the REGEDIT4 form ("[KEY]", "name"="text", dword:, hex:, hex(2):, hex(7):,
// "[-KEY]" and "name"=- for deletions).

struct RootName {
    const char* longName;
    const char* shortName;
    qp::HKEY key;
};
// Input may use either name, without regard to case, while output uses the long one. A full export
// walks the roots in this order.
const RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", qp::HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", qp::HKEY_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", "HKCR", qp::HKEY_CLASSES_ROOT},
    {"HKEY_USERS", "HKU", qp::HKEY_USERS},
    {"HKEY_CURRENT_CONFIG", "HKCC", qp::HKEY_CURRENT_CONFIG},
    {"HKEY_DYN_DATA", "HKDD", qp::HKEY_DYN_DATA},
};

// "HKLM\Software\x" -> (root, "Software\x", "HKEY_LOCAL_MACHINE").
bool SplitKey(const std::string& text, qp::HKEY& root, std::string& sub, std::string& rootName) {
    // Without a backslash, find gives npos and the whole text is the head. "HKLM" and "HKLM\" both
    // end up with an empty `sub`. If no root matches, the three outputs are left untouched, so
    // callers must not read them after false.
    std::string head = text.substr(0, text.find('\\'));
    for (const RootName& r : kRoots)
        if (qp::_stricmp(head.c_str(), r.longName) == 0 || qp::_stricmp(head.c_str(), r.shortName) == 0) {
            root = r.key;
            rootName = r.longName;
            sub = text.size() > head.size() ? text.substr(head.size() + 1) : std::string();
            return true;
        }
    return false;
}

// Puts a backslash before each backslash and quote, so C:\a becomes C:\\a. The readers undo it by
// dropping a backslash and keeping the character after it.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// Two lower-case digits per byte with commas between: the bytes 10 and 255 give "0a,ff". Empty
// data gives an empty string.
std::string Hex(const std::vector<qp::BYTE>& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i)
        out += qp::fmt(i ? ",%02x" : "%02x", data[i]);
    return out;
}

// Writes one value in a form ImportText can read back. Types without a form of their own, and data
// that does not fit its type's usual form, fall through to hex(type), which keeps the bytes as
// they are.
std::string ValueLine(const std::string& name, qp::DWORD type, std::vector<qp::BYTE> data) {
    std::string left = name.empty() ? "@" : "\"" + Escape(name) + "\"";
    if (type == qp::REG_SZ) {
        // One closing NUL is dropped because the quoted form implies it and the reader adds it
        // again. A NUL inside the text cannot be shown in quotes, so such a value is written as
        // hex(1).
        std::string text(data.begin(), data.end());
        if (!text.empty() && text.back() == '\0')
            text.pop_back();
        if (text.find('\0') == std::string::npos)
            return left + "=\"" + Escape(text) + "\"";
    }
    // The bytes are little-endian: 88 13 00 00 gives dword:00001388, which is 5000. The cast on
    // the top byte keeps a value of 0x80 or more from being shifted into the sign bit of an int. A
    // DWORD of another size goes out as hex(4).
    if (type == qp::REG_DWORD && data.size() == 4)
        return left + qp::fmt("=dword:%08x", data[0] | (data[1] << 8) | (data[2] << 16) |
                                                 (static_cast<unsigned>(data[3]) << 24));
    if (type == qp::REG_BINARY)
        return left + "=hex:" + Hex(data);
    return left + qp::fmt("=hex(%x):", type) + Hex(data);
}

// Appends this key's header and values to `out`, then calls itself for each child. `sub` is the
// path below the root, used to open the key, and `display` is the full name put in the brackets. A
// key that cannot be opened adds nothing, and neither do its children.
void ExportKey(qp::HKEY root, const std::string& sub, const std::string& display, std::string& out) {
    qp::HKEY key = nullptr;
    if (qp::RegOpenKeyExA(root, sub.empty() ? nullptr : sub.c_str(), 0, qp::KEY_READ, &key) !=
        qp::ERROR_SUCCESS)
        return;
    out += "\r\n[" + display + "]\r\n";
    std::vector<char> name(16384);
    std::vector<qp::BYTE> data(1 << 20);
    for (qp::DWORD i = 0;; ++i) {
        // Both sizes are set again in every round, because the call replaces the buffer capacity
        // with the length it returned.
        qp::DWORD nameSize = static_cast<qp::DWORD>(name.size());
        qp::DWORD dataSize = static_cast<qp::DWORD>(data.size());
        qp::DWORD type = 0;
        if (qp::RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize) !=
            qp::ERROR_SUCCESS)
            break;
        out += ValueLine(std::string(name.data(), nameSize), type,
                         std::vector<qp::BYTE>(data.begin(), data.begin() + dataSize)) +
               "\r\n";
    }
    // The child names are collected first, so the key can be closed before the recursion and a
    // deep tree does not hold a chain of open handles.
    std::vector<std::string> children;
    for (qp::DWORD i = 0;; ++i) {
        qp::DWORD nameSize = static_cast<qp::DWORD>(name.size());
        if (qp::RegEnumKeyExA(key, i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr) !=
            qp::ERROR_SUCCESS)
            break;
        children.emplace_back(name.data(), nameSize);
    }
    // Opening a predefined root without a subkey can give back the root handle itself, which must
    // stay open.
    if (key != root)
        qp::RegCloseKey(key);
    // Directly below a root `sub` is empty, and joining would put a backslash in front of the
    // child's path.
    for (const std::string& child : children)
        ExportKey(root, sub.empty() ? child : sub + "\\" + child, display + "\\" + child, out);
}

// Gathers digits up to a comma and turns them into a byte; other characters, such as blanks, are
// passed over. "0a,ff" gives 10 at the comma and 255 after the loop, since the last byte has no
// comma behind it. Empty text gives no bytes.
std::vector<qp::BYTE> ParseHex(const std::string& text) {
    std::vector<qp::BYTE> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (c == ',' && !digits.empty()) {
            out.push_back(static_cast<qp::BYTE>(std::strtoul(digits.c_str(), nullptr, 16)));
            digits.clear();
        }
    if (!digits.empty())
        out.push_back(static_cast<qp::BYTE>(std::strtoul(digits.c_str(), nullptr, 16)));
    return out;
}

// The quoted name at the start of `line` (or "@"); `rest` receives what follows the "=".
bool ParseValueName(const std::string& line, std::string& name, std::string& rest) {
    // "@" stands for the key's default value, which the registry calls address by an empty name.
    if (line.rfind("@=", 0) == 0) {
        name.clear();
        rest = line.substr(2);
        return true;
    }
    if (line.empty() || line[0] != '"')
        return false;
    std::size_t i = 1;
    name.clear();
    // A backslash is skipped and the character after it taken as it is, so an escaped quote does
    // not end the name. The line "a\"b"="x" gives the name a"b and the rest "x" with its quotes.
    for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        name += line[i];
    }
    // This one test covers both a missing closing quote, where `i` stands at the end of the line,
    // and a quote without "=" after it. `name` has been overwritten by then, so it means nothing
    // after false.
    if (i + 1 >= line.size() || line[i + 1] != '=')
        return false;
    rest = line.substr(i + 2);
    return true;
}

// Works in two passes: the first splits the text and joins continued lines, the second applies
// them. `key` is the open section and is null when there is none, so values after a bad header are
// reported instead of landing in the section before. A line that cannot be read is counted and the
// import goes on; the result is 1 if there was at least one.
int ImportText(const std::string& text) {
    qp::HKEY key = nullptr;
    int errors = 0;
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
        pos = lf == std::string::npos ? text.size() : lf + 1;
        // The carriage return and trailing blanks must go first, or the checks for a closing "\"
        // and "]" would miss them.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // A value continued with a trailing "\" (long hex lists).
        if (!lines.empty() && !lines.back().empty() && lines.back().back() == '\\') {
            // "hex:01,\" followed by "  02" becomes "hex:01,02". The joined line may itself end in
            // "\", so a list can run over any number of lines.
            lines.back().pop_back();
            line.erase(0, line.find_first_not_of(" \t"));
            lines.back() += line;
        } else {
            lines.push_back(line);
        }
    }
    for (const std::string& line : lines) {
        if (line.empty() || line[0] == ';' || line == "REGEDIT4" ||
            line.rfind("Windows Registry Editor", 0) == 0)
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // A new header ends the section before it, even if the header then turns out to be
            // unusable.
            if (key)
                qp::RegCloseKey(key);
            key = nullptr;
            bool remove = line.size() > 2 && line[1] == '-';
            // Cuts off the brackets and, for a deletion, the minus sign: "[-HKCU\X]" has 9
            // characters, and the 6 from index 2 are "HKCU\X".
            std::string path = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
            qp::HKEY root;
            std::string sub, rootName;
            if (!SplitKey(path, root, sub, rootName)) {
                std::fprintf(stderr, "Qmachine reg import: unknown root in %s\n", line.c_str());
                ++errors;
                continue;
            }
            if (remove) {
                // No key is open after a deletion, so a value line directly below one is counted
                // as an error.
                qp::SHDeleteKeyA(root, sub.c_str());
                continue;
            }
            // Opens the key if it exists and creates it otherwise, so importing into a present key
            // adds to its values and keeps the others.
            if (qp::RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, qp::KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr) != qp::ERROR_SUCCESS) {
                std::fprintf(stderr, "Qmachine reg import: cannot create %s\n", path.c_str());
                key = nullptr;
                ++errors;
            }
            continue;
        }
        std::string name, rest;
        if (!key || !ParseValueName(line, name, rest)) {
            std::fprintf(stderr, "Qmachine reg import: cannot read \"%s\"\n", line.c_str());
            ++errors;
            continue;
        }
        const char* valueName = name.c_str();
        if (rest == "-") {
            qp::RegDeleteValueA(key, valueName);
            continue;
        }
        qp::DWORD type = qp::REG_SZ;
        std::vector<qp::BYTE> data;
        if (!rest.empty() && rest[0] == '"') {
            std::string value;
            // Undoes Escape in the same way as ParseValueName does for names. The reading stops at
            // the closing quote, and the terminating NUL, which the text form leaves out, is added
            // to the data below.
            for (std::size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
                if (rest[i] == '\\' && i + 1 < rest.size())
                    ++i;
                value += rest[i];
            }
            data.assign(value.begin(), value.end());
            data.push_back(0);
        } else if (rest.rfind("dword:", 0) == 0) {
            type = qp::REG_DWORD;
            // Stores the number low byte first, the opposite of ValueLine: 00001388 becomes 88 13
            // 00 00.
            qp::DWORD v = static_cast<qp::DWORD>(std::strtoul(rest.c_str() + 6, nullptr, 16));
            data = {static_cast<qp::BYTE>(v), static_cast<qp::BYTE>(v >> 8), static_cast<qp::BYTE>(v >> 16),
                    static_cast<qp::BYTE>(v >> 24)};
        } else if (rest.rfind("hex:", 0) == 0) {
            type = qp::REG_BINARY;
            data = ParseHex(rest.substr(4));
        } else if (rest.rfind("hex(", 0) == 0 && rest.find("):") != std::string::npos) {
            // The number in the brackets is the registry type in hex, and strtoul stops at the
            // ")". "hex(7):61,00,00" sets type 7 with three bytes.
            type = static_cast<qp::DWORD>(std::strtoul(rest.c_str() + 4, nullptr, 16));
            data = ParseHex(rest.substr(rest.find("):") + 2));
        } else {
            std::fprintf(stderr, "Qmachine reg import: cannot read \"%s\"\n", line.c_str());
            ++errors;
            continue;
        }
        qp::RegSetValueExA(key, valueName, 0, type, data.data(), static_cast<qp::DWORD>(data.size()));
    }
    if (key)
        qp::RegCloseKey(key);
    return errors ? 1 : 0;
}

// Runs the `reg` verbs. Reading verbs go straight to the registry, while `set` writes a small
// registry text and hands it to ImportText, so quoting and data layout are settled in one place.
int Registry(const std::vector<std::string>& args) {
    if (args.empty())
        return Usage();
    const std::string& verb = args[0];
    if (verb == "export") {
        std::string out = "REGEDIT4\r\n";
        if (args.size() >= 2) {
            qp::HKEY root;
            std::string sub, rootName;
            if (!SplitKey(args[1], root, sub, rootName))
                return Usage();
            ExportKey(root, sub, sub.empty() ? rootName : rootName + "\\" + sub, out);
        } else {
            for (const RootName& r : kRoots)
                if (r.key != qp::HKEY_DYN_DATA || qp::IsWin9x())
                    ExportKey(r.key, "", r.longName, out);
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }
    if (verb == "import" && args.size() == 2) {
        std::string text;
        if (!qp::ReadWholeHostFile(args[1], text)) {
            std::fprintf(stderr, "Qmachine reg import: cannot read %s\n", args[1].c_str());
            return 1;
        }
        return ImportText(text);
    }
    if (verb == "get" && (args.size() == 2 || args.size() == 3)) {
        qp::HKEY root, key = nullptr;
        std::string sub, rootName;
        if (!SplitKey(args[1], root, sub, rootName))
            return Usage();
        if (qp::RegOpenKeyExA(root, sub.c_str(), 0, qp::KEY_READ, &key) != qp::ERROR_SUCCESS) {
            std::fprintf(stderr, "Qmachine reg get: no key %s\n", args[1].c_str());
            return 1;
        }
        int rc = 0;
        if (args.size() == 3) {
            // "@" means the default value here too, as in the text form.
            std::string name = args[2] == "@" ? std::string() : args[2];
            qp::DWORD type = 0, size = 0;
            // The first call passes no buffer and only learns the type and size; the second fills
            // a buffer of that size.
            if (qp::RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) !=
                qp::ERROR_SUCCESS) {
                std::fprintf(stderr, "Qmachine reg get: no value %s\n", args[2].c_str());
                rc = 1;
            } else {
                std::vector<qp::BYTE> data(size);
                qp::RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
                if (type == qp::REG_SZ || type == qp::REG_EXPAND_SZ) {
                    std::string text(data.begin(), data.end());
                    std::printf("%s\n", text.c_str());
                } else if (type == qp::REG_DWORD && size == 4) {
                    // A DWORD is shown in decimal, unlike in an export. Types without a plain form
                    // are printed as the line an export would hold.
                    std::printf("%u\n", data[0] | (data[1] << 8) | (data[2] << 16) |
                                            (static_cast<unsigned>(data[3]) << 24));
                } else {
                    std::printf("%s\n", ValueLine(name, type, data).c_str());
                }
            }
        } else {
            std::string out;
            ExportKey(root, sub, rootName + "\\" + sub, out);
            std::fwrite(out.data(), 1, out.size(), stdout);
        }
        qp::RegCloseKey(key);
        return rc;
    }
    if (verb == "set" && args.size() >= 5) {
        std::string text = "[" + args[1] + "]\n";
        std::string name = args[2] == "@" ? "@" : "\"" + Escape(args[2]) + "\"";
        const std::string& type = args[3];
        std::vector<qp::BYTE> data;
        if (type == "sz") {
            text += name + "=\"" + Escape(args[4]) + "\"\n";
        } else if (type == "dword") {
            // Base 0 lets the prefix choose the number system, so 16, 0x10 and 020 all store
            // sixteen.
            text += name + qp::fmt("=dword:%08lx", std::strtoul(args[4].c_str(), nullptr, 0)) + "\n";
        } else if (type == "binary") {
            // The bytes are passed on as typed and have to be hex separated by commas, such as
            // 0a,ff.
            text += name + "=hex:" + args[4] + "\n";
        } else if (type == "expand_sz" || type == "multi_sz") {
            // Each string gets its own NUL, and a multi_sz one more to end the list: "a" and "b"
            // become 61,00,62,00,00. An expand_sz uses only the first DATA argument.
            for (std::size_t i = 4; i < args.size(); ++i) {
                data.insert(data.end(), args[i].begin(), args[i].end());
                data.push_back(0);
                if (type == "expand_sz")
                    break;
            }
            if (type == "multi_sz")
                data.push_back(0);
            text += name + (type == "expand_sz" ? "=hex(2):" : "=hex(7):") + Hex(data) + "\n";
        } else {
            return Usage();
        }
        return ImportText(text);
    }
    return Usage();
}

// ---- the kernel host ---------------------------------------------------------------------------
// `boot` starts the machine's kernel host in the background and returns once it serves.
int Boot() {
    // A host that already runs counts as success, so scripts can call boot without checking first.
    if (qp::km::KernelHostRunning()) {
        std::printf("the kernel host already runs\n");
        return 0;
    }
    std::string error;
    if (!qp::km::StartKernelHost(error)) {
        std::fprintf(stderr, "Qmachine boot: %s\n", error.c_str());
        return 1;
    }
    std::printf("the kernel host runs\n");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Restart verbs: each action on its own line.
int Restart(const std::string& verb, const std::vector<std::string>& args) {
    // The options are read before the verb is looked at. Logon then refuses whatever was given,
    // since it takes none.
    qp::machine::RestartOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--logon")
            options.logon = true;
        else if (args[i] == "--grace" && i + 1 < args.size())
            options.graceMs = static_cast<qp::DWORD>(std::strtoul(args[++i].c_str(), nullptr, 10));
        else
            return Usage();
    }
    using Kind = bool (*)(const qp::machine::RestartOptions&, std::vector<std::string>*);
    // All three share one signature, so the loop below can pick by name. "logon" is not in the
    // table and has been dealt with before it.
    const std::pair<const char*, Kind> kinds[] = {{"reboot", qp::machine::Reboot},
                                                  {"shutdown", qp::machine::Shutdown},
                                                  {"logoff", qp::machine::Logoff}};
    std::vector<std::string> log;
    bool ok = false;
    if (verb == "logon") {
        if (!args.empty())
            return Usage();
        ok = qp::machine::Logon(&log);
    }
    for (const auto& [name, run] : kinds)
        if (verb == name)
            ok = run(options, &log);
    // The steps are printed whether or not the action succeeded, so a failed one still shows how
    // far it got.
    for (const std::string& line : log)
        std::printf("%s\n", line.c_str());
    return ok ? 0 : 1;
}

// `usb plug NAME` has the running kernel host plug the printer of kernel/usb/NAME.ini (with
// --script, FILE becomes that script first); `usb unplug NAME` takes it out again.
int Usb(const std::vector<std::string>& args) {
    // Plug takes either NAME alone or NAME --script FILE, which makes two or four arguments with
    // the verb; unplug takes NAME alone.
    const bool plug = args.size() >= 2 && args[0] == "plug";
    const bool withScript = plug && args.size() == 4 && args[2] == "--script";
    if (!(plug && (args.size() == 2 || withScript)) && !(args.size() == 2 && args[0] == "unplug"))
        return Usage();
    // An empty path means the name was refused. This has to be checked before the name is used for
    // a file or put into the control command.
    const fs::path script = qp::km::PrinterScriptPath(args[1]);
    if (script.empty()) {
        std::fprintf(stderr, "Qmachine usb: not a printer name: %s\n", args[1].c_str());
        return 1;
    }
    // The script is put in place before the plug command is sent, so the host can find it. It
    // stays there if the steps after it fail.
    if (withScript) {
        std::string text;
        std::error_code ec;
        fs::create_directories(script.parent_path(), ec);
        if (!qp::ReadWholeHostFile(args[3], text) || !qp::WriteHostFileAtomic(script, text)) {
            std::fprintf(stderr, "Qmachine usb: cannot take the script %s\n", args[3].c_str());
            return 1;
        }
    }
    if (!qp::km::KernelHostRunning()) {
        std::fprintf(stderr,
                     "Qmachine usb: no kernel host runs for this machine (Qmachine boot starts it)\n");
        return 1;
    }
    std::string reply;
    const bool done = qp::km::KernelControl("usb " + args[0] + " " + args[1], reply);
    // The host's answer is shown in both cases, on stdout after success and on stderr after a
    // refusal.
    std::fprintf(done ? stdout : stderr, "%s\n", reply.c_str());
    return done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The root is accepted only as the first argument and is switched before a command runs,
    // because the commands work on whatever root is current. A relative DIR is resolved against
    // the current folder.
    if (args.size() >= 2 && args[0] == "--root") {
        qp::SwitchMachineRoot(fs::absolute(args[1]));
        args.erase(args.begin(), args.begin() + 2);
    } else if (!args.empty() && args[0].rfind("--root=", 0) == 0) {
        qp::SwitchMachineRoot(fs::absolute(args[0].substr(7)));
        args.erase(args.begin());
    }
    if (args.empty())
        return Usage();
    std::string command = args[0];
    // From here `args` holds only what follows the command, so each function counts its own
    // arguments from 0.
    args.erase(args.begin());
    if (command == "init")
        return Init(args);
    if (command == "install")
        return Install(args);
    if (command == "dump")
        return Dump();
    if (command == "reg")
        return Registry(args);
    if (command == "reboot" || command == "shutdown" || command == "logoff" || command == "logon")
        return Restart(command, args);
    if (command == "devices")
        return Devices(args);
    if (command == "boot")
        return Boot();
    if (command == "usb")
        return Usb(args);
    return Usage();
}
