// Parsing of the IEEE 1284 device ID and the identifier checksum.
#include "printer_id.h"

#include <array>

namespace vornppa {
namespace {

// Low-nibble and high-nibble tables; the high one differs from plain CRC-16 in its last entry.
constexpr std::array<std::uint16_t, 16> wCRC16a = {0x0000, 0xC0C1, 0xC181, 0x0140, 0xC301, 0x03C0,
                                                   0x0280, 0xC241, 0xC601, 0x06C0, 0x0780, 0xC741,
                                                   0x0500, 0xC5C1, 0xC481, 0x0440};
constexpr std::array<std::uint16_t, 16> wCRC16b = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00,
                                                   0x2800, 0xE401, 0xA001, 0x6C00, 0x7800, 0xB401,
                                                   0x5000, 0x9C01, 0x8801, 0x4600};

// Limits in characters: each value is cut to 150, then manufacturer and model together to 149. A
// manufacturer of 149 or more therefore leaves no room for the model.
constexpr std::size_t kFieldChars = 150;
constexpr std::size_t kJoinedChars = 149;
constexpr std::size_t kHandedOutBelow = 129;
// With the four checksum digits the identifier has at most 24 characters, which fits the 25 bytes
// with terminator that the enumerator reads back.
constexpr std::size_t kIdChars = 20;

// kFields must stay last, as it sizes the array of values.
enum Field { kCompatible, kDescription, kManufacturer, kModel, kFields };

struct KeyName {
    std::string_view name;
    Field field;
};
// Long forms first: a key counts when the characters right before the ":" spell it.
constexpr KeyName kKeys[] = {
    {"COMPATIBLE ID", kCompatible},
    {"DESCRIPTION", kDescription},
    {"MANUFACTURER", kManufacturer},
    {"MODEL", kModel},
    {"CID", kCompatible},
    {"DES", kDescription},
    {"MFG", kManufacturer},
    {"MDL", kModel},
};

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only `text` is folded, so `suffix` must be in capitals. Comparing the end lets a key match
// behind blanks or line breaks.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size())
        return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (UpperAscii(tail[i]) != suffix[i])
            return false;
    }
    return true;
}

} // namespace

std::uint16_t PnpIdChecksum(std::string_view text) {
    std::uint16_t sum = 0;
    for (const char c : text) {
        if (c == '\0')
            break;
        // The low byte of the sum is mixed with the character, and each half of the result picks
        // one table entry. For "A" (0x41) from zero: 0xC0C1 ^ 0xF001 ^ 0 = 0x30C0.
        const unsigned x = (static_cast<unsigned char>(c) ^ sum) & 0xFFu;
        sum = static_cast<std::uint16_t>(wCRC16a[x & 15u] ^ wCRC16b[x >> 4] ^ (sum >> 8));
    }
    return sum;
}

std::optional<PrinterPnpId> GetIdPrinterPnp(std::string_view deviceId) {
    std::array<std::string, kFields> fields;
    std::size_t at = 0;
    while (at < deviceId.size()) {
        // A piece without a colon runs into the next key: "junk;MFG:ACME" gives the key
        // "junk;MFG", which still counts as MFG.
        const std::size_t colon = deviceId.find(':', at);
        if (colon == std::string_view::npos)
            break;
        const std::string_view key = deviceId.substr(at, colon - at);
        // The search starts behind the colon, so a value may hold further colons. The last value
        // needs no ";".
        std::size_t end = deviceId.find(';', colon + 1);
        if (end == std::string_view::npos)
            end = deviceId.size();
        const std::string_view value = deviceId.substr(colon + 1, end - colon - 1);
        for (const KeyName& k : kKeys) {
            if (EndsWithNoCase(key, k.name)) {
                // When a key is repeated, or comes in both its long and short form, the last value
                // wins, even an empty one.
                fields[k.field] = std::string(value.substr(0, kFieldChars));
                break;
            }
        }
        at = end + 1;
    }
    // A key with an empty value counts as missing.
    if (fields[kManufacturer].empty() || fields[kModel].empty())
        return std::nullopt;
    PrinterPnpId result;
    if (fields[kCompatible].size() < kHandedOutBelow)
        result.compatibleId = fields[kCompatible];
    if (fields[kDescription].size() < kHandedOutBelow)
        result.description = fields[kDescription];
    std::string joined = (fields[kManufacturer] + fields[kModel]).substr(0, kJoinedChars);
    // The sum is taken before blanks become "_" and before the cut to 20, so names that differ
    // only behind the cut can still get different identifiers. "ACME" and "Laser 5" are summed as
    // "ACMELaser 5" and stored as "ACMELaser_5" plus four digits.
    const std::uint16_t checksum = PnpIdChecksum(joined);
    for (char& c : joined) {
        if (c == ' ')
            c = '_';
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    result.idPrinterPNP = joined.substr(0, kIdChars);
    // Highest digit first, with leading zeros kept: 0x30C0 is appended as "30C0".
    for (const unsigned shift : {12u, 8u, 4u, 0u})
        result.idPrinterPNP += kHex[(checksum >> shift) & 15u];
    return result;
}

} // namespace vornppa
