// The dialog templates of the console's own boxes (the status box 137, the Messages box 141 and
// the print dialog 142), compiled once into a resource module of the process.
#pragma once

#include "qp/ui_mfc.h"

namespace ripdesk {

qp::HMODULE ConsoleBoxTemplates(); // null when the templates do not compile

} // namespace ripdesk
