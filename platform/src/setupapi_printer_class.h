// The printer class installer, which a Plug-and-Play driver update runs once its devnodes took a
// printer INF's driver (setupapi_printer_class.cpp).
#pragma once

#include "qp/devtree.h"
#include "qp/profile.h"
#include "qp/types.h"

#include <string_view>
#include <vector>

namespace qp::setupapi {

// On the NT family from Windows 2000 on, for an INF of class "Printer": the printer of each
// device that has a port, named after the INF's model that names `hardwareId`, on the device's
// port with the model's driver (installed from the INF when the spooler lacks it), then the
// INF's vendor setup for each new printer. Any other update: nothing to do. False with the last
// error when a printer could not be made; none of this call's printers remain then.
bool InstallPrinters(HWND owner, const InfFile& inf, std::string_view infPath, std::string_view className,
                     std::string_view hardwareId, const std::vector<devtree::DevNode>& devices);

} // namespace qp::setupapi
