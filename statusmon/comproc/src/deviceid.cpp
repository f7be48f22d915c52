/*
 * Turns the text of an IEEE 1284 device ID into DeviceIdFields. ParseDeviceId cuts the text at the
 * first NUL, takes the MDL, CMD and STA fields through FieldValue, and updates the caller's struct
 * in place, so command-set marks and state carry over from one parse to the next. MdlValue is a
 * separate lookup that touches no such struct.
 */
#include "deviceid.h"

#include "statusmon/records.h"

#include <optional>

namespace linkora {

namespace {

constexpr int kStaUnreadable = 240;
constexpr int kStaKeptAsIs[] = {32, 16};
constexpr int kStaNone = 32; // a zero value with no state held

struct CommandSet {
    std::string_view name;
    void (*mark)(DeviceIdFields&);
};
constexpr CommandSet kCommandSets[] = {
    {"HXRaster", [](DeviceIdFields& f) { f.rasterLevel = 1; }},
    {"HXRaster3", [](DeviceIdFields& f) { f.rasterLevel = 3; }},
    {"PLOX", [](DeviceIdFields& f) { f.alternativeRaster = true; }},
    {"QMRS", [](DeviceIdFields& f) { f.statusCommands = true; }},
};

// The value of the first field whose first three characters are the key.
std::optional<std::string_view> FieldValue(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view field = text.substr(0, end);
        // The character after the key is skipped unchecked, and min() keeps a bare "MDL" from
        // running past the field: it yields an empty value, not a missing one.
        if (field.substr(0, key.size()) == key)
            return field.substr(std::min(field.size(), key.size() + 1));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

int HexValue(std::string_view text) {
    int value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // 240 is non-zero with bits 0 and 1 clear, so TakeSta leaves the held state alone for it.
        if (digit < 0)
            return kStaUnreadable;
        value = (value * 16 + digit) & 0xFFFF;
    }
    return value;
}

// Bit 0 wins over bit 1, so 3 gives 1. A value such as 4 changes nothing, and 0 gives 32 only
// while no state is held.
void TakeSta(int value, int& state) {
    for (int asIs : kStaKeptAsIs)
        if (value == asIs) {
            state = value;
            return;
        }
    if (value & 1)
        state = 1;
    else if (value & 2)
        state = 2;
    else if (value == 0 && state == 0)
        state = kStaNone;
}

} // namespace

int ParseDeviceId(std::string_view text, DeviceIdFields& fields) {
    text = text.substr(0, text.find('\0'));
    int found = 0;
    if (const auto mdl = FieldValue(text, "MDL")) {
        fields.mdl = std::string(mdl->substr(0, statusmon::kMaxName));
        found |= kFoundMdl;
    }
    if (auto cmd = FieldValue(text, "CMD")) {
        found |= kFoundCmd;
        while (true) {
            const std::size_t comma = cmd->find(',');
            const std::string_view item = cmd->substr(0, comma);
            // Names must match exactly, without trimming. When both raster names occur, the later
            // one sets the level.
            for (const CommandSet& set : kCommandSets)
                if (item == set.name)
                    set.mark(fields);
            if (comma == std::string_view::npos)
                break;
            cmd->remove_prefix(comma + 1);
        }
    }
    const auto sta = FieldValue(text, "STA");
    if (sta)
        found |= kFoundSta;
    // A missing STA counts as 0: the first parse then gives 32, a later one keeps its state.
    TakeSta(sta ? HexValue(*sta) : 0, fields.sta);
    return found;
}

bool MdlValue(std::string_view text, std::string& value) {
    const std::size_t at = text.find("MDL:");
    if (at == std::string_view::npos)
        return false;
    const std::string_view rest = text.substr(at + 4);
    value = std::string(rest.substr(0, rest.find(';')));
    return true;
}

} // namespace linkora
