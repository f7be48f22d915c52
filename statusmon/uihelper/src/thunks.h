// The thunk targets' work, apart from their exported names.
#pragma once

#include "qp/types.h"

#include <cstdint>

namespace dibble {

// The size of the 16-bit caller's open-file record, which the 32-bit record is told it has.
inline constexpr qp::DWORD kOpenFileRecordSize = 76;

// 1 when the dialog chose a file (its name lands in the caller's own file buffers), else 0.
int OpenFileThunk(const std::uint8_t* record);
// SetCapture on the caller's window; the previous capture as a 16-bit handle.
qp::WORD SetCaptureThunk(const qp::DWORD* window16);
qp::BOOL ReleaseCaptureThunk();

} // namespace dibble
