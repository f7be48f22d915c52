/*
 * Collects the media a device folder offers by reading the head of each MDF file there and keeping
 * those that carry a title. A lookup by title triggers the scan itself, so callers need no
 * separate loading step. The first scan that finds something fills the list for good; later calls
 * answer from memory, whatever folder they name.
 */
#include "media.h"

#include "devplat.h"
#include "pstext.h"
#include "qp/runtime.h"

namespace quintrel::device {

namespace {

// Limits how much of each file is read: a keyword beyond this many bytes is not found.
constexpr std::size_t kHeadBytes = 20480;

// Returns the text from pos up to, but without, the next CR or LF, so both line-ending styles
// work; a last line without an ending runs to the end of the text. pos may equal the text's size,
// giving an empty string, but must not exceed it or substr throws.
std::string LineAt(const std::string& text, std::size_t pos) {
    const auto end = text.find_first_of("\r\n", pos);
    return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

} // namespace

bool ReadMediaDefinition(const std::string& text, MediaDefinition& out) {
    constexpr std::string_view kTitle = "%%MediaTitle:";
    const auto at = text.find(kTitle);
    if (at == std::string::npos)
        return false;
    // Only spaces are skipped: "%%MediaTitle:  Film" gives "Film". The size check covers a title
    // keyword that ends the text.
    std::size_t pos = at + kTitle.size();
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    out.title = LineAt(text, pos).substr(0, 127);
    // Later keywords are searched from where the title was found.
    constexpr std::string_view kValue1 = "%%DeviceSpecificValue1:";
    // A value line placed before the title is therefore not seen, and the field keeps its earlier
    // value, 0 for a fresh definition.
    const auto value = text.find(kValue1, pos);
    if (value != std::string::npos) {
        const std::string line = LineAt(text, value + kValue1.size());
        out.deviceSpecificValue1 = ParseInt(line);
    }
    return true;
}

std::size_t MediaList::Scan(const std::string& deviceFolder) {
    // An empty result is not remembered, so a folder without usable files is read again at each
    // call.
    if (!m_Items.empty())
        return m_Items.size();
    const std::string current = plat::CurrentFolder();
    for (const std::string& file : plat::ListFiles(deviceFolder, "MDF")) {
        MediaDefinition definition;
        definition.fullPath = current + "\\" + deviceFolder + "\\" + file;
        definition.relativePath = deviceFolder + "/" + file;
        // Opened relative to the current folder, which fullPath also records. A file that can't be
        // read or has no title is left out without an error.
        const auto head = plat::ReadFileHead(deviceFolder + "\\" + file, kHeadBytes);
        if (head && ReadMediaDefinition(*head, definition))
            m_Items.push_back(std::move(definition));
    }
    return m_Items.size();
}

// The pointer refers into m_Items. It stays good across later calls, because Scan adds nothing
// once the list has entries.
const MediaDefinition* MediaList::Find(const std::string& deviceFolder, const std::string& title) {
    Scan(deviceFolder);
    for (const auto& item : m_Items)
        if (qp::EqualNoCase(item.title, title))
            return &item;
    return nullptr;
}

} // namespace quintrel::device
