// The program's boxes: the texts of its resource library, and the missing-file box that only
// one instance of the family's list monitor shows at a time. The box holds the machine-wide
// mutex while it is open, so a second start that finds the mutex ends at once.
#pragma once

#include "qp/types.h"

#include <string>

namespace listora {

inline constexpr const char* kBoxMutex = "HX PrinterMonitor Double Execute";

// Text `id` of `module` (the program itself when null); empty when missing.
std::string ResourceText(qp::HMODULE module, qp::UINT id);

bool BoxMutexExists();
// Shows the box unless another instance shows one.
void GuardedBox(qp::HWND owner, const std::string& caption, const std::string& text, qp::UINT icon);

} // namespace listora
