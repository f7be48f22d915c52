// Calibration index lines and names. A name from the index is used as a file name in the
// calibration folder and handed back as the table to print with, so only plain names made from
// the base name pass: nothing in the index can point outside the folder or at another table.
#include "calindex.h"

#include "qp/files.h"
#include "qp/runtime.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace dmp::cal {

namespace {

// Turns index text into checked entries and entries back into text, and guards the index with a
// file lock. IndexLines cuts the text into views, ParseIndexLine makes an entry of one view, and
// IsCopyName then tells whether the entry's name can be a copy of a given base table. The views
// point into the caller's text, which must outlive them, while an entry owns its name.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Decimal numerals taken modulo 2^32, so that every unsigned value written reads back.
std::optional<std::uint32_t> Number(std::string_view field) {
    // A minus sign anywhere makes the field all ones, which as a model number becomes -1. An empty
    // field passes the loop below and reads as 0.
    if (field.find('-') != std::string_view::npos)
        return 0xFFFFFFFFu;
    std::uint32_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10u + std::uint32_t(c - '0');
    }
    return v;
}

} // namespace

bool IsPlainName(std::string_view name) {
    if (name.empty() || name.size() > MaxNameLength || name.find("..") != std::string_view::npos)
        return false;
    // Unsigned, so that bytes from 0x80 up are not taken for control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == '\\' || c == '/' || c == ':')
            return false;
    return true;
}

// Index of the character just before the last dot: "abc1.tbl" gives 3. Without a dot, or with
// nothing before it, the result is -1 and no name counts as a copy.
int VaryingPosition(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? -1 : int(dot) - 1;
}

// A copy has the base's length and differs from it, case aside, at most in the varying character,
// which must be one of Variants. The equal lengths also keep both substr calls in range.
bool IsCopyName(std::string_view name, std::string_view base) {
    const int at = VaryingPosition(base);
    if (at < 0 || !IsPlainName(name) || name.size() != base.size())
        return false;
    const std::size_t v = std::size_t(at);
    if (Variants.find(qp::ToLower(name.substr(v, 1))) == std::string_view::npos)
        return false;
    return qp::EqualNoCase(name.substr(0, v), base.substr(0, v)) &&
           qp::EqualNoCase(name.substr(v + 1), base.substr(v + 1));
}

std::string IndexFileName(std::string_view moduleName, std::int16_t model) {
    char number[8];
    // The cast keeps a negative model to five digits, which fit the buffer: 7 gives "007", -1
    // gives "65535".
    std::snprintf(number, sizeof number, "%03u", unsigned(std::uint16_t(model)));
    return std::string(moduleName.substr(0, 5)) + number + ".ini";
}

std::vector<std::string_view> IndexLines(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < MaxIndexLines) {
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        // The "\n" of a "\r\n" pair leaves an empty line here; skipped lines do not count towards
        // MaxIndexLines.
        if (!line.empty())
            lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<IndexEntry> ParseIndexLine(std::string_view line) {
    std::string_view fields[5];
    for (int i = 0; i < 5; ++i) {
        const std::size_t comma = line.find(',');
        // Exactly four commas pass: the first four fields must end in one and the fifth must not.
        if ((comma == std::string_view::npos) != (i == 4))
            return std::nullopt;
        fields[i] = Trim(line.substr(0, comma));
        line.remove_prefix(comma == std::string_view::npos ? line.size() : comma + 1);
    }
    std::uint32_t numbers[4];
    for (int i = 0; i < 4; ++i) {
        const auto n = Number(fields[i]);
        if (!n)
            return std::nullopt;
        numbers[i] = *n;
    }
    if (!IsPlainName(fields[4]))
        return std::nullopt;
    IndexEntry e;
    e.model = std::int16_t(numbers[0]);
    // The file order is model, value3, value1, value2, name; FormatIndexLine writes the same
    // order.
    e.value3 = numbers[1];
    e.value1 = numbers[2];
    e.value2 = numbers[3];
    e.name = std::string(fields[4]);
    return e;
}

std::string FormatIndexLine(const IndexEntry& e) {
    // The numbers, commas and line end take at most 41 characters, leaving 86 for the name.
    char line[128];
    std::snprintf(line, sizeof line, "%u,%u,%u,%u,%s\r\n", unsigned(std::uint16_t(e.model)),
                  unsigned(e.value3), unsigned(e.value1), unsigned(e.value2), e.name.c_str());
    return line;
}

IndexLock::IndexLock(const std::u16string& folder, const std::string& indexName, Kind kind) {
    std::u16string path = folder + u"\\";
    for (unsigned char c : indexName + ".lck")
        path.push_back(char16_t(c));
    const std::string host = qp::MapPathW(path).string();
    if (host.empty())
        return;
    // The lock sits on a separate ".lck" file, so holding it does not depend on the index existing
    // yet.
    m_Fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_Fd < 0)
        return;
    int r;
    // Waits until the lock is granted; a signal that interrupts the wait only restarts it.
    while ((r = ::flock(m_Fd, kind == Exclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

IndexLock::~IndexLock() {
    // Closing the descriptor gives up the lock; the ".lck" file stays for the next user.
    if (m_Fd >= 0)
        ::close(m_Fd);
}

} // namespace dmp::cal
