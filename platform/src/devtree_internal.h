// Shared between the device-tree store, its seeding, the scripted arrivals and the Setup API.
#pragma once

#include "qp/devtree.h"
#include "qp/profile.h"

#include <optional>
#include <string>
#include <string_view>

namespace qp::devtree {

// One node line of the seed text ("<instance id> key=value ..."); false with *error when a field
// is unknown, false without one for a blank line.
bool ParseNodeLine(std::string_view line, DevNode& node, std::string* error);

// The machine's devices/pnp.ini (arrivals, pending installs, driver-update outcomes); nullopt
// when the machine has none.
std::optional<ProfileText> ReadPnpScript();

} // namespace qp::devtree
