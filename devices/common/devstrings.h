// The device's strings in the chosen UI language. The device library carries its own English
// string table; a language library's handle, once chosen, becomes the device module's resource
// handle, so its texts come first and the device's own table answers for ids it lacks.
#pragma once

#include <string>

namespace quintrel::device {

// Makes `languageResources` (the handle a language library's GetLangInst gave, null for none)
// the device module's resource handle. Returns 1 when a language library's handle is now the
// resource source, else 0 (the device's own resources stay in use).
int SelectLanguageResources(void* languageResources);

// Text of string `id` from the language library given, else from the device's own table;
// Windows-1252 bytes, empty when neither holds the id.
std::string LoadDeviceText(void* languageResources, unsigned id);
// The same from the resources selected last (the device's dialogs).
std::string SelectedDeviceText(unsigned id);

} // namespace quintrel::device
