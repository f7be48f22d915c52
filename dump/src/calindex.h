// The calibration index: the small text file in the calibration folder that lists the
// calibrated copies of a model's table file, one "model,b,c,d,name" line per copy. The
// calibration module writes it, the dump module reads it; both take their rules from here, so a
// name either of them accepts is a plain file name of that folder, made from the base name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dmp::cal {

inline constexpr std::size_t MaxNameLength = 15;
inline constexpr std::size_t MaxIndexLines = 128;
// The characters a calibrated copy's name carries at its varying position, in order of use.
inline constexpr std::string_view Variants = "123456789abcdefghijklmnopqrstuvwxyz";

struct IndexEntry {
    std::int16_t line = 0; // counted from 1 in file order
    std::int16_t model = 0;
    std::uint32_t value3 = 0, value1 = 0, value2 = 0; // fields b, c and d
    std::string name;
};

// 1 to 15 characters, none a separator, a drive colon, a control character or part of "..".
bool IsPlainName(std::string_view name);
// The character before the last '.', or -1 when the name has no '.' after its first character.
int VaryingPosition(std::string_view name);
// A name of a copy of base: equal to it without regard to case but at the varying position,
// which holds one of the variants.
bool IsCopyName(std::string_view name, std::string_view base);
// The first five characters of the module name, the model number in at least three figures,
// ".ini".
std::string IndexFileName(std::string_view moduleName, std::int16_t model);
// Lines cut at CR and LF up to a zero byte, empty lines left out, at most MaxIndexLines.
std::vector<std::string_view> IndexLines(std::string_view text);
// Five comma-separated fields (blanks around each removed): four decimal numbers ('-' anywhere
// gives -1, empty gives 0) and a plain name; anything else is no entry.
std::optional<IndexEntry> ParseIndexLine(std::string_view line);
// The line of an entry with its CR LF.
std::string FormatIndexLine(const IndexEntry& entry);

// The lock that orders everyone who works on one index: the module holds it exclusively for a
// whole call, a reader shares it while it takes a copy's name from the index and checks the
// copy. It lives in its own file beside the index, since the index itself is replaced by a
// rename. Released when the holder ends, however it ends.
class IndexLock {
public:
    enum Kind { Shared, Exclusive };
    // folder: Windows path of the calibration folder; waits for the lock.
    IndexLock(const std::u16string& folder, const std::string& indexName, Kind kind);
    ~IndexLock();
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;
    bool Held() const { return m_Fd >= 0; }

private:
    int m_Fd = -1;
};

} // namespace dmp::cal
