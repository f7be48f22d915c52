// A stand-in for a printer model's option plug-in: it gives the status page's option button a
// text and, when the button is pressed, writes what it received (the printer's texts and status
// values) under its own key, so the caller's record can be checked.
#include "statlyze_api.h"

#include "qp/registry.h"

#include <cstring>
#include <string>

namespace {

constexpr const char* kButtonText = "Ink &Details";
constexpr const char* kCallKey = "Software\\Mervan\\SMOption\\LastCall";

} // namespace

#define SMOPTION_EXPORT __attribute__((visibility("default")))

extern "C" {

SMOPTION_EXPORT std::int32_t GetOptionButtonTextA(std::uint32_t, char* text, std::uint32_t size) {
    if (!text || size <= std::strlen(kButtonText))
        return 0;
    std::strcpy(text, kButtonText);
    return 1;
}

SMOPTION_EXPORT std::int32_t ExecuteOptionButtonA(std::uint32_t, const OptionButtonInfo* info,
                                                  std::uint32_t) {
    if (!info || info->size != OPTION_INFO_SIZE || info->count != OPTION_VALUE_COUNT || !info->values)
        return 0;
    qp::RegWriteDword(qp::HKEY_CURRENT_USER, kCallKey, "Number", info->number);
    for (std::uint32_t i = 0; i < info->count; ++i) {
        const char* v = info->values[i];
        qp::RegWriteString(qp::HKEY_CURRENT_USER, kCallKey, "Value" + std::to_string(i), v ? v : "(null)");
    }
    return 1;
}

} // extern "C"
