// The list monitor's logon start: "StartUpLST" in the monitors' settings key, and the
// Startup-folder shortcut that it shares with the status monitor ("ResTitle"): the shortcut
// goes only when neither monitor starts at logon.
#pragma once

#include <string_view>

namespace listora {

bool ListLogonStart();
void SetListLogonStart(bool on, std::string_view restarterFile);

} // namespace listora
