// Files of the registry store (layout in registry_store.h).
#include "registry_store.h"

#include "qp/files.h"
#include "qp/runtime.h"

#include "qp/sync.h"
#include "sync_internal.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qp::reg {
namespace {

// Simple case folding of the scripts key names use: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic capitals.
char16_t FoldChar(char16_t c) {
    // Returns the lower-case partner of a capital and other characters unchanged. Folder names on
    // disk depend on this mapping, so changing it would make existing keys unreachable under their
    // old folders.
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 32);
    // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 32);
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // In these two ranges the capital has the odd code: 0x139 becomes 0x13A, while 0x13A
        // stays. Outside them the even code is raised, as when 0x100 becomes 0x101.
        const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddPairs ? (c & 1) : !(c & 1))
            return static_cast<char16_t>(c + 1);
        return c;
    }
    if (c == 0x178)
        return 0xFF;
    // 0x3A2 is an unassigned gap in the Greek capitals.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return static_cast<char16_t>(c + 32);
    if (c >= 0x410 && c <= 0x42F)
        return static_cast<char16_t>(c + 32);
    // This Cyrillic row lies 80 below its small letters, not 32: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<char16_t>(c + 80);
    return c;
}

// Writes two digits per byte, high half first, so 0x4F becomes "4f". Unhex reverses it.
std::string Hex(const std::vector<BYTE>& data) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (BYTE b : data) {
        out += Digits[b >> 4];
        out += Digits[b & 15];
    }
    return out;
}

// Does not fail on damaged text: a character that is no hex digit counts as 0 and an odd last
// digit is dropped, so "4g5" gives the single byte 0x40.
std::vector<BYTE> Unhex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return 0;
    };
    std::vector<BYTE> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<BYTE>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}

// Escapes the characters that would break a line of .values or .key.
std::string EscapeField(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        // The escape sign must itself be escaped, or a name that literally contains "%09" would
        // read back with a tab.
        case '%':
            out += "%25";
            break;
        case '\t':
            out += "%09";
            break;
        case '\n':
            out += "%0A";
            break;
        case '\r':
            out += "%0D";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Decodes any "%" followed by two hex digits, so it also undoes the escapes FolderName makes. A
// "%" without two digits after it is copied as it stands.
std::string UnescapeField(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            unsigned value = 0;
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A decimal field of a store file; a damaged one reads as 0 rather than failing the call.
std::uint64_t Number(std::string_view text) {
    // from_chars leaves value alone when there are no digits or the number overflows, so the 0
    // stands. It stops at the first other character: "12x" reads as 12.
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// A file that cannot be opened reads as empty text, so a key without a .values file simply has no
// values.
std::string ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

// Works unit by unit and keeps the length. Surrogates lie outside the folded ranges and pass
// through.
std::u16string Fold(std::u16string_view name) {
    std::u16string out(name);
    for (auto& c : out)
        c = FoldChar(c);
    return out;
}

std::string Utf8(std::u16string_view text) {
    return Utf16ToUtf8(text);
}

// Expects valid UTF-8: the lead byte sets how many bytes follow, and those are not checked. A
// sequence cut off by the end of the text is decoded from the bytes present.
std::u16string Utf16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        char32_t c;
        int extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else {
            c = b & 0x07;
            extra = 3;
        }
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i)
            c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, whose upper
        // part 0x3D gives 0xD83D and whose low ten bits 0x200 give 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Folding comes first, so spellings that differ in case share one folder; the created spelling
// survives in KeyMeta::name. "A/B" becomes "a%2Fb".
std::string FolderName(std::u16string_view keyName) {
    const std::string folded = Utf8(Fold(keyName));
    std::string out;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const char c = folded[i];
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else if (c == '.' && i == 0)
            out += "%2E";
        else
            out += c;
    }
    return out;
}

// Yields nothing when .key cannot be opened. Unknown lines and lines without "=" are skipped, and
// absent fields keep their defaults.
std::optional<KeyMeta> ReadMeta(const fs::path& dir) {
    std::ifstream in(dir / ".key");
    if (!in)
        return std::nullopt;
    KeyMeta meta;
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first "=", so a key name may contain that sign: "name=a=b" gives
        // "a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "name")
            meta.name = Utf16(UnescapeField(value));
        else if (key == "volatile")
            meta.volatileEpoch = Number(value);
        else if (key == "written")
            meta.written = Number(value);
        else if (key == "security")
            meta.security = Unhex(value);
    }
    return meta;
}

// The .volatile marker goes first because KeyAlive treats a folder without it as persistent; with
// the reverse order a reader could meet a volatile .key that looks permanent. An existing marker
// is left alone, since the epoch that counts is the one in .key.
bool WriteMeta(const fs::path& dir, const KeyMeta& meta) {
    std::string text = "name=" + EscapeField(Utf8(meta.name)) + "\n";
    text += "volatile=" + std::to_string(meta.volatileEpoch) + "\n";
    text += "written=" + std::to_string(meta.written) + "\n";
    if (!meta.security.empty())
        text += "security=" + Hex(meta.security) + "\n";
    if (meta.volatileEpoch != 0 && ::access((dir / ".volatile").c_str(), F_OK) != 0 &&
        !WriteHostFileAtomic(dir / ".volatile", std::to_string(meta.volatileEpoch) + "\n"))
        return false;
    return WriteHostFileAtomic(dir / ".key", text);
}

// Splits each line at its first two tabs: "Path", "1" and "4100" give type 1 with the bytes 41 00.
// Lines with fewer tabs are skipped, and a last line without a newline still counts.
std::vector<Value> ReadValues(const fs::path& dir) {
    std::vector<Value> values;
    const std::string text = ReadWhole(dir / ".values");
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const auto t1 = line.find('\t');
        const auto t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string_view::npos)
            continue;
        Value v;
        v.name = Utf16(UnescapeField(line.substr(0, t1)));
        v.type = static_cast<DWORD>(Number(line.substr(t1 + 1, t2 - t1 - 1)));
        v.data = Unhex(line.substr(t2 + 1));
        values.push_back(std::move(v));
    }
    return values;
}

// Replaces the whole list, so a caller that reads, changes and writes back should hold KeyLock
// across all three steps, or a concurrent writer's change is lost.
bool WriteValues(const fs::path& dir, const std::vector<Value>& values) {
    std::string text;
    for (const auto& v : values)
        text += EscapeField(Utf8(v.name)) + "\t" + std::to_string(v.type) + "\t" + Hex(v.data) + "\n";
    return WriteHostFileAtomic(dir / ".values", text);
}

std::uint64_t CurrentEpoch() {
    return detail::Boot().epoch;
}
std::uint64_t NowFileTime() {
    return Clock::NowFileTime();
}

bool KeyAlive(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return false;
    // Only volatile keys carry the marker, so the common case costs one stat and no parse.
    if (::access((dir / ".volatile").c_str(), F_OK) != 0)
        return true;
    // A key is removed when its epoch is nonzero and differs from the current one: written in
    // epoch 7 and looked at in epoch 8, it goes with its whole subtree. Unreadable metadata or
    // epoch 0 keeps the key.
    const auto meta = ReadMeta(dir);
    if (meta && meta->volatileEpoch != 0 && meta->volatileEpoch != CurrentEpoch()) {
        fs::remove_all(dir, ec); // a volatile key of an older boot: gone, removed lazily
        return false;
    }
    return true;
}

// Waits until the lock is free and retries when a signal interrupts the wait. Each KeyLock opens
// its own descriptor, so a second one on the same folder blocks even within one thread; do not
// nest them. O_CLOEXEC keeps an executed program from inheriting the descriptor and holding the
// lock on.
KeyLock::KeyLock(const fs::path& dir) {
    m_Fd = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_Fd >= 0)
        while (::flock(m_Fd, LOCK_EX) != 0 && errno == EINTR) {
        }
}

// Closing the descriptor releases the lock; the .lock file itself stays in the folder.
KeyLock::~KeyLock() {
    if (m_Fd >= 0)
        ::close(m_Fd);
}

// Listing can also delete: KeyAlive removes volatile folders of an older boot on the way. If the
// directory walk fails, the folders gathered so far are returned.
std::vector<fs::path> SubkeyFolders(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !it->is_directory(ec))
            continue;
        if (KeyAlive(it->path()))
            out.push_back(it->path());
    }
    // Order by the folded name itself, not by its escaped folder spelling.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        // "a/b" is stored as "a%2Fb", which would sort before "a-b"; unescaped, it sorts after it.
        return UnescapeField(a.filename().string()) < UnescapeField(b.filename().string());
    });
    return out;
}

} // namespace qp::reg
