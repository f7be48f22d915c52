// The names of a registry key's subkeys in registry order; none when it does not open, and the
// names read before an enumeration error.
#pragma once

#include "qp/types.h"

#include <string>
#include <vector>

namespace listora {

std::vector<std::string> SubKeyNames(qp::HKEY root, const std::string& path);

} // namespace listora
