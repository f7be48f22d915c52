// File installation from an INF section, for both families' utility libraries.
#pragma once

namespace setutils {

// Installs the files of the section from the source root through a file queue, the printer
// folders set as directory ids 66000 to 66002 (and 66003, the colour folder, when `colour`).
// Nonzero when every step succeeded.
int CopyInfSection(const char* inf, const char* section, const char* sourceRoot, bool colour);

} // namespace setutils
