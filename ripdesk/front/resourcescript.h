// The console windows' resource scripts: each compiled once and registered as a resource
// module of the process.
#pragma once

#include "qp/ui_mfc.h"

namespace ripdesk {

// The module of a compiled script, registered under label; null when it does not compile
// (the compiler's error is traced under traceName).
qp::HMODULE RegisterResourceScript(const char* script, const char* label, const char* traceName);

} // namespace ripdesk
