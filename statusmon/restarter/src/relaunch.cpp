// The restarter's commands over the shell-link object, the monitor settings and the printers
// key: the Startup shortcuts it writes, sweeps and deletes, and the monitors it starts at logon.
// Every failure inside a command only makes the command do less; nothing is reported.
#include "restarter.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/process.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/shelllink.h"
#include "qp/sync.h"

#include <array>
#include <cstring>

namespace wakora {

namespace {

constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr std::size_t kFolderBuffer = 261;
constexpr std::size_t kResumeBuffer = 260;
constexpr std::size_t kPrinterValueBuffer = 100;
// Waited before the list monitor is started at logon; the restarter's thread sleeps for this time.
constexpr qp::DWORD kListMonitorDelayMs = 2000;

// An open registry key, closed with its scope.
class Key {
public:
    Key(qp::HKEY root, const std::string& path) {
        // A failed open leaves the handle null, which the destructor, the bool test and both
        // readers check, so callers may read from an unopened key and simply get nothing.
        if (qp::RegOpenKeyExA(root, path.c_str(), 0, qp::KEY_READ, &m_Key) != qp::ERROR_SUCCESS)
            m_Key = nullptr;
    }
    ~Key() {
        if (m_Key)
            qp::RegCloseKey(m_Key);
    }
    // A copy would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return m_Key != nullptr; }
    qp::HKEY get() const { return m_Key; }

    // A value read into a buffer of `room` bytes; none when it does not fit or is missing.
    std::optional<std::string> Text(const char* name, std::size_t room) const {
        std::string buf(room, '\0');
        qp::DWORD size = qp::DWORD(room);
        qp::DWORD type = 0;
        if (!m_Key ||
            qp::RegQueryValueExA(m_Key, name, nullptr, &type, reinterpret_cast<qp::BYTE*>(buf.data()),
                                 &size) != qp::ERROR_SUCCESS)
            return std::nullopt;
        // Cuts the buffer at the first zero byte, dropping the padding and the terminator counted
        // in the registry size. A value that fills the buffer without a terminator is still
        // bounded by the string's own.
        buf.resize(std::strlen(buf.c_str()));
        return buf;
    }
    // Size is preset to four bytes, so a longer value fails the query and reads as absent, just
    // like a missing one.
    std::optional<qp::DWORD> Dword(const char* name) const {
        qp::DWORD value = 0;
        qp::DWORD size = sizeof value;
        qp::DWORD type = 0;
        if (!m_Key || qp::RegQueryValueExA(m_Key, name, nullptr, &type, reinterpret_cast<qp::BYTE*>(&value),
                                           &size) != qp::ERROR_SUCCESS)
            return std::nullopt;
        return value;
    }

private:
    qp::HKEY m_Key = nullptr;
};

// The object library around one shortcut operation.
struct ComScope {
    ComScope() { qp::CoInitialize(nullptr); }
    ~ComScope() { qp::CoUninitialize(); }
};

std::string InStartup(const Paths& paths, std::string_view name) {
    return paths.startup + "\\" + std::string(name);
}

void DeleteShortcut(const Paths& paths, std::string_view name) {
    qp::DeleteFileA(InStartup(paths, name).c_str());
}

void CreateShortcut(const Paths& paths, std::string_view name) {
    // Declared before the interface pointers so that it is destroyed after them: they must be
    // released before CoUninitialize runs.
    ComScope com;
    qp::ComPtr<qp::IShellLinkA> link;
    if (qp::FAILED(qp::CoCreateInstance(qp::CLSID_ShellLink, nullptr, qp::CLSCTX_INPROC_SERVER,
                                        qp::IID_IShellLinkA, link.Out())))
        return;
    // These arguments are what ParseRestarterCommand reads at logon: "ExecSM;HX Status Monitor
    // 550.lnk;" selects Relaunch with that shortcut name, so the command knows which shortcut to
    // delete when there is nothing to resume.
    const std::string arguments = "ExecSM;" + std::string(name) + ";";
    link->SetPath(paths.installed.c_str());
    link->SetDescription("");
    link->SetArguments(arguments.c_str());
    qp::ComPtr<qp::IPersistFile> file;
    if (qp::SUCCEEDED(link->QueryInterface(qp::IID_IPersistFile, file.Out())))
        file->Save(qp::AnsiToUtf16(InStartup(paths, name)).c_str(), qp::TRUE);
}

// The shortcut's target in short form, or empty when it does not resolve.
std::string ResolveShortcut(const std::string& path) {
    ComScope com;
    qp::ComPtr<qp::IShellLinkA> link;
    qp::ComPtr<qp::IPersistFile> file;
    if (qp::FAILED(qp::CoCreateInstance(qp::CLSID_ShellLink, nullptr, qp::CLSCTX_INPROC_SERVER,
                                        qp::IID_IShellLinkA, link.Out())) ||
        qp::FAILED(link->QueryInterface(qp::IID_IPersistFile, file.Out())) ||
        qp::FAILED(file->Load(qp::AnsiToUtf16(path).c_str(), qp::STGM_READ)))
        return {};
    std::array<char, qp::MAX_PATH> target{};
    qp::WIN32_FIND_DATAA data{};
    // Only S_OK counts; S_FALSE, a success code that brings no path, also gives the empty result.
    if (link->GetPath(target.data(), int(target.size()), &data, qp::SLGP_SHORTPATH) != qp::S_OK)
        return {};
    return target.data();
}

void Start(const Paths& paths, const char* file, const std::string& arguments) {
    const std::string line = paths.systemFolder + "\\" + file + " " + arguments;
    qp::WinExec(line.c_str(), qp::SW_SHOW);
}

struct ResumeEntry {
    std::string port, model, printer;
};

// Takes the first three fields and ignores the rest; missing fields become empty. "LPT1:;HX K1
// Series;K1 desk;" gives port "LPT1:", model "HX K1 Series" and printer "K1 desk", while "LPT1:"
// alone leaves model and printer empty.
ResumeEntry SplitResume(std::string_view text) {
    std::array<std::string, 3> parts;
    for (std::string& part : parts) {
        const auto cut = text.find(';');
        part = text.substr(0, cut);
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    }
    return {parts[0], parts[1], parts[2]};
}

void RelaunchMonitors(const Command& command, const Paths& paths) {
    const Key settings(qp::HKEY_LOCAL_MACHINE, kSettingsKey);
    // An absent value is an empty optional, which compares unequal to 1 and so means the same as
    // switched off.
    const std::optional<qp::DWORD> listAtLogon = settings.Dword("StartUpLST");
    if (listAtLogon == 1u) {
        const ModelRow* own = RowByRestarter(paths.ownFile);
        // An unknown own file name ends the whole command here, before the resume entry is read.
        if (!own)
            return;
        qp::Sleep(kListMonitorDelayMs);
        Start(paths, own->listMonitor, "ICON");
    }
    const std::optional<std::string> resume = settings.Text("ResParams", kResumeBuffer);
    if (!resume) {
        // With no printer to resume, the shortcut is kept only if the list monitor still needs it
        // at the next logon.
        if (listAtLogon != 1u)
            DeleteShortcut(paths, command.shortcut);
        return;
    }
    ResumeEntry entry = SplitResume(*resume);
    // The call may replace entry.printer with the name of another printer of the same model, so
    // the start line below must be built after it.
    const int check = CheckResumePrinter(entry.port, entry.model, entry.printer);
    if (check < 0) {
        DeleteShortcut(paths, command.shortcut);
        return;
    }
    // A model outside the table starts nothing but keeps the shortcut. For "Mervan HX-C400" on
    // LPT1: with printer "Desk", STATORA.EXE gets "LPT1:;Mervan HX-C400;Desk;icon".
    if (const ModelRow* row = RowByModel(entry.model))
        Start(paths, row->statusMonitor, entry.port + ";" + entry.model + ";" + entry.printer + ";icon");
}

} // namespace

// Returns 1 when the remembered printer still uses the model, 2 when a different one was chosen
// and written to printer, -1 when no usable printer or driver value is found, and -2 when the
// remembered printer now has another driver. Only result 2 changes printer.
int CheckResumePrinter(std::string_view port, std::string_view model, std::string& printer) {
    // A name with a separator would name another key than the printer's own.
    const bool plain = !printer.empty() && printer.find('\\') == std::string::npos;
    if (plain) {
        const Key own(qp::HKEY_LOCAL_MACHINE, std::string(kPrintersKey) + "\\" + printer);
        if (own) {
            const auto driver = own.Text("Printer Driver", kPrinterValueBuffer);
            // An existing key settles the matter: a changed or unreadable driver does not lead to
            // the search for a substitute below.
            return !driver ? -1 : *driver == model ? 1 : -2;
        }
    }
    const Key printers(qp::HKEY_LOCAL_MACHINE, kPrintersKey);
    if (!printers)
        return -1;
    std::string samePort;
    std::string otherPort;
    char name[qp::MAX_PATH];
    for (qp::DWORD i = 0; qp::RegEnumKeyA(printers.get(), i, name, sizeof name) == qp::ERROR_SUCCESS; ++i) {
        const Key one(printers.get(), name);
        // A missing driver value is an empty optional, unequal to any string, so such a key is
        // skipped as well.
        if (one.Text("Printer Driver", kPrinterValueBuffer) != std::string(model))
            continue;
        // Each match overwrites the earlier one of its kind, so the last printer enumerated wins.
        // A missing name is stored as empty and counts as not found below.
        const std::string found = one.Text("Name", kPrinterValueBuffer).value_or("");
        (one.Text("Port", kPrinterValueBuffer) == std::string(port) ? samePort : otherPort) = found;
    }
    if (samePort.empty() && otherPort.empty())
        return -1;
    // The remembered port has priority: with "A" on LPT1: and "B" on LPT2:, an entry for LPT1:
    // takes "A", and "B" is used only if LPT1: has no match.
    printer = samePort.empty() ? otherPort : samePort;
    return 2;
}

std::optional<Paths> FindPaths() {
    Paths paths;
    char module[qp::MAX_PATH + 1] = "";
    const qp::DWORD n = qp::GetModuleFileNameA(nullptr, module, sizeof module);
    if (n == 0)
        return std::nullopt;
    const std::string_view whole(module, n);
    // Without a backslash rfind gives npos, and adding 1 wraps to 0, so the whole text is taken as
    // the file name.
    paths.ownFile = whole.substr(whole.rfind('\\') + 1);
    const Key folders(qp::HKEY_CURRENT_USER, kShellFolders);
    const auto startup = folders.Text("Startup", kFolderBuffer);
    if (!startup)
        return std::nullopt;
    paths.startup = *startup;
    char system[qp::MAX_PATH + 1] = "";
    const qp::UINT length = qp::GetSystemDirectoryA(system, sizeof system);
    // Zero is failure, and a length above MAX_PATH means that the path did not fit the buffer.
    if (length == 0 || length > qp::MAX_PATH)
        return std::nullopt;
    paths.systemFolder = system;
    // Built from the system folder, not from where this process was started, so shortcuts point at
    // the copy there.
    paths.installed = paths.systemFolder + "\\" + paths.ownFile;
    return paths;
}

void SweepStaleShortcuts(const Paths& paths) {
    // Deletes shortcuts to this restarter under names other than the default. One that fails to
    // resolve gives an empty target, which cannot equal the installed path, so foreign or broken
    // shortcuts stay.
    for (const std::string& name : qp::ListFolder(paths.startup, kShortcutPattern))
        if (name != kDefaultShortcut && ResolveShortcut(InStartup(paths, name)) == paths.installed)
            DeleteShortcut(paths, name);
}

void RunCommand(const Command& command, const Paths& paths) {
    switch (command.mode) {
    case Mode::Relaunch:
        RelaunchMonitors(command, paths);
        return;
    case Mode::CreateShortcut:
        CreateShortcut(paths, command.shortcut);
        return;
    case Mode::DeleteShortcut:
        DeleteShortcut(paths, command.shortcut);
        return;
    case Mode::RemoveSelf:
        DeleteSelfAtReboot(paths);
        // The default name is used because "uninst" takes no shortcut name.
        DeleteShortcut(paths, kDefaultShortcut);
        return;
    }
}

} // namespace wakora
