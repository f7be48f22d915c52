// What the shell's modules share: the open service's one entry, so printer-queue opens and help
// requests are recorded (or opened on the desktop) exactly as the open verb's files are.
#pragma once

#include "qp/com.h"

#include <string>
#include <string_view>

namespace qp::shell::detail {

// Hands a full Windows path to the open service. `hostOpen` lets a desktop session open the
// file with xdg-open (files only; a printer name is always recorded).
bool OpenService(std::string_view verb, const std::string& windowsPath, std::string_view parameters, int show,
                 bool hostOpen);

// The shell-link class object, which no registry entry names: activation asks for it first.
HRESULT ShellLinkClassObject(const GUID& clsid, const GUID& iid, void** out);

} // namespace qp::shell::detail
