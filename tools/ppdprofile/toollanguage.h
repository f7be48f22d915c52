// The UI language of the companion tools: the registry value Language under HKLM
// Software\Norvale, as Windows language numbers, with the flag that tells UK from US English.
// Built into Profplant and Remlinker from this one source.
#pragma once

#include "qp/types.h"

namespace tools {

inline constexpr qp::WORD kLanguageUnread = 0xFFFF;
inline constexpr qp::WORD kEnglish = 9, kGerman = 7, kFrench = 12, kItalian = 16, kSpanish = 10;

struct LanguageSetting {
    qp::WORD language = kLanguageUnread;
    // Set for every recognised name but "USENGLISH" (0 for that one); other text keeps it.
    int flag = 0;
};

// Reads the value into `setting`: 9, 7, 12, 16 or 10 by name (9 for any other text), 0xFFFF when
// the key or the value cannot be read.
qp::WORD ReadLanguageSetting(LanguageSetting& setting);
// The language the tool shows: the setting, else the system's primary language (low 10 bits).
qp::WORD ToolLanguage(LanguageSetting& setting);

} // namespace tools
