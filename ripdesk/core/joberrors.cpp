// Job errors; see joberrors.h.
#include "joberrors.h"

namespace ripdesk {

namespace {

// Recognises the interpreter's error lines by their first characters and keeps a job's first error
// text until Clear.
constexpr std::string_view kErrorLineStart = "%%[ Error:";

} // namespace

bool IsInterpreterErrorLine(std::string_view line) {
    return line.starts_with(kErrorLineStart);
}

void JobErrors::Clear() {
    m_First.clear();
    m_Shown = false;
}

void JobErrors::Note(std::string_view text, bool shown) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    // Empty text is not recorded, because an empty m_First is how Any tells that there is no
    // error.
    if (Any() || text.empty())
        return;
    m_First = text;
    m_Shown = shown;
}

} // namespace ripdesk
