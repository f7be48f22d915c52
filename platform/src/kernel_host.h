// Inside the kernel host: the control verbs its parts serve.
#pragma once

#include "qp/kernel.h"
#include "qp/kernelhost.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qp::km {

// A control command's handler: the words after the verb and the bytes that came with it. The
// reply text (or bytes) goes into `reply`; the result is 0 or a Win32 error.
using ControlHandler =
    std::function<DWORD(const std::vector<std::string>& words, std::string_view data, std::string& reply)>;
using ControlVerbs = std::map<std::string, ControlHandler, std::less<>>;

} // namespace qp::km
