// pfnlst.dat (see recentnames.h).
#include "recentnames.h"

#include "qp/files.h"

#include <algorithm>

namespace quintrel::device::setup {

// Keeps the recent output names in memory as a vector, newest first, and moves them to and from a
// file of fixed-size records. Load goes through Decode and appends to what is already held; Save
// goes through Encode, so order in the file is order in the list. A name of more than 131
// characters is cut, so that its record still ends in a zero byte.
std::string RecentNameList::Encode(const std::vector<std::string>& names) {
    std::string bytes;
    for (const std::string& name : names) {
        std::string record(kRecentNameRecordSize, '\0');
        std::copy_n(name.begin(), std::min(name.size(), kRecentNameRecordSize - 1), record.begin());
        bytes += record;
    }
    return bytes;
}

std::vector<std::string> RecentNameList::Decode(std::string_view bytes) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at + kRecentNameRecordSize <= bytes.size(); at += kRecentNameRecordSize) {
        // A record without a terminator (a foreign or damaged file) ends at its last byte.
        const std::string_view record = bytes.substr(at, kRecentNameRecordSize - 1);
        names.emplace_back(record.substr(0, record.find('\0')));
    }
    return names;
}

void RecentNameList::Load(std::string_view path) {
    std::string bytes;
    if (!qp::ReadWholeFile(path, bytes))
        return;
    // Nothing is trimmed here: a file of twelve records gives twelve names until the next AddFront
    // cuts the list to ten.
    for (auto& name : Decode(bytes))
        m_Names.push_back(std::move(name));
}

void RecentNameList::Save(std::string_view path) const {
    if (m_Names.empty()) {
        qp::DeleteFileA(std::string(path).c_str());
        return;
    }
    qp::WriteFileAtomic(path, Encode(m_Names));
}

void RecentNameList::AddFront(std::string_view name) {
    // A name already in the list is not looked for, so it can appear twice.
    m_Names.insert(m_Names.begin(), std::string(name));
    if (m_Names.size() > kRecentNamesKept)
        m_Names.resize(kRecentNamesKept);
}

} // namespace quintrel::device::setup
