// The version-file lookup of an installer or a program that loads a shared file: where the
// existing copy of a file lies, compared with where it belongs. Callers of this family read
// "the copy is not in the destination folder" as "missing".
#pragma once

#include "qp/types.h"

namespace qp {

inline constexpr DWORD VFFF_ISSHAREDFILE = 0x1;
// Results: the copy found is not in the destination folder; a file of that name is in use; a
// folder buffer was too small (its length holds the size needed).
inline constexpr DWORD VFF_CURNEDEST = 0x1;
inline constexpr DWORD VFF_FILEINUSE = 0x2;
inline constexpr DWORD VFF_BUFFTOOSMALL = 0x4;

// The destination is the system folder for a shared file (VFFF_ISSHAREDFILE), else `appDir`.
// The copy is searched in the destination, then in `appDir`, then in the Windows and the system
// folder. `curDir` receives the folder of the copy found (empty when there is none), `destDir`
// the destination; each length is the buffer's size in and the text's size with its
// terminator out. A null `winDir` is the machine's Windows folder.
QP_API DWORD VerFindFileA(DWORD flags, LPCSTR file, LPCSTR winDir, LPCSTR appDir, LPSTR curDir,
                          UINT* curDirLen, LPSTR destDir, UINT* destDirLen);

} // namespace qp
