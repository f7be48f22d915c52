// Resource tables of a test, made from a Qrc script in the test's source.
#pragma once

#include "qp/types.h"

#include <string_view>

namespace qp::test {

// Compiles the script and registers its tables as a module of their own (a GoogleTest failure,
// and a null module, when the script does not compile). Tables stay for the process's life.
HMODULE ScriptResources(std::string_view script, std::string_view label);

} // namespace qp::test
