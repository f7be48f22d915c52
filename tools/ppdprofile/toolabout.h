// The About entry that the companion tools' main dialogs carry in their system menu: the menu
// text is the tool's string 101, the command 16, and it opens the tool's About box (template 100).
#pragma once

#include "qp/ui_mfc.h"

namespace tools {

inline constexpr qp::UINT kAboutCommand = 16;
inline constexpr qp::UINT kAboutText = 101;
inline constexpr qp::UINT kAboutTemplate = 100;

// Appends the separator and the entry to the dialog's system menu.
void AddAboutEntry(qp::mfc::CDialog& dialog);
// For WM_SYSCOMMAND: shows the About box and answers true for the entry's command.
bool ShowAboutFor(qp::mfc::CDialog& dialog, qp::WPARAM command);

} // namespace tools
