// Shared between the device-tree store, its seeding and the scripted arrivals.
#pragma once

#include "qp/devtree.h"

#include <string>
#include <string_view>

namespace qp::devtree {

// One node line of the seed text ("<instance id> key=value ..."); false with *error when a field
// is unknown, false without one for a blank line.
bool ParseNodeLine(std::string_view line, DevNode& node, std::string* error);

} // namespace qp::devtree
