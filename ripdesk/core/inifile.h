// A private-profile (INI) document: sections and keys matched without regard to case, values
// trimmed of surrounding blanks and one pair of matching quotes, struct keys in hexadecimal
// with a trailing checksum byte. Loaded and saved whole (saved by replace-and-rename). A
// private stand-in for the platform's profile layer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class IniDocument {
public:
    bool Load(const std::string& path); // a missing file gives an empty document
    bool Save(const std::string& path) const;
    void Parse(std::string_view text);
    std::string Serialize() const;

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // GetPrivateProfileString: the value or the default, cut to size - 1 characters.
    std::string GetString(std::string_view section, std::string_view key, std::string_view fallback,
                          std::size_t size) const;
    void Set(std::string_view section, std::string_view key, std::string_view value);
    bool GetStruct(std::string_view section, std::string_view key, std::span<uint8_t> out) const;
    void SetStruct(std::string_view section, std::string_view key, std::span<const uint8_t> data);

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    std::vector<Section> m_Sections;
};

// C-locale conversions: atoi / atof rules and "%d" / "%f" output.
int32_t IniAtoi(std::string_view text);
double IniAtof(std::string_view text);
std::string IniFloat(double value); // "%f"
