// Private to the framework's modules (ui_mfc_*.cpp): the framework's own window classes and
// strings, which the dialog, frame and window modules all use.
#pragma once

#include "ui_internal.h"

#include "qp/ui_mfc.h"

#include <string>

namespace qp::mfc::detail {

// Registers the framework's classes once ("QpWnd" on the 3-D face colour, "QpView" on the
// window colour) and names "QpWnd".
const char* StandardClass();

// The framework's own string ids; a module's resources (or its language library) may replace
// them under the same ids.
inline constexpr UINT IdsParseInt = 0xF110;
inline constexpr UINT IdsParseIntRange = 0xF111;
inline constexpr UINT IdsParseReal = 0xF113;
inline constexpr UINT IdsParseStringSize = 0xF117;
inline constexpr UINT IdsAppTitle = 0xE000;

// The module's string as UTF-8, else the framework's.
std::string FrameworkString(HMODULE module, UINT id);
// A prompt in ANSI bytes, as the status bar and the tool tips take them: the module's string,
// else the framework's.
std::string PromptString(HMODULE module, UINT id);
// The title of boxes the framework raises: the module's string, else the program's file name.
std::string AppTitle(HMODULE module);

} // namespace qp::mfc::detail
