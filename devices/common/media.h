// Media definitions of a file device: the "*.MDF" files of its device folder, PostScript files
// whose header comments carry the definition. The file devices read the title and the first
// device-specific value only; SelectMediaType hands the relative path back for the job to run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quintrel::device {

struct MediaDefinition {
    std::string title;        // "%%MediaTitle:", up to 127 characters
    std::string fullPath;     // current folder \ device folder \ file
    std::string relativePath; // device folder / file: what the job runs
    int32_t deviceSpecificValue1 = 0;
};

// Reads one definition from its text (the file's first 20480 bytes); false when the text has
// no "%%MediaTitle:".
bool ReadMediaDefinition(const std::string& text, MediaDefinition& out);

class MediaList {
public:
    // Rescans "<folder>\*.MDF" when the list is empty; returns the count.
    std::size_t Scan(const std::string& deviceFolder);
    // First definition whose title equals title without regard to case.
    const MediaDefinition* Find(const std::string& deviceFolder, const std::string& title);
    const std::vector<MediaDefinition>& Items() const { return m_Items; }

private:
    std::vector<MediaDefinition> m_Items;
};

} // namespace quintrel::device
