// The Output page's recent user-defined output names and their file pfnlst.dat: 132-byte
// records one after the other, most recent first, no header and no count, each a name with its
// terminator and zero padding. The file lies in the console's working folder; the TIFF and PDF
// devices share it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel::device::setup {

inline constexpr std::size_t kRecentNameRecordSize = 132;
inline constexpr std::size_t kRecentNamesKept = 10;
inline constexpr char kRecentNamesFile[] = "pfnlst.dat";

class RecentNameList {
public:
    // Reads the records in file order; a missing file leaves the list empty and a trailing
    // piece shorter than a record is ignored.
    void Load(std::string_view path = kRecentNamesFile);
    // Writes the list to a new name renamed into place; an empty list removes the file. A file
    // that cannot be written is left as it was, silently.
    void Save(std::string_view path = kRecentNamesFile) const;
    // Puts name at the front; the oldest beyond ten is dropped.
    void AddFront(std::string_view name);
    const std::vector<std::string>& Names() const { return m_Names; }

    static std::string Encode(const std::vector<std::string>& names);
    static std::vector<std::string> Decode(std::string_view bytes);

private:
    std::vector<std::string> m_Names;
};

} // namespace quintrel::device::setup
