// The profile parser: every line kept in order with its raw text and, for section headers and
// key lines, where the name and the value sit, so that a write changes one line and leaves the
// rest of the file byte for byte.
#include "qp/profile.h"
#include "qp/runtime.h"

#include "runtime_internal.h"

#include <cstring>

namespace qp {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Returns a view into the caller's text, which must outlive the result. "\r" is cut as well as
// blanks.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

// Classifies one line that has no line ending. The text is moved into the Line first, and the
// views below look into that copy. A header returns early, so an "=" inside "[a=b]" does not make
// it a key line.
ProfileText::Line ProfileText::Parse(std::string raw) {
    Line line{std::move(raw), {}, {}, 0, false, false};
    std::string_view text = Trim(line.raw);
    if (!text.empty() && text.front() == '[') {
        std::string_view name = text.substr(1);
        std::size_t close = name.find(']');
        if (close != std::string_view::npos)
            name = name.substr(0, close);
        line.section = std::string(Trim(name));
        line.header = true;
        return line;
    }
    std::size_t eq = line.raw.find('=');
    if (eq != std::string::npos) {
        line.key = std::string(Trim(std::string_view(line.raw).substr(0, eq)));
        // The offset counts from the start of the raw line, not of the trimmed text: in " a = 1"
        // the "=" is at 3 and the value starts at 4. Get and Set both cut raw at this point.
        line.valueAt = eq + 1;
        line.hasKey = true;
    }
    return line;
}

ProfileText::ProfileText(std::string_view bytes) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // Remembered so that Bytes can write the file back in the encoding it came in.
        m_Utf16 = true;
        std::u16string wide((bytes.size() - 2) / 2, u'\0');
        std::memcpy(wide.data(), bytes.data() + 2, wide.size() * 2);
        text = Utf16ToAnsi(wide);
    } else {
        text.assign(bytes);
    }
    std::size_t firstLf = text.find('\n');
    // The first line ending sets the one that Text puts after each line, including lines added
    // later.
    if (firstLf != std::string::npos)
        m_Eol = firstLf > 0 && text[firstLf - 1] == '\r' ? "\r\n" : "\n";
    // Records whether the last line was closed, so that a file without a final newline keeps that
    // form until a line is written. Empty text counts as closed.
    m_FinalEol = text.empty() || text.back() == '\n';
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::size_t end = lf == std::string::npos ? text.size() : lf;
        // The "\r" of a CRLF pair is left out of the stored line, because Text adds the whole
        // ending again and would otherwise double it.
        std::size_t stop = end > pos && text[end - 1] == '\r' ? end - 1 : end;
        m_Lines.push_back(Parse(text.substr(pos, stop - pos)));
        pos = lf == std::string::npos ? text.size() : lf + 1;
    }
}

// Returns the index of the first header with this name, ignoring case and outer blanks, or -1.
// Later sections of the same name are not reached by name.
std::ptrdiff_t ProfileText::FindSection(std::string_view section) const {
    std::string_view wanted = Trim(section);
    for (std::size_t i = 0; i < m_Lines.size(); ++i)
        if (m_Lines[i].header && EqualNoCase(m_Lines[i].section, wanted))
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

std::ptrdiff_t ProfileText::FindKey(std::ptrdiff_t sectionLine, std::string_view key) const {
    std::string_view wanted = Trim(key);
    for (std::size_t i = static_cast<std::size_t>(sectionLine) + 1; i < m_Lines.size() && !m_Lines[i].header;
         ++i)
        if (m_Lines[i].hasKey && EqualNoCase(m_Lines[i].key, wanted))
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

std::optional<std::string> ProfileText::Get(std::string_view section, std::string_view key) const {
    std::ptrdiff_t s = FindSection(section);
    if (s < 0)
        return std::nullopt;
    std::ptrdiff_t k = FindKey(s, key);
    if (k < 0)
        return std::nullopt;
    const Line& line = m_Lines[static_cast<std::size_t>(k)];
    std::string_view value = Trim(std::string_view(line.raw).substr(line.valueAt));
    // One pair of matching quotes is removed after the trim, so blanks inside the quotes survive.
    // The size test keeps a lone quote character, which is both front and back, from being taken
    // for a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// Names come in file order, and a repeated section is listed each time.
std::vector<std::string> ProfileText::Sections() const {
    std::vector<std::string> names;
    for (const Line& line : m_Lines)
        if (line.header)
            names.push_back(line.section);
    return names;
}

std::vector<std::string> ProfileText::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    std::ptrdiff_t s = FindSection(section);
    if (s < 0)
        return keys;
    for (std::size_t i = static_cast<std::size_t>(s) + 1; i < m_Lines.size() && !m_Lines[i].header; ++i) {
        const Line& line = m_Lines[i];
        if (line.hasKey)
            keys.push_back(line.key);
        else if (!Trim(line.raw).empty())
            keys.emplace_back(Trim(line.raw)); // a line without "=" is listed as it stands
    }
    return keys;
}

// Gives the lines as text, comments included, with outer blanks cut and empty lines left out.
std::vector<std::string> ProfileText::SectionLines(std::string_view section) const {
    std::vector<std::string> lines;
    std::ptrdiff_t s = FindSection(section);
    if (s < 0)
        return lines;
    for (std::size_t i = static_cast<std::size_t>(s) + 1; i < m_Lines.size() && !m_Lines[i].header; ++i) {
        std::string_view text = Trim(m_Lines[i].raw);
        if (!text.empty())
            lines.emplace_back(text);
    }
    return lines;
}

// Changes the key's line if there is one, otherwise adds a line, and adds the section too if that
// is missing. The value is stored as given; no quotes are put round it.
void ProfileText::Set(std::string_view section, std::string_view key, std::string_view value) {
    std::string newLine = std::string(Trim(key)) + "=" + std::string(value);
    // A line may now be added after one that had no newline, so from here on the text ends with a
    // line ending.
    m_FinalEol = true;
    std::ptrdiff_t s = FindSection(section);
    if (s < 0) {
        m_Lines.push_back(Parse("[" + std::string(Trim(section)) + "]"));
        m_Lines.push_back(Parse(newLine));
        return;
    }
    std::ptrdiff_t k = FindKey(s, key);
    if (k >= 0) {
        Line& line = m_Lines[static_cast<std::size_t>(k)];
        // The raw text up to and including "=" is kept, which saves the spelling and spacing of
        // the key: "Key = old" set to "new" becomes "Key =new". Parsing the result again keeps the
        // key and offset in step with raw.
        line = Parse(line.raw.substr(0, line.valueAt) + std::string(value));
        return;
    }
    // After the last key line of the section (comments and blank lines after it stay behind).
    std::size_t insertAt = static_cast<std::size_t>(s) + 1;
    // The loop ends with the index just past the last key line. A section without keys leaves it
    // right below the header.
    for (std::size_t i = insertAt; i < m_Lines.size() && !m_Lines[i].header; ++i)
        if (m_Lines[i].hasKey)
            insertAt = i + 1;
    m_Lines.insert(m_Lines.begin() + static_cast<std::ptrdiff_t>(insertAt), Parse(newLine));
}

// Removes the first matching line. False means that nothing was found, which lets the caller skip
// rewriting the file.
bool ProfileText::DeleteKey(std::string_view section, std::string_view key) {
    std::ptrdiff_t s = FindSection(section);
    if (s < 0)
        return false;
    std::ptrdiff_t k = FindKey(s, key);
    if (k < 0)
        return false;
    m_Lines.erase(m_Lines.begin() + k);
    return true;
}

bool ProfileText::DeleteSection(std::string_view section) {
    std::ptrdiff_t s = FindSection(section);
    if (s < 0)
        return false;
    // The range runs from the header up to the next header or the end of the file, so comments and
    // blank lines in between go with the section.
    std::size_t end = static_cast<std::size_t>(s) + 1;
    while (end < m_Lines.size() && !m_Lines[end].header)
        ++end;
    m_Lines.erase(m_Lines.begin() + s, m_Lines.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

// Replaces everything below the header and keeps the header line itself. A missing section is
// added at the end, and an empty list then leaves just its header.
void ProfileText::SetSectionLines(std::string_view section, const std::vector<std::string>& lines) {
    m_FinalEol = true;
    std::ptrdiff_t s = FindSection(section);
    // The index where the new lines go: right after the header in both branches. Erasing the old
    // lines does not shift it, since they all lie at or behind it.
    std::size_t at;
    if (s < 0) {
        m_Lines.push_back(Parse("[" + std::string(Trim(section)) + "]"));
        at = m_Lines.size();
    } else {
        at = static_cast<std::size_t>(s) + 1;
        std::size_t end = at;
        while (end < m_Lines.size() && !m_Lines[end].header)
            ++end;
        m_Lines.erase(m_Lines.begin() + static_cast<std::ptrdiff_t>(at),
                      m_Lines.begin() + static_cast<std::ptrdiff_t>(end));
    }
    std::vector<Line> parsed;
    for (const std::string& raw : lines)
        parsed.push_back(Parse(raw));
    m_Lines.insert(m_Lines.begin() + static_cast<std::ptrdiff_t>(at), parsed.begin(), parsed.end());
}

// Joins the lines with the file's own ending; the last one gets it only if m_FinalEol is set. A
// profile with no lines gives empty text.
std::string ProfileText::Text() const {
    std::string text;
    for (std::size_t i = 0; i < m_Lines.size(); ++i) {
        text += m_Lines[i].raw;
        if (i + 1 < m_Lines.size() || m_FinalEol)
            text += m_Eol;
    }
    return text;
}

// Reverses the conversion made on loading: a file that began with the UTF-16 mark gets the mark
// back and two bytes for each unit, and other text is returned as it is.
std::string ProfileText::Bytes() const {
    std::string text = Text();
    if (!m_Utf16)
        return text;
    std::u16string wide = AnsiToUtf16(text);
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    return bytes;
}

} // namespace qp
