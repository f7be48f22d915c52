// Colour resources the devices name, found in the console's working folder.
//
// ColorSpace and ColorRendering resources that Ghostscript does not have natively are looked
// up in RESOURCE/COLSPACE and RESOURCE/COLREND (any spelling): first through the console's
// _EDIR_ index, then the listing, names matched without regard to case. The colour sources of
// OrvidDeviceInfoDict become the page device's DefaultCMYK/DefaultRGB and output profile.
// The answers are PostScript the prologue runs; a source that is not found changes nothing.
#pragma once

#include <string>

namespace jaws::worker {

// For "key category": the PostScript that runs the resource file and defines it under key;
// empty when no file is found.
std::string ResourceCode(const std::string& request);

// For the lines CMYK source, RGB source, their defaults, ICC profile, rendering intent: the
// PostScript that puts them into the request dictionary on the operand stack.
std::string ColourCode(const std::string& request);

} // namespace jaws::worker
