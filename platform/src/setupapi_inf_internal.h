// What the file queues need of an INF handle.
#pragma once

#include "qp/profile.h"
#include "qp/setupapi.h"

#include <optional>
#include <string>
#include <string_view>

namespace qp::setupapi {

const InfFile& FileOf(HINF inf);
// The Windows folder of a directory id (set on the handle, else the standard one).
std::optional<std::string> DirectoryOf(HINF inf, DWORD id);
// The destination folder of a copy section; nullopt (with a last error) when the INF names none
// or names one outside its directory id.
std::optional<std::string> TargetFolder(HINF inf, std::string_view section);
// A relative path of plain names: no drive, no root, no "." or ".." parts, no "/".
bool PlainRelativePath(std::string_view path);

} // namespace qp::setupapi
