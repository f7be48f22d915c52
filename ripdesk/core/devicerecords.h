// The records the console shares with the output-device libraries (the contract header), and
// the console's own routines behind the host callback kinds.
#pragma once

#include "device_api.h"
#include "jaws_api.h"

#include <cstdint>

namespace ripdesk {} // namespace ripdesk
