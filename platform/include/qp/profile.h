// Profile (INI) files with the Windows results, and a small INF reader on the same parser.
//
// A file name without "\" or "/" lives in the Windows folder; any other goes through the path
// mapping of qp/files.h. Sections and keys match without regard to case (the first of a name
// wins). Writes keep every other line byte for byte (comments, unknown keys, order, line ends)
// and replace the file atomically under an exclusive lock, so threads and processes writing one
// file lose nothing; reads take a shared lock.
#pragma once

#include "qp/types.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

// A missing file, section or key gives the default (trailing blanks removed). Values are trimmed
// and one pair of outer quotes is removed. The result is the number of characters copied; a cut
// value gives size-1. A null key lists the section's keys, a null section the section names, as
// a double-terminated list; a list that does not fit gives size-2.
QP_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buf, DWORD size,
                                      LPCSTR file);
// Leading decimal digits after blanks; not a number gives the default; a negative value 0.
QP_API UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file);
// Every line of the section as written (comments included), each terminated, the list
// double-terminated; a list that does not fit gives size-2.
QP_API DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buf, DWORD size, LPCSTR file);
QP_API DWORD GetPrivateProfileSectionNamesA(LPSTR buf, DWORD size, LPCSTR file);
// Upper-case hex pairs then a one-byte checksum (sum of the bytes mod 256) as two hex digits.
// A read fails (FALSE, buffer untouched) on a wrong length, a non-hex character or a wrong
// checksum.
QP_API BOOL GetPrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID data, UINT size, LPCSTR file);

// Creates the file, section and key; a value is replaced in place; a new key goes after the last
// key line of its section, a new section at the end. A null value deletes the key, a null key
// the section. A null section, key and value with a file name flushes (nothing is cached).
QP_API BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
// Replaces the section's lines with the double-terminated list `lines` ("key=value" each).
QP_API BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR lines, LPCSTR file);
QP_API BOOL WritePrivateProfileStructA(LPCSTR section, LPCSTR key, LPCVOID data, UINT size, LPCSTR file);

// WIN.INI in the Windows folder.
QP_API DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buf, DWORD size);
QP_API UINT GetProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue);
QP_API BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value);

// C++ wrappers for new code (same lookup rules; nullopt when the key is missing).
QP_API std::optional<std::string> ReadProfileValue(std::string_view file, std::string_view section,
                                                   std::string_view key);
QP_API bool WriteProfileValue(std::string_view file, std::string_view section, std::string_view key,
                              std::string_view value);
// Names of the keys of a section, in file order.
QP_API std::vector<std::string> ProfileKeys(std::string_view file, std::string_view section);

// Parses profile text held in memory (machine.ini, tests): the same rules as the file calls.
class QP_API ProfileText {
public:
    // The bytes of a file: ANSI (CR LF or LF line ends) or UTF-16LE with a byte-order mark.
    explicit ProfileText(std::string_view text = {});
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;
    // Raw lines of a section (comments included).
    std::vector<std::string> SectionLines(std::string_view section) const;
    void Set(std::string_view section, std::string_view key, std::string_view value);
    // True when there was something to delete.
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);
    // Replaces the lines of a section (kept where it stands; a new one goes at the end).
    void SetSectionLines(std::string_view section, const std::vector<std::string>& lines);
    std::string Text() const;

private:
    struct Line {
        std::string raw;     // the line as written, without its line end
        std::string section; // for a header line: the name; else empty
        std::string key;     // for a key line: the key, trimmed; else empty
        std::size_t valueAt; // offset of the value in raw (key lines)
        bool header;
        bool hasKey;
    };
    std::vector<Line> m_Lines;
    std::string m_Eol = "\r\n";
    bool m_FinalEol = true;
    bool m_Utf16 = false; // the file was UTF-16LE with a byte-order mark; written back so

public:
    bool IsUtf16() const { return m_Utf16; }
    // The file's bytes (UTF-16LE with its mark when it was read so).
    std::string Bytes() const;

private:
    std::ptrdiff_t FindSection(std::string_view section) const;
    std::ptrdiff_t FindKey(std::ptrdiff_t sectionLine, std::string_view key) const;
    static Line Parse(std::string raw);
};

// C++ wrappers for new code. EditPrivateProfile applies many edits as one write: the file is
// read once under the profile lock, edited in memory, and written back through one atomic
// replace when the edit says it changed something (a read-only file refuses with 5, as the
// Write calls do). ProfileStructText is the value WritePrivateProfileStructA stores (hex bytes
// and a checksum byte).
QP_API BOOL EditPrivateProfile(LPCSTR file, const std::function<bool(ProfileText&)>& edit);
QP_API std::string ProfileStructText(const void* data, std::size_t size);

// ---------------------------------------------------------------------------------------------
// INF view: sections may hold dots, ";" starts a comment outside quotes, a line ending in "\"
// continues, fields are comma-separated with quotes, %name% comes from [Strings] ("%%" is "%").
// The profile calls above see an INF raw, as on Windows; only this view interprets it.

struct InfLine {
    std::string key;                 // empty when the line has no "="
    std::vector<std::string> fields; // after "=" (or the whole line), unquoted and substituted
};

class QP_API InfFile {
public:
    // Reads a Windows path (qp/files.h mapping); false with a last error when it cannot be read.
    bool Load(std::string_view windowsPath);
    void LoadText(std::string_view text);
    bool HasSection(std::string_view section) const;
    std::vector<std::string> Sections() const;
    // Lines of a section in order, comments and blank lines left out.
    std::vector<InfLine> Lines(std::string_view section) const;
    // The first line with this key in the section (case-insensitive).
    std::optional<InfLine> Find(std::string_view section, std::string_view key) const;
    // A text with %name% replaced from [Strings].
    std::string Substitute(std::string_view text) const;

private:
    struct Section {
        std::string name;
        std::vector<std::string> logical; // joined continuation lines, comments removed
    };
    std::vector<Section> m_Sections;
    InfLine ParseLine(const std::string& logical) const;
    const Section* FindSection(std::string_view section) const;
};

} // namespace qp
