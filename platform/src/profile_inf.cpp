// The INF view of a profile file: comments, continuation lines, quoted fields and %strings%.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/profile.h"
#include "qp/runtime.h"

#include "runtime_internal.h"

#include <cstring>

namespace qp {
namespace {

// "\r" counts as a blank because LoadText splits at "\n" alone and leaves it at the end of CRLF
// lines.
std::string Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

// Removes a ";" comment outside quotes; tells whether the line continues ("\" at its end).
std::string StripComment(const std::string& line, bool& continues) {
    // Quotes only switch the state and stay in the text, since SplitFields and ParseLine need them
    // later. A doubled quote switches twice and so leaves the state as it was.
    bool quoted = false;
    std::string out;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            break;
        out += c;
    }
    out = Trimmed(out);
    continues = !out.empty() && out.back() == '\\';
    if (continues)
        out.pop_back();
    return out;
}

// Splits at commas outside quotes; each field is trimmed and unquoted ("" inside quotes is ").
std::vector<std::string> SplitFields(std::string_view text) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    // True once the current field has had a quote. It makes blanks after the closing quote drop
    // out and skips the trim at the comma; it is reset for each field.
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            // Tested before the plain quote, or the pair would close and reopen the quoting and
            // the literal quote would be lost: "a""b" gives a"b.
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = !quoted;
                any = true;
            }
            continue;
        }
        if (c == ',' && !quoted) {
            fields.push_back(any ? field : Trimmed(field));
            field.clear();
            any = false;
            continue;
        }
        if (!quoted && any && (c == ' ' || c == '\t'))
            continue; // blanks after a closing quote
        field += c;
    }
    // The last field has no comma after it, so it is added here. The result therefore has at least
    // one element: empty text gives one empty field, and "a," gives "a" and an empty one.
    fields.push_back(any ? field : Trimmed(field));
    for (auto& f : fields)
        if (!f.empty() && (f.front() == ' ' || f.back() == ' '))
            f = Trimmed(f);
    return fields;
}

} // namespace

// Replaces all earlier content. Physical lines are stripped of comments, joined where they
// continue and filed under the latest header; fields and %strings% are worked out later, on each
// lookup.
void InfFile::LoadText(std::string_view bytes) {
    m_Sections.clear();
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // The two bytes of the mark are left out and an odd last byte is dropped: 7 bytes give (7
        // - 2) / 2 = 2 units. memcpy is used because the source bytes need not be aligned for
        // char16_t.
        std::u16string wide((bytes.size() - 2) / 2, u'\0');
        std::memcpy(wide.data(), bytes.data() + 2, wide.size() * 2);
        text = Utf16ToAnsi(wide);
    } else {
        text.assign(bytes);
    }
    // Set again after each section is added, so it does not keep pointing at an element that
    // growth of the container may have moved.
    Section* current = nullptr;
    std::string pending;
    std::size_t pos = 0;
    // The "<=" lets the loop also run at the very end of the text, where it sees an empty line. A
    // line without a newline sets pos to size + 1, which ends the loop.
    while (pos <= text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::string raw = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
        pos = lf == std::string::npos ? text.size() + 1 : lf + 1;
        bool continues = false;
        // The start of a continued line is put in front of the next one, so "a = b,\" followed by
        // "c" becomes the logical line "a = b,c".
        std::string line = pending + StripComment(raw, continues);
        if (continues) {
            pending = line;
            continue;
        }
        pending.clear();
        if (line.empty())
            continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            // The name starts at index 1, so its length is close - 1: in "[abc]" the bracket is at
            // 4 and 3 characters are taken. Without a closing bracket the rest of the line is the
            // name.
            m_Sections.push_back(Section{
                Trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
            current = &m_Sections.back();
            continue;
        }
        // Lines ahead of the first header belong to no section and are dropped.
        if (current)
            current->logical.push_back(line);
    }
}

// When the read fails, the content loaded earlier stays in place.
bool InfFile::Load(std::string_view windowsPath) {
    std::string bytes;
    if (!ReadWholeFile(windowsPath, bytes))
        return false;
    LoadText(bytes);
    return true;
}

// Ignores case and returns the first match, so of two sections with one name the lookups use the
// earlier. The pointer holds only until the next LoadText.
const InfFile::Section* InfFile::FindSection(std::string_view section) const {
    for (const Section& s : m_Sections)
        if (EqualNoCase(s.name, section))
            return &s;
    return nullptr;
}

bool InfFile::HasSection(std::string_view section) const {
    return FindSection(section) != nullptr;
}

std::vector<std::string> InfFile::Sections() const {
    std::vector<std::string> names;
    for (const Section& s : m_Sections)
        names.push_back(s.name);
    return names;
}

// Replaces %name% in one pass from left to right. Inserted text is not scanned again, so a string
// that contains its own name can't loop. An unknown name stays as written, percent signs included.
std::string InfFile::Substitute(std::string_view text) const {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        std::size_t close = text.find('%', i + 1);
        // A percent sign without a partner is plain text, and the rest is copied as it is.
        if (close == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        std::string_view name = text.substr(i + 1, close - i - 1);
        if (name.empty()) {
            out += '%'; // "%%"
        } else {
            std::optional<std::string> value;
            if (const Section* strings = FindSection("Strings")) {
                for (const std::string& logical : strings->logical) {
                    std::size_t eq = logical.find('=');
                    if (eq != std::string::npos && EqualNoCase(Trimmed(logical.substr(0, eq)), name)) {
                        auto fields = SplitFields(logical.substr(eq + 1));
                        value = fields.empty() ? std::string() : fields.front();
                        break;
                    }
                }
            }
            out += value ? *value : "%" + std::string(name) + "%";
        }
        i = close;
    }
    return out;
}

// The key ends at the first "=" outside quotes, so in "a=b" = c with the quotes as shown the key
// is a=b. Substitution runs after the split, so a comma inside a string's value does not create
// another field.
InfLine InfFile::ParseLine(const std::string& logical) const {
    InfLine line;
    bool quoted = false;
    std::size_t eq = std::string::npos;
    for (std::size_t i = 0; i < logical.size(); ++i) {
        if (logical[i] == '"')
            quoted = !quoted;
        else if (logical[i] == '=' && !quoted) {
            eq = i;
            break;
        }
    }
    std::string_view rest = logical;
    if (eq != std::string::npos) {
        auto keyFields = SplitFields(logical.substr(0, eq));
        line.key = Substitute(keyFields.empty() ? std::string() : keyFields.front());
        rest = std::string_view(logical).substr(eq + 1);
    }
    for (std::string& field : SplitFields(rest))
        line.fields.push_back(Substitute(field));
    // SplitFields never returns an empty list, so a line with no content is brought back to no
    // fields here. "key=" keeps its one empty field, because it has an "=".
    if (line.fields.size() == 1 && line.fields.front().empty() && eq == std::string::npos)
        line.fields.clear();
    return line;
}

std::vector<InfLine> InfFile::Lines(std::string_view section) const {
    std::vector<InfLine> lines;
    if (const Section* s = FindSection(section))
        for (const std::string& logical : s->logical)
            lines.push_back(ParseLine(logical));
    return lines;
}

// Keys are compared after substitution and without regard to case, and the first match wins. Lines
// without a key are passed over, so an empty key finds nothing.
std::optional<InfLine> InfFile::Find(std::string_view section, std::string_view key) const {
    for (InfLine& line : Lines(section))
        if (!line.key.empty() && EqualNoCase(line.key, key))
            return line;
    return std::nullopt;
}

} // namespace qp
