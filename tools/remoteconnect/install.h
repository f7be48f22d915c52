// Installing a remote RIP printer on this workstation once its type is known: the system
// PostScript driver's files and the type's description file into the local driver folder, the
// driver when it is missing, then the printer, first as a connection, else as a local printer.
#pragma once

#include "netlists.h"

#include <string>

namespace remlinker {

// The description files' language folder under PPD\ of a language (the UK flag tells UK from US).
std::string LanguageFolder(unsigned language, bool ukFlag);

// Messages with caption "Setup"; true when the printer was added.
bool InstallRemotePrinter(const SharedPrinter& share, int type, const std::string& languageFolder);

} // namespace remlinker
