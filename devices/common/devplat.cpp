// Host bodies of the device libraries' platform seam (see devplat.h).
#include "devplat.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/msgbox.h"
#include "qp/process.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/resource.h"
#include "qp/shell.h"
#include "qp/spool.h"
#include "qp/ui.h"
#include "qp/window.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace quintrel::device::plat {

// Wraps the platform's C-style calls so that the device libraries can work with string views,
// vectors and optionals. Views are copied into strings first, because the platform calls need
// terminated text, and results are copied out of local buffers before those go away. The registry,
// port, message box, shell and save dialog functions first look at the one shared set of hooks
// returned here, and a filled hook replaces the platform call completely. That set is handed out
// by reference, so a hook stays in force for later calls until it is cleared.
Hooks& TestHooks() {
    static Hooks hooks;
    return hooks;
}

std::string HostPath(std::string_view windowsPath) {
    return qp::MapPath(windowsPath).string();
}

OpenStatus TryOpenForRead(std::string_view windowsPath) {
    const std::string name(windowsPath);
    qp::HANDLE file = qp::CreateFileA(name.c_str(), qp::GENERIC_READ, qp::FILE_SHARE_READ, nullptr,
                                      qp::OPEN_EXISTING, qp::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != qp::INVALID_HANDLE_VALUE) {
        qp::CloseHandle(file);
        return OpenStatus::Ok;
    }
    // The last error is read before any other platform call can overwrite it. Every failure except
    // access denied, a sharing conflict included, comes back as NotFound.
    return qp::GetLastError() == qp::ERROR_ACCESS_DENIED ? OpenStatus::AccessDenied : OpenStatus::NotFound;
}

bool CanOpenForRead(std::string_view windowsPath) {
    return TryOpenForRead(windowsPath) == OpenStatus::Ok;
}

std::string CurrentFolder() {
    // A null buffer asks for the size, the terminator included.
    std::string folder(qp::GetCurrentDirectoryA(0, nullptr), '\0');
    const qp::DWORD n = qp::GetCurrentDirectoryA(static_cast<qp::DWORD>(folder.size()), folder.data());
    // On success the second call returns the length without the terminator: for "C:\JOBS" the
    // first call gives 8 and this one 7, so the string shrinks to 7. If the folder grew longer in
    // between, n is the larger size needed and the result is empty, as it is when both calls
    // return 0.
    folder.resize(n < folder.size() ? n : 0);
    return folder;
}

std::string GetProfileString(std::string_view section, std::string_view key, std::string_view fallback,
                             std::string_view iniPath, std::size_t size) {
    // At least one byte is kept even for size 0, so there is always room for the terminator that
    // the return below relies on.
    std::vector<char> buffer(size > 0 ? size : 1, '\0');
    const std::string s(section), k(key), d(fallback), f(iniPath);
    qp::GetPrivateProfileStringA(s.c_str(), k.c_str(), d.c_str(), buffer.data(),
                                 static_cast<qp::DWORD>(buffer.size()), f.c_str());
    return std::string(buffer.data());
}

std::vector<std::string> ListFiles(std::string_view windowsFolder, std::string_view extension) {
    return qp::ListFolder(windowsFolder, "*." + std::string(extension));
}

std::vector<std::string> ListNames(std::string_view folder) {
    // The platform's listing parses Windows text only; the output folders are host paths.
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened yields an end iterator, so the
    // loop is skipped. Subfolders are listed too, and the order is whatever the file system gives.
    for (const auto& entry : std::filesystem::directory_iterator(HostPath(folder), ec))
        names.push_back(entry.path().filename().string());
    return names;
}

std::optional<std::string> ReadFileHead(std::string_view windowsPath, std::size_t maxBytes) {
    std::ifstream in(HostPath(windowsPath), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(maxBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(maxBytes));
    // A file shorter than maxBytes ends the read early, so the text is cut to what arrived: a
    // 10-byte file read with a limit of 64 gives 10 bytes. An empty file gives an empty string,
    // not nullopt.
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
    // One byte is held back from the query so the zeroed buffer stays terminated even if the
    // stored value has no terminator. Data over 255 bytes makes the query fail, and the caller
    // gets nullopt.
    qp::DWORD size = sizeof value - 1;
    qp::DWORD type = 0;
    const std::string valueName(name);
    const qp::LONG rc = qp::RegQueryValueExA(key, valueName.c_str(), nullptr, &type,
                                             reinterpret_cast<qp::BYTE*>(value), &size);
    // Closed before the result is checked, so both returns below release the key.
    qp::RegCloseKey(key);
    if (rc != 0 || type != qp::REG_SZ)
        return std::nullopt;
    return std::string(value, strnlen(value, sizeof value));
}

qp::HMODULE LoadLibraryByName(std::string_view fileName) {
    const std::string name(fileName);
    // The Windows search order first (the console's folder, the current folder, the system
    // folders), then beside the device library itself.
    if (qp::HMODULE module = qp::LoadLibraryA(name.c_str()))
        return module;
    const std::filesystem::path self = qp::ResourceModulePath(qp::ThisModule());
    if (self.empty())
        return nullptr;
    // Reached only when the plain name did not load; the name is joined to the folder of this
    // module's own file.
    return qp::LoadLibraryA((self.parent_path() / name).c_str());
}

bool EnumPortNames(std::vector<std::string>& names) {
    if (auto& hook = TestHooks().enumPorts)
        return hook(names);
    names.clear();
    // A 2000-byte guess first; when the spooler says it needs more, one retry with ten times
    // what it asked for, so a port added in between still fits.
    std::vector<qp::BYTE> buffer(2000);
    qp::DWORD needed = 0;
    qp::DWORD returned = 0;
    if (!qp::EnumPortsA(nullptr, 2, buffer.data(), static_cast<qp::DWORD>(buffer.size()), &needed,
                        &returned)) {
        // If the spooler asks for 3000 bytes, the retry offers 30000. If needed is still 0, the
        // failure had another cause, so the empty buffer ends the call without a retry.
        buffer.assign(static_cast<std::size_t>(needed) * 10, 0);
        if (buffer.empty() || !qp::EnumPortsA(nullptr, 2, buffer.data(),
                                              static_cast<qp::DWORD>(buffer.size()), &needed, &returned))
            return false;
    }
    // The records sit at the front of the buffer and their name pointers lead to text the spooler
    // placed in it, so the names are copied while the buffer is alive.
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
    // "TIFF|*.TIF" needs one NUL to end its last part and another to end the list.
    filter.append(2, '\0');
    char file[500] = {};
    const std::string folder = qp::ToWindowsPath(HostPath(request.initialFolder));
    // The structure holds only pointers, so filter, folder, extension and file must all outlive
    // the dialog call.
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
    // Zero means cancel or an error, such as a path too long for the 500-byte buffer; callers see
    // nullopt for both.
    if (!qp::GetSaveFileNameA(&ofn))
        return std::nullopt;
    return std::string(file, strnlen(file, sizeof file));
}

} // namespace quintrel::device::plat
