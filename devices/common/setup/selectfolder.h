// CSelectFolder: the destination folder picker of the Output page, the platform's classic
// save-file dialog with the device's replacement template (folder-name edit 1103 over the
// folder list 1121) and a hook that hides the file controls and checks the typed folder.
//
// The chosen folder is the result of the call; the process's current folder never moves. A
// typed folder that is refused (invalid characters, not created) still closes the dialog as
// confirmed and gives the folder the folder list showed last.
#pragma once

#include "qp/types.h"

#include <optional>
#include <string>

namespace quintrel::device::setup {

inline constexpr char kInvalidPathCharacters[] = "*?|/<>\"";

// The folder; nothing when the user cancelled.
std::optional<std::string> SelectDestinationFolder(qp::HWND owner, qp::HMODULE templates, unsigned templateId,
                                                   const std::string& initialFolder);

} // namespace quintrel::device::setup
