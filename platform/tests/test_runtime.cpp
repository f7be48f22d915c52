// Runtime basics: C-locale formatting, the Windows printf family and string helpers, code
// pages, heaps, message texts and the errno mapping.
#include "qp/error.h"
#include "qp/runtime.h"
#include "qp/test/machine.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Switches this thread to a German locale (decimal comma) for the life of the object.
class GermanLocale {
public:
    // newlocale builds a separate locale object and uselocale installs it for the calling thread
    // alone, so other threads keep their own. uselocale hands back the locale it replaced, which
    // is kept for the destructor.
    GermanLocale() {
        // The null base means that the locale is built from the named one alone. The result is
        // null when that locale is not installed; the thread is then left as it was and Active()
        // is false.
        m_Locale = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
        if (m_Locale)
            m_Previous = uselocale(m_Locale);
    }
    // The earlier locale goes back first, because freeing a locale that the thread still uses is
    // undefined behaviour.
    ~GermanLocale() {
        if (m_Locale) {
            uselocale(m_Previous);
            freelocale(m_Locale);
        }
    }
    // Callers check this before relying on the decimal comma; when it is false the thread still
    // runs under its former locale.
    bool Active() const { return m_Locale != static_cast<locale_t>(nullptr); }

private:
    locale_t m_Locale = static_cast<locale_t>(nullptr);
    // May hold the special LC_GLOBAL_LOCALE handle when the thread had no locale of its own;
    // uselocale accepts that back, so the destructor needs no separate case.
    locale_t m_Previous = static_cast<locale_t>(nullptr);
};

TEST(Format, MatchesPrintfInTheCLocale) {
    struct Case {
        std::string got;
        const char* want;
    };
    // Some rows hang on fine points. "%03.03f" of 2.5 gives five characters, so the width of 3
    // pads nothing. "%08.2f" puts its zeros after the minus sign: "-3.50" becomes "-0003.50". 2.5
    // and 0.25 are exact binary ties and round to the even digit, giving "2" and "0.2". "%*d" and
    // "%.*f" take width and precision from the arguments before the value.
    const Case cases[] = {
        {qp::fmt("%f", 1.0), "1.000000"},
        {qp::fmt("%6.3f", 3.14159), " 3.142"},
        {qp::fmt("%03.03f", 2.5), "2.500"},
        {qp::fmt("%08.2f", -3.5), "-0003.50"},
        {qp::fmt("%.0f", 2.5), "2"},
        {qp::fmt("%fx%f", 720.0, 360.5), "720.000000x360.500000"},
        {qp::fmt("%e", 12345.678), "1.234568e+04"},
        {qp::fmt("%g", 0.0001), "0.0001"},
        {qp::fmt("%g", 1e20), "1e+20"},
        {qp::fmt("%d|%5d|%-5d|%05d", -42, 42, 42, -42), "-42|   42|42   |-0042"},
        {qp::fmt("%u %x %X %#x %o", 4000000000u, 255u, 255u, 255u, 8u), "4000000000 ff FF 0xff 10"},
        {qp::fmt("%ld %lld %zu", -1234567890123L, 9876543210LL, static_cast<std::size_t>(7)),
         "-1234567890123 9876543210 7"},
        {qp::fmt("%c%c", 'Q', 'n'), "Qn"},
        {qp::fmt("[%s] [%-6s] [%6s] [%.2s]", "ab", "ab", "ab", "abcdef"), "[ab] [ab    ] [    ab] [ab]"},
        {qp::fmt("%*d|%.*f", 4, 7, 1, 0.25), "   7|0.2"},
        {qp::fmt("100%%"), "100%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Format, IgnoresAGermanLocale) {
    GermanLocale german;
    if (!german.Active())
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine";
    ASSERT_STREQ(localeconv()->decimal_point, ","); // the locale really is in force
    EXPECT_EQ(qp::fmt("%f", 1.0), "1.000000");
    EXPECT_EQ(qp::fmt("%03.03f", 0.5), "0.500");
    char buf[64];
    // The returned length counts the three characters of "2.5" and not the terminator.
    EXPECT_EQ(qp::_snprintf(buf, sizeof buf, "%.1f", 2.5), 3);
    EXPECT_STREQ(buf, "2.5");
    EXPECT_DOUBLE_EQ(qp::atof("2.75"), 2.75);
    // Leading blanks are skipped, the exponent counts and the parse stops at "x": 1.5e2 is 150.
    EXPECT_DOUBLE_EQ(qp::atof(" 1.5e2x"), 150.0);
    char* end = nullptr;
    // Under the decimal comma a locale-aware strtod would stop after "3" and leave ".25mm" in end,
    // so the check of end catches a wrong separator as well as the value does.
    EXPECT_DOUBLE_EQ(qp::strtod("3.25mm", &end), 3.25);
    EXPECT_STREQ(end, "mm");
}

// A null name makes setlocale report the current setting without changing it, so this test leaves
// the process as it found it.
TEST(Format, QplatPinsNumericLocaleToC) {
    // Loaded at start-up, Qplat.so has set LC_NUMERIC to "C" for the process.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

TEST(Conversions, FollowTheCLibraryRules) {
    struct Case {
        const char* text;
        int atoi;
        double atof;
    };
    // Text without a leading number gives 0 and no error. atoi stops at the first character that
    // is no digit, so "3.9" is 3 and "1e3" is 1, while atof reads the same "1e3" as 1000.
    const Case cases[] = {
        {"42", 42, 42.0}, {"  -17abc", -17, -17.0}, {"+8", 8, 8.0},      {"x9", 0, 0.0}, {"3.9", 3, 3.9},
        {"", 0, 0.0},     {"1e3", 1, 1000.0},       {"\t12 ", 12, 12.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qp::atoi(c.text), c.atoi) << c.text;
        EXPECT_DOUBLE_EQ(qp::atof(c.text), c.atof) << c.text;
    }
    // Base 16 takes the number with or without a "0x" prefix: 0x1F is 31, and the plain "ff" below
    // is 255.
    EXPECT_EQ(qp::strtol("0x1F", nullptr, 16), 31);
    EXPECT_EQ(qp::strtoul("ff", nullptr, 16), 255u);
}

// wsprintf stops at 1024 characters including the terminator and knows no floating point.
TEST(WindowsPrintf, WsprintfRules) {
    // The buffer is twice the limit and filled with 'x', so a write beyond 1024 bytes would show
    // up as a changed byte and not as an overrun.
    std::vector<char> buf(2048, 'x');
    std::string longText(1500, 'a');
    EXPECT_EQ(qp::wsprintfA(buf.data(), "%s", longText.c_str()), 1023);
    EXPECT_EQ(std::strlen(buf.data()), 1023u);
    // 1023 characters fill indexes 0 to 1022 and the terminator sits at 1023, so index 1024 is the
    // first byte that must stay untouched.
    EXPECT_EQ(buf[1024], 'x');

    struct Case {
        std::string got;
        const char* want;
    };
    char out[64];
    // The calls share one buffer, so the result is copied into a std::string before the next call
    // overwrites it. Each formatted text has to fit 64 bytes with its terminator.
    auto ws = [&](auto... args) {
        qp::wsprintfA(out, args...);
        return std::string(out);
    };
    // An unknown conversion such as "%f" prints its letter and drops the percent sign, and a null
    // string prints as "(null)". "%lu" and "%lx" are given 32-bit arguments here, the size that
    // "l" has on Win32.
    const Case cases[] = {
        {ws("error: %d", -5), "error: -5"},
        {ws("%lu/%lx/%lX", 4000000000u, 0xabcu, 0xabcu), "4000000000/abc/ABC"},
        {ws("%05d|%-4s|%c", 42, "ab", 'z'), "00042|ab  |z"},
        {ws("%f", 1.5), "f"},
        {ws("%s", static_cast<const char*>(nullptr)), "(null)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// _snprintf: fits -> terminated length; exactly full -> no terminator, count; longer -> -1.
TEST(WindowsPrintf, SnprintfTruncation) {
    struct Case {
        const char* text;
        std::size_t count;
        int result;
        const char* stored; // the first `count` bytes (plus terminator when one is written)
        bool terminated;
    };
    // With a count of 4, "abcd" fills the space exactly: the result is 4 and no terminator is
    // written. "abcdefgh" also stores "abcd" but returns -1. The empty text with a count of 1 has
    // room for the terminator alone and returns 0.
    const Case cases[] = {
        {"abc", 8, 3, "abc", true},
        {"abcd", 4, 4, "abcd", false},
        {"abcdefgh", 4, -1, "abcd", false},
        {"", 1, 0, "", true},
    };
    for (const Case& c : cases) {
        char buf[16];
        // Filling with '#' makes untouched bytes recognisable, which the check at buf[c.count]
        // depends on.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(qp::_snprintf(buf, c.count, "%s", c.text), c.result) << c.text;
        // The length comes from the expected text, not from buf: in the unterminated rows buf
        // holds no zero byte, and reading it as a C string would run past its end.
        EXPECT_EQ(std::string(buf, std::strlen(c.stored)), c.stored) << c.text;
        if (c.terminated)
            EXPECT_EQ(buf[std::strlen(c.stored)], '\0');
        else
            EXPECT_EQ(buf[c.count], '#') << "nothing written past the count";
    }
    // The Win32 "l" is 32 bits: a LONG argument reads correctly with %ld.
    char buf[32];
    qp::LONG value = -7;
    qp::_snprintf(buf, sizeof buf, "%ld", value);
    EXPECT_STREQ(buf, "-7");
}

TEST(Strings, CopiesAndComparisons) {
    qp::test::Machine machine;
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The count of 5 includes the terminator, so four characters are copied.
    qp::lstrcpynA(buf, "RipDesk.INI", 5);
    EXPECT_STREQ(buf, "RipD");
    EXPECT_EQ(qp::lstrlenA(nullptr), 0);
    EXPECT_EQ(qp::lstrcmpiA("Def_X.PS", "def_x.ps"), 0);
    // By raw byte value 'a' (97) would sort after 'B' (66); ignoring case puts it before.
    EXPECT_LT(qp::lstrcmpiA("a", "B"), 0);
    EXPECT_EQ(qp::_stricmp("HELLO", "hello"), 0);
    // Only the first three characters are compared, so the differing fourth has no effect.
    EXPECT_EQ(qp::_strnicmp("ABCx", "abcy", 3), 0);
    char number[40];
    EXPECT_STREQ(qp::_itoa(-12, number, 10), "-12");
    // The minus sign belongs to base 10 alone. In other bases the 32-bit pattern is printed as
    // unsigned, so -1 in base 16 is eight f's.
    EXPECT_STREQ(qp::_itoa(-1, number, 16), "ffffffff");
    EXPECT_STREQ(qp::_ultoa(255, number, 2), "11111111");
}

TEST(CodePages, Cp1252RoundTripsEveryByte) {
    qp::test::Machine machine;
    // 0x80-0x9F: the Windows-1252 letters and the five bytes it leaves undefined.
    const std::pair<unsigned char, char16_t> high[] = {
        {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8E, 0x017D}, {0x8F, 0x008F},
        {0x90, 0x0090}, {0x93, 0x201C}, {0x96, 0x2013}, {0x99, 0x2122}, {0x9D, 0x009D}, {0x9F, 0x0178},
    };
    for (auto [byte, unit] : high) {
        // The call passes a length of 1, so the terminator is not converted and the result counts
        // one UTF-16 unit.
        char in[2] = {static_cast<char>(byte), 0};
        char16_t wide[4] = {};
        ASSERT_EQ(qp::MultiByteToWideChar(qp::CP_ACP, 0, in, 1, wide, 4), 1);
        EXPECT_EQ(wide[0], unit) << std::hex << int(byte);
    }
    // Holds the bytes 1 to 255; zero is left out, so the string has 255 of them.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // Equal sizes show that each byte became exactly one UTF-16 unit, with none dropped or merged.
    // The two checks below then require the way back to restore the bytes, once from UTF-16 and
    // once through UTF-8.
    std::u16string wide = qp::AnsiToUtf16(all);
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(qp::Utf16ToAnsi(wide), all);
    EXPECT_EQ(qp::Utf8ToAnsi(qp::AnsiToUtf8(all)), all);
    EXPECT_EQ(qp::AnsiToUtf8("\x80 \xE4"), "\u20AC \u00E4");
}

TEST(CodePages, SizeProtocolAndDefaultCharacter) {
    qp::test::Machine machine;
    // -1 includes the terminator; 0 asks for the size; too small gives 0 and 122.
    EXPECT_EQ(qp::MultiByteToWideChar(qp::CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    char16_t small[2];
    // Clearing the error first proves that the 122 checked below comes from this call.
    qp::SetLastError(0);
    EXPECT_EQ(qp::MultiByteToWideChar(qp::CP_ACP, 0, "abc", -1, small, 2), 0);
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INSUFFICIENT_BUFFER);
    // U+4E2D has no place in code page 1252 and becomes one '?', so the text needs "a?b" plus the
    // terminator, 4 bytes. In UTF-8 the same character takes three bytes, which makes 1 + 3 + 1 +
    // 1 = 6.
    const char16_t text[] = u"a\u4E2Db";
    EXPECT_EQ(qp::WideCharToMultiByte(qp::CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr), 4);
    char out[8];
    qp::BOOL used = qp::FALSE;
    ASSERT_EQ(qp::WideCharToMultiByte(qp::CP_ACP, 0, text, -1, out, sizeof out, nullptr, &used), 4);
    EXPECT_STREQ(out, "a?b");
    EXPECT_TRUE(used);
    // UTF-8 refuses a default character, as Windows does.
    EXPECT_EQ(qp::WideCharToMultiByte(qp::CP_UTF8, 0, text, -1, out, sizeof out, nullptr, &used), 0);
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_PARAMETER);
    ASSERT_EQ(qp::WideCharToMultiByte(qp::CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr), 6);
    // The literal is split because a hex escape takes in every hex digit that follows; "\xADb" in
    // one piece would be read as a single escape.
    EXPECT_STREQ(out, "a\xE4\xB8\xAD"
                      "b");
}

TEST(CodePages, DoubleByteMachine) {
    qp::test::Machine machine;
    // Later calls that name no code page follow this setting, while IsDBCSLeadByteEx goes by the
    // page it is given.
    machine.Set("Locale", "ACP", "932");
    EXPECT_EQ(qp::GetACP(), 932u);
    struct Lead {
        unsigned char byte;
        bool lead;
    };
    // The rows sit on both sides of each edge of the two lead byte ranges, 0x81 to 0x9F and 0xE0
    // to 0xFC. The bytes between the ranges, tested at 0xA0 and 0xDF, are single characters.
    const Lead leads[] = {{0x80, false}, {0x81, true}, {0x9F, true},  {0xA0, false}, {0xDF, false},
                          {0xE0, true},  {0xFC, true}, {0xFD, false}, {0x41, false}};
    for (const Lead& l : leads)
        EXPECT_EQ(qp::IsDBCSLeadByte(l.byte) != 0, l.lead) << std::hex << int(l.byte);
    EXPECT_FALSE(qp::IsDBCSLeadByteEx(1252, 0x81));
    // "日本" in Shift-JIS round-trips, and CharUpper leaves trail bytes alone.
    const std::string sjis = "\x93\xFA\x96\x7B"
                             "ab";
    // Six bytes become four units: two double-byte pairs and two ASCII letters.
    std::u16string wide = qp::AnsiToUtf16(sjis);
    EXPECT_EQ(wide, u"\u65E5\u672Cab");
    EXPECT_EQ(qp::Utf16ToAnsi(wide), sjis);
    std::string upper = "\x82\x61x"; // 0x61 is a trail byte here, not "a"
    // The conversion works in place and must step by character, not by byte: 0x82 0x61 is passed
    // over as a pair and only the final "x" changes.
    qp::CharUpperA(upper.data());
    EXPECT_EQ(upper, "\x82\x61X");
    // The first byte is a lead byte, so the next character starts two bytes on.
    EXPECT_EQ(qp::CharNextA(upper.c_str()), upper.c_str() + 2);
}

TEST(CodePages, CaseConversion) {
    qp::test::Machine machine;
    // The high bytes show why a fixed offset of 0x20 is not enough: 0xE4 pairs with 0xC4, but 0xFF
    // pairs with 0x9F and 0x9A with 0x8A.
    char text[] = "abc\xE4\xFF\x9A";
    qp::CharUpperA(text);
    EXPECT_STREQ(text, "ABC\xC4\x9F\x8A");
    qp::CharLowerA(text);
    EXPECT_STREQ(text, "abc\xE4\xFF\x9A");
}

// The one case-insensitive equality folds as CharUpperA does, by the machine's code page.
TEST(CodePages, EqualNoCaseFoldsByTheCodePage) {
    // 0xF7 and 0xD7 lie 0x20 apart just as 0xE9 and 0xC9 do, so folding by offset alone would
    // wrongly match them. "nul" and "NUL:" differ in length and cannot be equal.
    struct Row {
        const char* acp;
        std::string_view a, b;
        bool equal;
    } rows[] = {
        {"1252", "Nul:", "NUL:", true},
        {"1252", "nul", "NUL:", false},
        {"1252", "caf\xE9", "CAF\xC9", true}, // e acute
        {"1252", "\xFF", "\x9F", true},       // y diaeresis
        {"1252", "\xE9", "E", false},         // never across the ASCII boundary
        {"1252", "\xF7", "\xD7", false},      // division and multiplication signs are no letters
        {"932", "caf\xE9", "CAF\xC9", false}, // a double-byte code page folds ASCII only
        {"932", "abc", "ABC", true},
        {"932",
         "\x82"
         "a",
         "\x82"
         "A",
         false}, // a trail byte is no letter
        {"932",
         "\x82"
         "ax",
         "\x82"
         "aX",
         true}, // folding goes on after the pair
    };
    for (const Row& r : rows) {
        qp::test::Machine machine;
        // The code page is set before the comparison because the folding depends on it; the same
        // two strings give different answers under 1252 and 932.
        machine.Set("Locale", "ACP", r.acp);
        EXPECT_EQ(qp::EqualNoCase(r.a, r.b), r.equal) << r.acp << " " << r.a << " " << r.b;
        EXPECT_EQ(qp::EqualNoCase(r.b, r.a), r.equal) << r.acp << " " << r.b << " " << r.a;
        // Ties the comparison to ToUpper: two strings are equal here exactly when their upper-case
        // forms are the same bytes, so both must change together.
        EXPECT_EQ(qp::EqualNoCase(r.a, r.b), qp::ToUpper(r.a) == qp::ToUpper(r.b)) << r.acp << " " << r.a;
    }
}

TEST(Utf16, Helpers) {
    const char16_t* hex = u"1fA0zz";
    char16_t* end = nullptr;
    // Digits of either case count and the first "z" ends the number, so four units are consumed
    // and end points at hex + 4.
    EXPECT_EQ(qp::u16toul(hex, &end, 16), 0x1FA0u);
    EXPECT_EQ(end, hex + 4);
    // The sign comes before the "0x" prefix, and the prefix is allowed because the base is 16.
    EXPECT_EQ(qp::u16tol(u"-0x10", nullptr, 16), -16);
    EXPECT_EQ(qp::u16toi(u"  42"), 42);
    EXPECT_EQ(qp::u16icmp(u"Modelbase", u"MODELBASE"), 0);
    EXPECT_LT(qp::u16cmp(u"a", u"b"), 0);
    char16_t buf[4];
    // As with lstrcpynA, the count includes the terminator, so 4 leaves room for three characters.
    qp::u16cpyn(buf, u"abcdef", 4);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(qp::u16len(u"abc"), 3u);
}

TEST(Heap, ZeroFillLocksAndCounters) {
    // Later checks compare with this starting point, because blocks from elsewhere may already be
    // live.
    qp::HeapCounters before = qp::GetHeapCounters(qp::HeapKind::Global);
    auto* block = static_cast<unsigned char*>(qp::GlobalAlloc(qp::GMEM_ZEROINIT, 300));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(block[i], 0);
    EXPECT_EQ(qp::GlobalSize(block), 300u);
    // The block may move, so the pointer is replaced by the result. With GMEM_ZEROINIT the added
    // bytes 300 to 599 are zero too.
    block = static_cast<unsigned char*>(qp::GlobalReAlloc(block, 600, qp::GMEM_ZEROINIT));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[599], 0);
    // The counter follows the requested size: after growing, the block counts for 600 bytes, not
    // for 300 plus 600.
    EXPECT_EQ(qp::GetHeapCounters(qp::HeapKind::Global).liveBytes, before.liveBytes + 600);
    // Null means success here; on failure GlobalFree returns the handle it was given.
    EXPECT_EQ(qp::GlobalFree(block), nullptr);
    EXPECT_EQ(qp::GetHeapCounters(qp::HeapKind::Global).liveBlocks, before.liveBlocks);

    qp::HGLOBAL moveable = qp::GlobalAlloc(qp::GHND, 16);
    // The handle and the locked address are the same value. Two locks need two unlocks: the first
    // returns TRUE because one lock remains, the second FALSE with ERROR_SUCCESS, which means
    // fully unlocked and not failed.
    EXPECT_EQ(qp::GlobalLock(moveable), moveable);
    EXPECT_EQ(qp::GlobalLock(moveable), moveable);
    EXPECT_TRUE(qp::GlobalUnlock(moveable));
    EXPECT_FALSE(qp::GlobalUnlock(moveable));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_SUCCESS);
    qp::GlobalFree(moveable);

    // A value that is no block is handed back with 6 and nothing is freed.
    int local = 0;
    EXPECT_EQ(qp::GlobalFree(&local), &local);
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_HANDLE);

    void* h = qp::HeapAlloc(qp::GetProcessHeap(), qp::HEAP_ZERO_MEMORY, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qp::HeapSize(qp::GetProcessHeap(), 0, h), 10u);
    EXPECT_TRUE(qp::HeapFree(qp::GetProcessHeap(), 0, h));
    void* l = qp::LocalAlloc(qp::LPTR, 4);
    EXPECT_EQ(qp::LocalFree(l), nullptr);
}

TEST(Heap, FailsTheNthAllocationOnRequest) {
    // One count runs across the Global, Local and Heap functions: a and b are the first two
    // allocations, c is the third and fails, and d succeeds again.
    qp::test::ScopedAllocationFailure third(3);
    void* a = qp::GlobalAlloc(qp::GPTR, 8);
    void* b = qp::LocalAlloc(qp::LPTR, 8);
    qp::SetLastError(0);
    void* c = qp::HeapAlloc(qp::GetProcessHeap(), 0, 8);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_NOT_ENOUGH_MEMORY);
    void* d = qp::GlobalAlloc(qp::GPTR, 8);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(d, nullptr);
    qp::GlobalFree(a);
    qp::LocalFree(b);
    qp::GlobalFree(d);
}

TEST(Messages, SystemTextsAndErrnoMapping) {
    char buf[256];
    // The returned length leaves out the terminator, and the text ends with a carriage return and
    // line feed that callers have to expect.
    qp::DWORD n =
        qp::FormatMessageA(qp::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 32, 0, buf, sizeof buf, nullptr);
    EXPECT_EQ(n, std::strlen(buf));
    EXPECT_NE(std::string(buf).find("being used by another process"), std::string::npos);
    EXPECT_EQ(std::string(buf).substr(n - 2), "\r\n");
    // A code without a text still gives a message that carries its number.
    qp::FormatMessageA(qp::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 54321, 0, buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "Unknown error 54321\r\n");
    // Five bytes cannot hold the text, so the call returns 0 and sets 122 instead of reporting a
    // shortened message.
    EXPECT_EQ(qp::FormatMessageA(qp::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, buf, 5, nullptr), 0u);
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INSUFFICIENT_BUFFER);

    char* allocated = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer, hence
    // the cast. The function stores its own block there, and the caller must release it with
    // LocalFree.
    n = qp::FormatMessageA(qp::FORMAT_MESSAGE_FROM_SYSTEM | qp::FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0,
                           reinterpret_cast<char*>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_STREQ(allocated, "Access is denied.\r\n");
    qp::LocalFree(allocated);

    struct Map {
        int error;
        bool folder;
        qp::DWORD code;
    };
    // EEXIST depends on the folder flag: 80 for a file, 183 for a folder. EACCES and EPERM both
    // map to 5, so the original errno cannot be recovered from the code.
    const Map maps[] = {{ENOENT, false, 2},   {EACCES, false, 5},        {EPERM, false, 5},
                        {EEXIST, false, 80},  {EEXIST, true, 183},       {ENOTEMPTY, false, 145},
                        {ENOSPC, false, 112}, {EBUSY, false, 32},        {EINVAL, false, 87},
                        {ENOMEM, false, 8},   {ENAMETOOLONG, false, 206}};
    for (const Map& m : maps)
        EXPECT_EQ(qp::Win32FromErrno(m.error, m.folder), m.code) << m.error;
}

TEST(LastError, OnePerThread) {
    // The new thread must start at 0 and not inherit this 122, and the 5 it sets must not reach
    // this thread. The join makes sure that the 5 was set before the last check.
    qp::SetLastError(122);
    std::thread other([] {
        EXPECT_EQ(qp::GetLastError(), 0u);
        qp::SetLastError(5);
    });
    other.join();
    EXPECT_EQ(qp::GetLastError(), 122u);
}

} // namespace
