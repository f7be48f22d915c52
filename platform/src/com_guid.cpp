// GUID text in the registry's braced form, and the ids of the interfaces every component
// speaks. The well-known interface ids keep their usual values so that logs read familiar.
#include "qp/com.h"

#include <charconv>
#include <cstdio>

namespace qp {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Our own view table (the hosted-control slot of the UI model).
const IID IID_IViewObject = {0x51A7E0C2, 0x3D4B, 0x4F1E, {0x9A, 0x61, 0x2C, 0x8E, 0x47, 0xB0, 0x13, 0xD5}};

namespace {

// The hex digits of text[from, from + count) as one number; false on anything else.
bool Hex(std::string_view text, std::size_t from, std::size_t count, std::uint64_t& out) {
    const char* first = text.data() + from;
    const char* last = first + count;
    const auto [end, ec] = std::from_chars(first, last, out, 16);
    return ec == std::errc() && end == last;
}

} // namespace

std::optional<GUID> ParseGuid(std::string_view t) {
    constexpr std::size_t kLength = 38; // {8-4-4-4-12}
    if (t.size() != kLength || t.front() != '{' || t.back() != '}' || t[9] != '-' || t[14] != '-' ||
        t[19] != '-' || t[24] != '-')
        return std::nullopt;
    GUID g;
    std::uint64_t v = 0;
    if (!Hex(t, 1, 8, v))
        return std::nullopt;
    g.Data1 = static_cast<DWORD>(v);
    if (!Hex(t, 10, 4, v))
        return std::nullopt;
    g.Data2 = static_cast<WORD>(v);
    if (!Hex(t, 15, 4, v))
        return std::nullopt;
    g.Data3 = static_cast<WORD>(v);
    // The last two groups are the eight bytes in order.
    constexpr std::size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (std::size_t i = 0; i < 8; ++i) {
        if (!Hex(t, kByteAt[i], 2, v))
            return std::nullopt;
        g.Data4[i] = static_cast<BYTE>(v);
    }
    return g;
}

HRESULT CLSIDFromString(LPCSTR text, CLSID* out) {
    if (!text || !out)
        return E_INVALIDARG;
    const std::optional<GUID> g = ParseGuid(text);
    if (!g)
        return CO_E_CLASSSTRING;
    *out = *g;
    return S_OK;
}

std::string GuidText(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

int StringFromGUID2(const GUID& guid, LPWSTR buf, int n) {
    const std::string text = GuidText(guid);
    if (!buf || n < static_cast<int>(text.size()) + 1)
        return 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        buf[i] = static_cast<char16_t>(text[i]);
    buf[text.size()] = u'\0';
    return static_cast<int>(text.size()) + 1;
}

} // namespace qp
