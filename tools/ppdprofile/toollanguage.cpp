// The companion tools' language setting (see toollanguage.h).
#include "toollanguage.h"

#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/version.h"

#include <array>
#include <string>

namespace tools {

namespace {

struct NamedLanguage {
    const char* name;
    qp::WORD language;
    int flag;
};
constexpr std::array<NamedLanguage, 6> kLanguages = {{
    {"USENGLISH", kEnglish, 0},
    {"UKENGLISH", kEnglish, 1},
    {"GERMAN", kGerman, 1},
    {"FRENCH", kFrench, 1},
    {"ITALIAN", kItalian, 1},
    {"SPANISH", kSpanish, 1},
}};
// The low ten bits of a Windows language number are the primary language: 0x0807, Swiss German,
// gives 7.
constexpr qp::WORD kPrimaryLanguageMask = 0x3FF;

} // namespace

qp::WORD ReadLanguageSetting(LanguageSetting& setting) {
    qp::RegValue value;
    if (!qp::RegReadValue(qp::HKEY_LOCAL_MACHINE, "Software\\Norvale", "Language", value) ||
        !(value.type == qp::REG_SZ || value.type == qp::REG_EXPAND_SZ)) {
        // Only the language is set here; the flag keeps the value it had.
        setting.language = kLanguageUnread;
        return setting.language;
    }
    std::string text(value.data.begin(), value.data.end());
    // Registry text may or may not be stored with its closing zero. Cutting at the first one lets
    // the comparison below match in both cases.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    // Set before the search, so text that matches no name ends as English with its flag unchanged.
    setting.language = kEnglish;
    for (const auto& named : kLanguages)
        if (qp::EqualNoCase(text, named.name)) {
            setting.language = named.language;
            setting.flag = named.flag;
        }
    return setting.language;
}

qp::WORD ToolLanguage(LanguageSetting& setting) {
    const qp::WORD language = ReadLanguageSetting(setting);
    return language == kLanguageUnread ? qp::WORD(qp::GetSystemDefaultLangID() & kPrimaryLanguageMask)
                                       : language;
}

} // namespace tools
