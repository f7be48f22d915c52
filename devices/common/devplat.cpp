// Host bodies of the device libraries' platform seam (see devplat.h).
#include "devplat.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/module.h"
#include "qp/msgbox.h"
#include "qp/process.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/shell.h"
#include "qp/spool.h"
#include "qp/ui.h"
#include "qp/window.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace quintrel::device::plat {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The entry of folder that equals name after case folding; the name itself when it exists or
// when nothing matches (a name about to be created keeps its spelling).
std::string ResolveComponent(const std::string& folder, const std::string& name) {
    const std::string base = folder.empty() ? "." : folder;
    const std::string exact = (folder.empty() ? "" : folder + "/") + name;
    if (access(exact.c_str(), F_OK) == 0 || name == "." || name == "..")
        return name;
    DIR* dir = opendir(base.c_str());
    if (!dir)
        return name;
    std::vector<std::string> matches;
    while (dirent* entry = readdir(dir))
        if (EqualNoCase(entry->d_name, name))
            matches.emplace_back(entry->d_name);
    closedir(dir);
    if (matches.empty())
        return name;
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

std::string DriveFolder(char letter) {
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    return (qp::MachineRoot() / "drives" / std::string(1, drive)).string();
}

// The drive of the current folder when it lies under a drive folder, else C.
char CurrentDrive() {
    char buf[4096];
    if (!getcwd(buf, sizeof buf))
        return 'c';
    const std::string cwd = buf;
    const std::string drives = (qp::MachineRoot() / "drives").string() + "/";
    if (cwd.rfind(drives, 0) == 0 && cwd.size() > drives.size())
        return cwd[drives.size()];
    return 'c';
}

} // namespace

Hooks& TestHooks() {
    static Hooks hooks;
    return hooks;
}

std::string HostPath(std::string_view windowsPath) {
    qp::DWORD error = 0;
    const std::filesystem::path mapped = qp::MapPath(windowsPath, &error);
    if (!mapped.empty() && error == 0)
        return mapped.string();
    return HostPathDirect(windowsPath);
}

std::string HostPathDirect(std::string_view windowsPath) {
    std::string text(windowsPath);
    std::string prefix;
    if (!text.empty() && text[0] == '/')
        return text; // a host absolute path passes as it is
    if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') {
        prefix = DriveFolder(text[0]);
        text = text.substr(2);
    } else if (!text.empty() && text[0] == '\\') {
        prefix = DriveFolder(CurrentDrive());
    }
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string out = prefix;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('/', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(pos, end - pos);
        if (!part.empty() && part != ".") {
            const std::string resolved = ResolveComponent(out, part);
            out = out.empty() ? resolved : out + "/" + resolved;
        }
        pos = end + 1;
    }
    return out.empty() ? "." : out;
}

OpenStatus TryOpenForRead(std::string_view windowsPath) {
    const std::string name(windowsPath);
    qp::HANDLE file = qp::CreateFileA(name.c_str(), qp::GENERIC_READ, qp::FILE_SHARE_READ, nullptr,
                                      qp::OPEN_EXISTING, qp::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != qp::INVALID_HANDLE_VALUE) {
        qp::CloseHandle(file);
        return OpenStatus::Ok;
    }
    return qp::GetLastError() == qp::ERROR_ACCESS_DENIED ? OpenStatus::AccessDenied : OpenStatus::NotFound;
}

bool CanOpenForRead(std::string_view windowsPath) {
    return TryOpenForRead(windowsPath) == OpenStatus::Ok;
}

std::string CurrentFolder() {
    char folder[qp::MAX_PATH + 1] = {};
    const qp::DWORD n = qp::GetCurrentDirectoryA(sizeof folder, folder);
    if (n > 0 && n < sizeof folder)
        return folder;
    char buf[4096];
    if (!getcwd(buf, sizeof buf))
        return ".";
    std::string cwd = buf;
    const std::string drives = (qp::MachineRoot() / "drives").string() + "/";
    if (cwd.rfind(drives, 0) == 0 && cwd.size() > drives.size()) {
        std::string rest = cwd.substr(drives.size() + 1);
        std::replace(rest.begin(), rest.end(), '/', '\\');
        return std::string(1, static_cast<char>(std::toupper(cwd[drives.size()]))) + ":" + rest;
    }
    return cwd;
}

std::string GetProfileString(std::string_view section, std::string_view key, std::string_view fallback,
                             std::string_view iniPath, std::size_t size) {
    std::vector<char> buffer(size > 0 ? size : 1, '\0');
    const std::string s(section), k(key), d(fallback), f(iniPath);
    qp::GetPrivateProfileStringA(s.c_str(), k.c_str(), d.c_str(), buffer.data(),
                                 static_cast<qp::DWORD>(buffer.size()), f.c_str());
    return std::string(buffer.data());
}

std::vector<std::string> ListFiles(std::string_view windowsFolder, std::string_view extension) {
    std::vector<std::string> names;
    const std::string host = HostPath(windowsFolder);
    DIR* dir = opendir(host.c_str());
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && EqualNoCase(std::string_view(name).substr(dot + 1), extension))
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return names;
}

std::optional<std::string> ReadFileHead(std::string_view windowsPath, std::size_t maxBytes) {
    std::ifstream in(HostPath(windowsPath), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(maxBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(maxBytes));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

bool MachineKeyOpens(std::string_view subKey) {
    if (auto& hook = TestHooks().registryKeyOpens)
        return hook(subKey);
    qp::HKEY key = nullptr;
    const std::string path(subKey);
    if (qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, path.c_str(), 0, qp::KEY_READ, &key) != 0)
        return false;
    qp::RegCloseKey(key);
    return true;
}

std::optional<std::string> MachineKeyString(std::string_view subKey, std::string_view name) {
    if (auto& hook = TestHooks().registryString)
        return hook(subKey, name);
    qp::HKEY key = nullptr;
    const std::string path(subKey);
    if (qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, path.c_str(), 0, qp::KEY_READ, &key) != 0)
        return std::nullopt;
    char value[256] = {};
    qp::DWORD size = sizeof value - 1;
    qp::DWORD type = 0;
    const std::string valueName(name);
    const qp::LONG rc = qp::RegQueryValueExA(key, valueName.c_str(), nullptr, &type,
                                             reinterpret_cast<qp::BYTE*>(value), &size);
    qp::RegCloseKey(key);
    if (rc != 0 || type != qp::REG_SZ)
        return std::nullopt;
    return std::string(value, strnlen(value, sizeof value));
}

namespace {
// Handles of the platform loader are kept apart from those of the direct fallback.
struct Loaded {
    qp::HMODULE module = nullptr;
    void* direct = nullptr;
};
} // namespace

void* LoadLibraryByName(std::string_view fileName) {
    const std::string name(fileName);
    // The Windows search order first (the console's folder, the current folder, the system
    // folders), then beside the device library itself.
    if (qp::HMODULE module = qp::LoadLibraryA(name.c_str()))
        return new Loaded{module, nullptr};
    std::string stem(fileName);
    const auto dot = stem.rfind('.');
    if (dot != std::string::npos && EqualNoCase(std::string_view(stem).substr(dot), ".DLL"))
        stem.resize(dot);
    // Beside the device library itself, then in the current folder.
    std::vector<std::string> folders;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LoadLibraryByName), &info) && info.dli_fname) {
        std::string self = info.dli_fname;
        const auto slash = self.rfind('/');
        folders.push_back(slash == std::string::npos ? "." : self.substr(0, slash));
    }
    folders.push_back(".");
    for (const auto& folder : folders) {
        for (const std::string& candidate : {stem + ".so", std::string(fileName)}) {
            const std::string name = ResolveComponent(folder, candidate);
            const std::string path = folder + "/" + name;
            if (access(path.c_str(), F_OK) != 0)
                continue;
            if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
                return new Loaded{nullptr, handle};
        }
    }
    return nullptr;
}

void* GetEntry(void* library, const char* name) {
    auto* loaded = static_cast<Loaded*>(library);
    if (!loaded)
        return nullptr;
    if (loaded->module)
        return reinterpret_cast<void*>(qp::GetProcAddress(loaded->module, name));
    return dlsym(loaded->direct, name);
}

void FreeLibraryHandle(void* library) {
    auto* loaded = static_cast<Loaded*>(library);
    if (!loaded)
        return;
    if (loaded->module)
        qp::FreeLibrary(loaded->module);
    if (loaded->direct)
        dlclose(loaded->direct);
    delete loaded;
}

bool EnumPortNames(std::vector<std::string>& names, uint32_t& error) {
    if (auto& hook = TestHooks().enumPorts)
        return hook(names, error);
    names.clear();
    error = 0;
    // A 2000-byte guess first; when the spooler says it needs more, one retry with ten times
    // what it asked for, so a port added in between still fits.
    std::vector<qp::BYTE> buffer(2000);
    qp::DWORD needed = 0;
    qp::DWORD returned = 0;
    if (!qp::EnumPortsA(nullptr, 2, buffer.data(), static_cast<qp::DWORD>(buffer.size()), &needed,
                        &returned)) {
        buffer.assign(static_cast<std::size_t>(needed) * 10, 0);
        if (buffer.empty() || !qp::EnumPortsA(nullptr, 2, buffer.data(),
                                              static_cast<qp::DWORD>(buffer.size()), &needed, &returned)) {
            error = qp::GetLastError();
            return false;
        }
    }
    const auto* ports = reinterpret_cast<const qp::PORT_INFO_2A*>(buffer.data());
    for (qp::DWORD i = 0; i < returned; ++i)
        names.emplace_back(ports[i].pPortName ? ports[i].pPortName : "");
    return true;
}

void MessageBox(uint32_t owner, std::string_view text, std::string_view caption, unsigned type) {
    if (auto& hook = TestHooks().messageBox)
        return hook(text, caption, type);
    const std::string t(text);
    const std::string c(caption);
    qp::MessageBoxA(owner, t.c_str(), c.c_str(), type);
}

void ShellOpen(std::string_view windowsPath) {
    if (auto& hook = TestHooks().shellOpen)
        return hook(windowsPath);
    // Viewing the output is a convenience: a file the shell cannot open is not reported.
    const std::string path(windowsPath);
    qp::ShellExecuteA(qp::GetFocus(), "open", path.c_str(), nullptr, "", qp::SW_SHOWNORMAL);
}

std::optional<std::string> SaveFileDialog(const SaveDialogRequest& request) {
    if (auto& hook = TestHooks().saveDialog)
        return hook(request);
    // The "|"-separated filter as the dialog's double-NUL list.
    std::string filter = request.filter;
    for (char& c : filter)
        if (c == '|')
            c = '\0';
    filter.append(2, '\0');
    char file[500] = {};
    const std::string folder = qp::ToWindowsPath(HostPath(request.initialFolder));
    qp::OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = request.owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrInitialDir = folder.c_str();
    ofn.lpstrTitle = request.title.c_str();
    // "*.TIF" names the extension the dialog adds to a bare name: "TIF".
    const std::string extension = request.defaultExtension.rfind("*.", 0) == 0
                                      ? request.defaultExtension.substr(2)
                                      : request.defaultExtension;
    ofn.lpstrDefExt = extension.c_str();
    // The dialog starts in the folder it is given; the process's current folder never moves.
    ofn.Flags = qp::OFN_NOCHANGEDIR | qp::OFN_HIDEREADONLY;
    if (!qp::GetSaveFileNameA(&ofn))
        return std::nullopt;
    return std::string(file, strnlen(file, sizeof file));
}

} // namespace quintrel::device::plat
