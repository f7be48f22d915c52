// Private-profile document; see inifile.h.
#include "inifile.h"

#include "hostsys.h"

#include <charconv>
#include <cstdio>

namespace {

// Keeps a section and key document in memory as an ordered list of sections, each with an ordered
// list of entries. Parse fills the list from text, Get and Set search it without regard to case,
// and Serialize turns it back into text for Save. The struct calls put a hex form with a checksum
// on top of Get and Set. Blank lines and ";" lines are dropped while parsing, so a load followed
// by a save does not bring them back. The number functions at the end do not depend on the process
// locale.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

// The old sections go before the file is read, so a failed load leaves an empty document and
// returns false.
bool IniDocument::Load(const std::string& path) {
    m_Sections.clear();
    auto data = hostsys::ReadFile(path);
    if (!data)
        return false;
    Parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    return true;
}

bool IniDocument::Save(const std::string& path) const {
    std::string text = Serialize();
    return hostsys::ReplaceFile(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Replaces the whole document. Lines end at "\n" and Trim takes off a "\r", so both line-end
// styles parse alike. Entries ahead of the first section header and lines without "=" are skipped.
void IniDocument::Parse(std::string_view text) {
    m_Sections.clear();
    Section* current = nullptr;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // A last line without "\n" uses up all the text. Without that case npos + 1 would wrap to
        // 0 and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            // "[Main] x" gives "Main", as text after the bracket is ignored. A header without "]"
            // takes the rest of the line as its name.
            std::string name(
                Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
            // A header seen before continues the earlier section, so its keys are merged there.
            // The pointer is set again after push_back, which may move the sections.
            current = nullptr;
            for (Section& section : m_Sections)
                if (hostsys::EqualNoCase(section.name, name))
                    current = &section;
            if (!current) {
                m_Sections.push_back({name, {}});
                current = &m_Sections.back();
            }
            continue;
        }
        // The first "=" splits the line: "a=b=c" gives key "a" and value "b=c".
        std::size_t equal = line.find('=');
        if (!current || equal == std::string_view::npos)
            continue;
        std::string key(Trim(line.substr(0, equal)));
        std::string value(Trim(line.substr(equal + 1)));
        // For a repeated key the last value wins, at the place of the first.
        bool replaced = false;
        for (Entry& entry : current->entries)
            if (hostsys::EqualNoCase(entry.key, key))
                entry.value = value, replaced = true;
        if (!replaced)
            current->entries.push_back({key, value});
    }
}

std::string IniDocument::Serialize() const {
    std::string text;
    for (const Section& section : m_Sections) {
        text += "[" + section.name + "]\r\n";
        for (const Entry& entry : section.entries)
            text += entry.key + "=" + entry.value + "\r\n";
        text += "\r\n";
    }
    return text;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    for (const Section& s : m_Sections) {
        if (!hostsys::EqualNoCase(s.name, section))
            continue;
        for (const Entry& entry : s.entries)
            if (hostsys::EqualNoCase(entry.key, key)) {
                // Quotes come off here and not in Parse, so Save writes them back as they were.
                // The size test keeps a lone quote from counting as both ends.
                std::string_view value = entry.value;
                if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                    value.back() == value.front())
                    value = value.substr(1, value.size() - 2);
                return std::string(value);
            }
    }
    return std::nullopt;
}

// The size counts a terminator as a C buffer would: 5 leaves at most 4 characters. The fallback is
// cut too, and size 0 means no cut.
std::string IniDocument::GetString(std::string_view section, std::string_view key, std::string_view fallback,
                                   std::size_t size) const {
    std::string value = Get(section, key).value_or(std::string(fallback));
    if (size > 0 && value.size() > size - 1)
        value.resize(size - 1);
    return value;
}

// A key or section that exists keeps its spelling and place; a new one goes to the end.
void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    Section* target = nullptr;
    for (Section& s : m_Sections)
        if (hostsys::EqualNoCase(s.name, section))
            target = &s;
    if (!target) {
        m_Sections.push_back({std::string(section), {}});
        target = &m_Sections.back();
    }
    for (Entry& entry : target->entries)
        if (hostsys::EqualNoCase(entry.key, key)) {
            entry.value = value;
            return;
        }
    target->entries.push_back({std::string(key), std::string(value)});
}

// Decodes into a local buffer first, so the output stays untouched whenever the result is false.
bool IniDocument::GetStruct(std::string_view section, std::string_view key, std::span<uint8_t> out) const {
    std::optional<std::string> value = Get(section, key);
    // Two digits a byte plus two for the checksum: a 3-byte struct needs exactly 8 characters.
    if (!value || value->size() != (out.size() + 1) * 2)
        return false;
    std::vector<uint8_t> bytes(out.size() + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto [p, ec] = std::from_chars(value->data() + 2 * i, value->data() + 2 * i + 2, bytes[i], 16);
        // The end pointer is checked as well, because "4G" parses without an error but stops after
        // one digit.
        if (ec != std::errc() || p != value->data() + 2 * i + 2)
            return false;
    }
    uint8_t sum = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        sum = uint8_t(sum + bytes[i]);
    if (sum != bytes.back())
        return false;
    std::copy(bytes.begin(), bytes.end() - 1, out.begin());
    return true;
}

// The checksum is the byte sum modulo 256: data 01 FF add up to 100 hex, so the text is "01FF00".
void IniDocument::SetStruct(std::string_view section, std::string_view key, std::span<const uint8_t> data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    uint8_t sum = 0;
    for (uint8_t b : data) {
        text += digits[b >> 4];
        text += digits[b & 15];
        sum = uint8_t(sum + b);
    }
    text += digits[sum >> 4];
    text += digits[sum & 15];
    Set(section, key, text);
}

int32_t IniAtoi(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Holding the value at 2^31 keeps the 64-bit product from overflowing however many digits
        // follow. It is one above INT32_MAX so that "-2147483648" still comes out as INT32_MIN.
        if (value > INT32_MAX)
            value = INT64_C(1) << 31; // saturates like the C library does in practice
    }
    value = negative ? -value : value;
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
}

// from_chars takes neither leading blanks nor "+", so both are removed first. Text after the
// number is ignored; no number, or one out of range, gives 0.
double IniAtof(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() ? value : 0.0;
}

std::string IniFloat(double value) {
    char buffer[64];
    auto [p, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, p);
}
