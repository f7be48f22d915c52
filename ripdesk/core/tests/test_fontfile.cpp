// Font files as the font manager reads them: the name a file declares (and the names refused
// because they would leave the fonts folder), and the installed form of PFB and PFA files,
// checked by decoding the hexadecimal lines back to the binary segments.
#include "fontfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace ripdesk;

namespace {

// A view of the string's bytes, not a copy. A temporary passed in here lasts until the end of the
// full expression, which is long enough for a call that takes the view directly.
std::span<const uint8_t> Span(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Builds one PFB segment: the marker 0x80, the type, the length as four bytes with the lowest
// first, then the data. A length of 40000 is 0x9C40 and is written as 40 9C 00 00.
std::string Segment(uint8_t type, const std::string& data) {
    const uint32_t n = uint32_t(data.size());
    std::string header = {char(0x80),          char(type),           char(n & 0xFF),
                          char(n >> 8 & 0xFF), char(n >> 16 & 0xFF), char(n >> 24)};
    return header + data;
}
// The end segment has a marker and a type but no length.
const std::string kEnd = {char(0x80), char(3)};

// Test data that shifts by one every 256 bytes: byte 0 is 0 and byte 256 is 1. A block that is
// lost, repeated or moved by 256 bytes therefore changes the result.
std::string Binary(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char((i * 7 + i / 256) & 0xFF);
    return s;
}

// The hexadecimal text back to bytes; fails the test on anything but lowercase digits.
std::string Unhex(const std::string& hex) {
    std::string out;
    EXPECT_EQ(hex.size() % 2, 0u);
    // The bound i + 1 keeps an odd last digit from being read as a pair; the check above has
    // reported it already.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        EXPECT_TRUE(std::string_view("0123456789abcdef").find(hex[i]) != std::string_view::npos) << i;
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The text after the last carriage return becomes an item too, even an empty one. A carriage
// return at the very end would thus show up as an empty last line.
std::vector<std::string> SplitCr(const std::string& s) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find('\r', from)) != std::string::npos; from = at + 1)
        lines.push_back(s.substr(from, at - from));
    lines.push_back(s.substr(from));
    return lines;
}

const std::string kHeader =
    "%!PS-AdobeFont-1.0: Test-Font 001.000\n/FontName /Test-Font def\ncurrentfile eexec\n";
const std::string kTrailer = "0000000000\ncleartomark\n";

} // namespace

TEST(FontFile, BinarySegmentBecomesLinesOf35BytesAndTheTextStaysAround) {
    const std::string binary = Binary(40000);
    InstalledForm form =
        InstalledFontBytes(Span(Segment(1, kHeader) + Segment(2, binary) + Segment(1, kTrailer) + kEnd));
    ASSERT_TRUE(form.ok()) << form.error;
    ASSERT_TRUE(form.bytes.starts_with(kHeader));
    ASSERT_TRUE(form.bytes.ends_with(kTrailer));
    // Cuts out the converted part by the lengths of the two texts, which holds because the asserts
    // above found them at the start and the end.
    std::string hex = form.bytes.substr(kHeader.size(), form.bytes.size() - kHeader.size() - kTrailer.size());
    std::vector<std::string> lines = SplitCr(hex);
    // 40000 bytes at 35 a line fill 1142 lines and leave 30 bytes, which make the last line of 60
    // digits.
    ASSERT_EQ(lines.size(), 1143u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        ASSERT_EQ(lines[i].size(), 70u) << i;
    EXPECT_EQ(lines.back().size(), 60u); // no carriage return after the last, short line
    std::string joined;
    for (const std::string& line : lines)
        joined += line;
    EXPECT_EQ(Unhex(joined), binary);
}

TEST(FontFile, SegmentsLongerThan16BitsAreConvertedWhole) {
    // More than 65535 bytes, so a length cut to 16 bits would convert just 4465 of them.
    const std::string binary = Binary(70001);
    InstalledForm form = InstalledFontBytes(Span(Segment(2, binary) + kEnd));
    ASSERT_TRUE(form.ok()) << form.error;
    std::string joined;
    for (const std::string& line : SplitCr(form.bytes))
        joined += line;
    // Two digits for each byte and a carriage return after each full line: 140002 + 2000 = 142002.
    // The one byte left over gets no carriage return.
    EXPECT_EQ(form.bytes.size(), 2 * 70001u + 70001u / 35);
    EXPECT_EQ(Unhex(joined), binary);
}

TEST(FontFile, TheLineCountRunsOnAcrossSegments) {
    const std::string a = Binary(20), b = Binary(20);
    auto hex = [](const std::string& s) {
        std::string out;
        // The unsigned type matters: a negative char would be widened and printed with more than
        // two digits.
        for (unsigned char c : s) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    };
    InstalledForm form = InstalledFontBytes(Span(Segment(2, a) + Segment(1, "X") + Segment(2, b) + kEnd));
    ASSERT_TRUE(form.ok()) << form.error;
    // The first segment leaves the line at 20 bytes, so the second one breaks after 15 more. The
    // text between them neither counts towards the 35 nor starts a new line.
    EXPECT_EQ(form.bytes, hex(a) + "X" + hex(b.substr(0, 15)) + "\r" + hex(b.substr(15)));
}

TEST(FontFile, TextFontsAreCopiedAsTheyAre) {
    const std::string pfa = "%!PS-AdobeFont-1.0: A\r\n/FontName /A def\n" + Binary(300);
    // Begins with the PFB marker, but 4 is not a segment type, so the file counts as text and is
    // copied. After a valid first segment an unknown type is an error instead, as the next test
    // shows.
    const std::string notPfb = std::string{char(0x80), char(4)} + Binary(50); // no segment type
    for (const std::string& file : {pfa, notPfb, std::string()}) {
        InstalledForm form = InstalledFontBytes(Span(file));
        EXPECT_TRUE(form.ok());
        EXPECT_EQ(form.bytes, file);
    }
}

TEST(FontFile, MalformedPfbIsRefusedWhole) {
    const std::string good = Segment(1, kHeader);
    // The rows whose file starts with the good segment also show that text already converted is
    // dropped when a later segment fails. The length near 4 GB must be compared without overflow:
    // added to an offset in 32 bits, it would wrap round and seem to fit.
    struct Row {
        const char* name;
        std::string file;
        const char* why;
    } rows[] = {
        {"header cut short", good + std::string{char(0x80), char(2), char(5), char(0)},
         "truncated segment header"},
        {"first header cut short", std::string{char(0x80), char(1), char(5)}, "truncated segment header"},
        {"length past the end", good + Segment(2, Binary(10)).substr(0, 12), "runs past the end"},
        {"length near 4 GB",
         good + std::string{char(0x80), char(2), char(0xFF), char(0xFF), char(0xFF), char(0xFF)},
         "runs past the end"},
        {"no marker after a segment", good + "garbage", "no segment marker"},
        {"unknown segment type", good + Segment(7, "x") + kEnd, "unknown segment type 7"},
    };
    for (const Row& r : rows) {
        InstalledForm form = InstalledFontBytes(Span(r.file));
        EXPECT_FALSE(form.ok()) << r.name;
        EXPECT_NE(form.error.find(r.why), std::string::npos) << r.name << ": " << form.error;
        EXPECT_TRUE(form.bytes.empty()) << r.name;
    }
}

TEST(FontFile, FontNamesAreTakenOnlyAsPlainFileNames) {
    const std::string lead = "%!PS-AdobeFont-1.0\n"; // past the first 10 bytes
    // The rows fix the limits. A name may have up to 127 characters; 128 are refused, not
    // shortened. "/FontName" must be a whole word, so "/FontNameTable" is passed over and the
    // search goes on. Names with a backslash, a colon, an asterisk or a byte above 127 give no
    // name, nor do "." and "..".
    struct Row {
        std::string file;
        std::optional<std::string> name;
    } rows[] = {
        {lead + "/FontName /Times-Roman def", "Times-Roman"},
        {lead + "/FontName/ZapfDingbats-Reverse def", "ZapfDingbats-Reverse"},
        {lead + "/FontName /Foo\ndef /Bar", "Foo"}, // a line end ends it
        {lead + "/FontName /Foo(x)", "Foo"},
        {lead + "/FontNameTable /X def /FontName /Real def", "Real"},
        {lead + "/FontName " + std::string(127, 'n') + " def", std::nullopt}, // no literal name
        {lead + "/FontName /" + std::string(127, 'n') + " def", std::string(127, 'n')},
        {lead + "/FontName /" + std::string(128, 'n') + " def", std::nullopt},
        {lead + "dup/FontName exch def", std::nullopt},
        {lead + "/FontName /..\\..\\RipDesk.INI def", std::nullopt},
        {lead + "/FontName /.. def", std::nullopt},
        {lead + "/FontName /. def", std::nullopt},
        {lead + "/FontName /C:evil def", std::nullopt},
        {lead + "/FontName /a*b def", std::nullopt},
        {lead + "/FontName /caf\xE9 def", std::nullopt},
        {lead + "/FontName / def", std::nullopt},
        {lead + "/FontName /", std::nullopt},
        {"/FontName /Early def", std::nullopt}, // inside the first 10 bytes
        {lead + std::string(kFontNameScan, ' ') + "/FontName /Late def", std::nullopt},
        {lead + "no name at all", std::nullopt},
    };
    // The text shown on failure starts after the lead of 19 characters. substr throws when it
    // starts past the end, so a new row needs at least that many.
    for (const Row& r : rows)
        EXPECT_EQ(ReadFontName(Span(r.file)), r.name) << r.file.substr(lead.size(), 60);
}
