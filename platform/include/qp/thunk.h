// The 16-bit thunk stand-in: what the 32-bit half of a thunk needs to serve a 16-bit caller.
// Handles cross through a 16 <-> 32 table and segmented 16:16 addresses through a descriptor
// table from selector to a base buffer and its limit; both tables are per process and filled by
// the 16-bit caller stand-in (or a test), which plays the part of the 16-bit subsystem.
#pragma once

#include "qp/types.h"

#include <cstddef>

namespace qp {

enum WOW_HANDLE_TYPE {
    WOW_TYPE_HWND = 0,
    WOW_TYPE_HMENU,
    WOW_TYPE_HDWP,
    WOW_TYPE_HDROP,
    WOW_TYPE_HDC,
    WOW_TYPE_HFONT,
    WOW_TYPE_HMETAFILE,
    WOW_TYPE_HRGN,
    WOW_TYPE_HBITMAP,
    WOW_TYPE_HBRUSH,
    WOW_TYPE_HPALETTE,
    WOW_TYPE_HPEN,
    WOW_TYPE_HACCEL,
    WOW_TYPE_HTASK,
    WOW_TYPE_FULLHWND,
};

// The 32-bit handle of a 16-bit one of that kind; 0 for 0 and for a handle the table lacks.
QP_API DWORD WOWHandle32(WORD handle16, WOW_HANDLE_TYPE type);
// The 16-bit handle of a 32-bit one of that kind; 0 for 0 and for a handle the table lacks.
QP_API WORD WOWHandle16(DWORD handle32, WOW_HANDLE_TYPE type);
// A 16:16 address (selector in the high word, offset in the low word) as a flat pointer, when
// `size` bytes from it lie inside the selector's segment; null otherwise, for an unknown
// selector and in real mode (`protectedMode` FALSE), which no caller of this machine uses.
QP_API LPVOID WOWGetVDMPointer(DWORD address, DWORD size, BOOL protectedMode);

namespace thunk {
// A pair of the handle table (a later pair of the same 16-bit handle and kind replaces it).
QP_API void MapHandle(WORD handle16, DWORD handle32, WOW_HANDLE_TYPE type);
// A segment: `limit` bytes from `base` (which the caller keeps alive while it is mapped).
QP_API void MapSelector(WORD selector, void* base, std::size_t limit);
QP_API void UnmapSelector(WORD selector);
// Empties both tables.
QP_API void ResetTables();

// Both tables empty again when the scope ends, whatever the scope did.
class ScopedTables {
public:
    ScopedTables() = default;
    ~ScopedTables() { ResetTables(); }
    ScopedTables(const ScopedTables&) = delete;
    ScopedTables& operator=(const ScopedTables&) = delete;
};
} // namespace thunk

} // namespace qp
