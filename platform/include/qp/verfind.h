// The version-file lookup of installers and the status monitors: where an existing copy of a
// file lies, and whether that is the folder it belongs in. Callers read "the copy found is not
// in the destination" (VFF_CURNEDEST) as "the file is missing".
#pragma once

#include "qp/types.h"

#include <optional>
#include <string>
#include <string_view>

namespace qp {

// Flags in: the file is shared, so it belongs in the system folder whatever `appDir` says.
inline constexpr DWORD VFFF_ISSHAREDFILE = 0x0001;
// Result bits.
inline constexpr DWORD VFF_CURNEDEST = 0x0001;
inline constexpr DWORD VFF_FILEINUSE = 0x0002;
inline constexpr DWORD VFF_BUFFTOOSMALL = 0x0004;

// Destination: the system folder for a shared file, else `appDir`. The existing copy is looked
// for in the destination, then in `appDir`, then in `winDir`, then in the system folder; its
// folder goes to `curDir` ("" when there is none, and then VFF_CURNEDEST stays clear). Each
// buffer gets the folder cut to its size and terminated; `*curDirLen` and `*destDirLen` come back
// as the lengths needed with the terminator, and VFF_BUFFTOOSMALL says that one was short.
// `curDir`/`destDir` may be null with a length of 0. Folders compare without regard to case.
QP_API DWORD VerFindFileA(DWORD flags, LPCSTR fileName, LPCSTR winDir, LPCSTR appDir, LPSTR curDir,
                          UINT* curDirLen, LPSTR destDir, UINT* destDirLen);

// A text of a file's version resource by its first translation ("FileVersion",
// "ProductVersion"...): none when the file has no version resource, its translation is not the
// 4 bytes it must be, or the text is absent.
QP_API std::optional<std::string> FileVersionText(std::string_view path, std::string_view key);

} // namespace qp
