// Shared by the Setup API's files: the needed-size protocol of every text result.
#pragma once

#include "qp/types.h"

#include <string_view>

namespace qp::setupapi {

// Copies `text` and its terminator when it fits; the size needed goes to *required (optional).
// ERROR_INSUFFICIENT_BUFFER when the buffer is null or short; a null buffer with a null
// required is a query nobody reads, refused with ERROR_INVALID_PARAMETER.
bool CopyText(std::string_view text, char* buffer, DWORD size, DWORD* required);
// The same for a double-terminated list (REG_MULTI_SZ), given as bytes with its terminators.
bool CopyBytes(std::string_view bytes, BYTE* buffer, DWORD size, DWORD* required);

} // namespace qp::setupapi
