// The USB kit uninstaller's steps, each one safe on its own: registry chains are deleted one
// level at a time and only where every component of the path is a plain key name; files are
// deleted, or left to the next start when they are in use, only where their names are plain
// file names in the kit's folders. Values read from the registry never widen what is deleted:
// an empty value, "." or "..", a drive or a separator in it skips the step.
#pragma once

#include "qp/types.h"

#include <string>
#include <string_view>

namespace usbsweep {

inline constexpr const char* kDriverFile = "VORNPPA.SYS";
inline constexpr const char* kMonitorName = "VORNMON";

// 1 when the removal ran, 0 when the user said No, the USB class key did not open or the
// survey stopped it.
int UninstallUsbDriver(const char* driverFile, const char* monitorName);

// Deletes the last component of a path under HKEY_LOCAL_MACHINE from its parent, opened with
// write access; with onlyWhenEmpty only a key without subkeys goes. A trailing line break is
// ignored. 1 when a key was deleted.
int DeleteKeyChain(std::string_view path, bool onlyWhenEmpty);
// Deletes a file; one in use (5) is deleted at the next start instead. 1 when it went or was
// scheduled.
int DeleteFileOrDefer(const std::string& path);
// MoveFileEx with delay-until-reboot, else the line "<new name or NUL>=<path>" in the [Rename]
// section of the Windows folder's WinInit.Ini. 1 when the request was written.
int DeferDeleteViaWinInit(const std::string& path, const char* newName);
// 1 when the INF file's [Version] names the USB class and the maker as its provider (directly or
// through a %key% of [Strings]); comparisons are case-sensitive.
int IsMakerUsbInf(const std::string& path);

// Asks the machine for a restart (files in use go then).
void RestartWindows();

// A registry value that becomes one key name in a path: not empty, not "." or "..", no "\".
bool PlainKeyName(std::string_view name);
// A text that becomes (part of) one file name: no separator, drive, wildcard or "..".
bool PlainFileText(std::string_view text);

} // namespace usbsweep
