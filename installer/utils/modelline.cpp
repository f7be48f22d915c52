// The hardware IDs of the model line: an "LPTENUM\" or "USBPRINT\" ID where the line names one,
// else the bare ID of its second field with the prefix put in front. Fields are split double-byte
// aware, so that the second byte of a double-byte character (which may be "\") never ends one.
#include "modelline.h"

#include "infread.h"
#include "setutils.h"

#include "qp/profile.h"
#include "qp/runtime.h"

#include <vector>

using namespace qp;

namespace setutils {
namespace {

constexpr std::size_t kLineSize = 260;
constexpr std::size_t kSectionRead = 32768;
constexpr std::string_view kLptenum = "LPTENUM\\";
constexpr std::string_view kUsbprint = "USBPRINT\\";

// The first position of `c` at or after `from` that is a character of its own (not the second
// byte of a double-byte character), or npos.
std::size_t FindChar(std::string_view text, char c, std::size_t from = 0) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i >= from && text[i] == c)
            return i;
        if (IsDBCSLeadByte(BYTE(text[i])) && i + 1 < text.size())
            ++i;
    }
    return std::string_view::npos;
}

std::string_view PrefixOf(int kind) {
    return kind == kIdLptenum ? kLptenum : kUsbprint;
}

} // namespace

std::optional<std::string> ModelLine(const char* inf) {
    char section[kLineSize] = {};
    if (!setwright::FindInfModelSection(inf, nullptr, setwright::kModelsSection, section, sizeof section))
        return std::nullopt;
    std::vector<char> lines(kSectionRead, '\0');
    if (GetPrivateProfileSectionA(section, lines.data(), DWORD(lines.size()), inf) == 0)
        return std::nullopt;
    for (const char* line = lines.data(); *line; line += std::string_view(line).size() + 1)
        if (*line != ';')
            return std::string(std::string_view(line).substr(0, kLineSize - 1));
    return std::nullopt;
}

std::optional<std::string> DeviceIdFromLine(std::string_view line, int kind) {
    if (kind == kIdBare) {
        for (const int named : {kIdLptenum, kIdUsbprint})
            if (auto id = DeviceIdFromLine(line, named))
                return id->substr(PrefixOf(named).size());
        return std::nullopt;
    }
    if (kind != kIdLptenum && kind != kIdUsbprint)
        return std::nullopt;
    const std::string_view prefix = PrefixOf(kind);
    if (const std::size_t at = line.find(prefix); at != std::string_view::npos) {
        const std::size_t end = FindChar(line, ',', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        return std::string(line.substr(at, end - at));
    }
    const std::size_t first = FindChar(line, ',');
    const std::size_t second = first == std::string_view::npos ? first : FindChar(line, ',', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    std::string_view field = line.substr(first + 1, second - first - 1);
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t'))
        field.remove_prefix(1);
    if (const std::size_t slash = FindChar(field, '\\'); slash != std::string_view::npos)
        field.remove_prefix(slash + 1);
    return std::string(prefix) + std::string(field);
}

std::optional<std::string> BareId(const char* inf) {
    const auto line = ModelLine(inf);
    return line ? DeviceIdFromLine(*line, kIdBare) : std::nullopt;
}

} // namespace setutils
