// Reading a job file for the header scan: 2048-byte chunks from the start, and when the scan ends
// before the page count is known, one look at the file's last 2048 bytes (where a trailer's
// "%%Pages:" stands). The file is never loaded whole.
#pragma once

#include "headerscan.h"

#include <string_view>

namespace quintrel::nesting {

inline constexpr std::size_t kChunkSize = 2048;

// 1 when the file was read, 0 when it could not be opened or read (the user has been told).
int ReadJobHeader(std::string_view path, HeaderScan& scan, const NestingParams& params);

} // namespace quintrel::nesting
