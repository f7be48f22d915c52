// The few operating-system services the device libraries use, behind one small seam.
//
// Each call has the shape of the platform call it stands for (file open with "access denied"
// told apart, profile string, registry value, library load by Windows name, port list, message
// box, shell open, save dialog) and is served by the platform library alone, its last error
// included. Tests of the core replace the registry, the ports and the interactive calls through
// the hooks at the end.
#pragma once

#include "qp/types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel::device::plat {

// A Windows path text as the platform maps it to a host path (relative texts against the
// console's working folder); empty where the platform refuses the text.
std::string HostPath(std::string_view windowsPath);

enum class OpenStatus { Ok, NotFound, AccessDenied };
// Opens an existing file for shared reading and closes it again.
OpenStatus TryOpenForRead(std::string_view windowsPath);
bool CanOpenForRead(std::string_view windowsPath);

// Windows-form current folder of the process (no trailing separator).
std::string CurrentFolder();

// GetPrivateProfileString: the value cut to size - 1 bytes, or the default.
std::string GetProfileString(std::string_view section, std::string_view key, std::string_view fallback,
                             std::string_view iniPath, std::size_t size = 256);

// Names of the files in folder matching "*.<extension>" (case-insensitive), sorted by
// case-folded name; the first bytes of a file.
std::vector<std::string> ListFiles(std::string_view windowsFolder, std::string_view extension);
// Every name in a folder (a Windows text or a host path); empty when it cannot be listed.
std::vector<std::string> ListNames(std::string_view folder);
std::optional<std::string> ReadFileHead(std::string_view windowsPath, std::size_t maxBytes);

// HKEY_LOCAL_MACHINE: whether the key opens, and a string value under it.
bool MachineKeyOpens(std::string_view subKey);
std::optional<std::string> MachineKeyString(std::string_view subKey, std::string_view name);

// Loads a library by Windows file name ("Tessaray.DLL") through the platform loader: the
// Windows search order, then the folder of the device library; null when missing. Its entries
// and its release are qp::GetProcAddress and qp::FreeLibrary.
qp::HMODULE LoadLibraryByName(std::string_view fileName);

// The spooler's port names (level 2); false when listing fails, with the last error set.
bool EnumPortNames(std::vector<std::string>& names);

// Modal UI.
void MessageBox(uint32_t owner, std::string_view text, std::string_view caption, unsigned type);
void ShellOpen(std::string_view windowsPath);

struct SaveDialogRequest {
    uint32_t owner = 0;
    std::string title;
    std::string filter;           // "|"-separated pairs
    std::string defaultExtension; // "*.TIF"
    std::string initialFolder;    // Windows form; the process's current folder is never moved
};
// The chosen Windows path, or nothing on cancel.
std::optional<std::string> SaveFileDialog(const SaveDialogRequest& request);

// ---- hooks for tests and for the UI back end ------------------------------------------------
struct Hooks {
    std::function<std::optional<std::string>(const SaveDialogRequest&)> saveDialog;
    std::function<void(std::string_view)> shellOpen;
    std::function<void(std::string_view text, std::string_view caption, unsigned type)> messageBox;
    // HKEY_LOCAL_MACHINE in place of the registry: whether a key opens, and its string value.
    std::function<bool(std::string_view subKey)> registryKeyOpens;
    std::function<std::optional<std::string>(std::string_view subKey, std::string_view name)> registryString;
    // Sets the last error (qp::SetLastError) where it fails.
    std::function<bool(std::vector<std::string>&)> enumPorts;
};
Hooks& TestHooks();

} // namespace quintrel::device::plat
