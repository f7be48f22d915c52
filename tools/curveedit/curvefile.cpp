/*
 * Moves calibration curves between text files and a curve control that is reached only through a
 * command callback. Loading finds each channel's handle block by its marker and sends the knots as
 * pairs of percent commands, stopping where the PostScript part begins. For saving, CollectHandles
 * and ReadSamples fetch knots and float samples, FormatCurveFile turns them into text and
 * SaveCurveFile writes it. The control remembers the selected curve and the pending input percent
 * between commands, so a curve must be selected before its knots or samples are touched.
 */
#include "curvefile.h"

#include "kurvatel_api.h"

#include "qp/files.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tonvex {
namespace {

// The index in the table is also the curve number in the control. Loading and saving share the
// markers, so a changed marker makes existing files lose that channel on load.
struct ChannelNames {
    const char* marker;
    const char* array;
};
constexpr ChannelNames kChannelNames[kChannels] = {
    {"%%CyanHandles", "/TWCyanCurve"},
    {"%%MagentaHandles", "/TWMagentaCurve"},
    {"%%YellowHandles", "/TWYellowCurve"},
    {"%%BlackHandles", "/TWBlackCurve"},
};
constexpr const char* kBeginPostScript = "%%BeginPostScript";
constexpr const char* kEndHandles = "%%EndHandles";
constexpr int kLineBuffer = 1024;     // lines are read 1023 characters at a time
constexpr std::size_t kShortLine = 2; // a line of this many characters (with its break) holds no knot
constexpr int kFirstValueLine = 10;   // values on the array's first line; 11 on each further one
constexpr int kValuesPerLine = 11;

// unique_ptr skips the deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The input percent must go first: the control holds it until the output percent arrives and
// completes the knot.
void SetKnot(const CurveChannel& control, int in, int out) {
    control(kSetInputPercent, in);
    control(kSetOutputPercent, out);
}

// The number at the start of a piece (the line break after it is ignored); false when the
// piece does not start with one.
bool LeadingNumber(std::string_view piece, int& out) {
    // from_chars stops at the first character that is no digit, so "70\n" gives 70. It does not
    // skip leading white space, and a number too big for an int is refused.
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out);
    return ec == std::errc() && end != piece.data();
}

// "in out": exactly two pieces between blanks and tabs, each a percent.
bool ParseKnotLine(std::string_view line, int& in, int& out) {
    // "50 70\n" splits into "50" and "70\n" and is accepted. The line break is no separator, so a
    // blank before it makes a third piece and the line is refused. The outputs may have been
    // written even when the answer is false.
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        // With no further blank the search gives npos, the largest size, and min cuts it back to
        // the end of the line.
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        pieces.push_back(line.substr(start, end - start));
        at = end;
    }
    return pieces.size() == 2 && LeadingNumber(pieces[0], in) && LeadingNumber(pieces[1], out) && in >= 0 &&
           in <= 100 && out >= 0 && out <= 100;
}

// Pads on the left to six characters, so 0.5 becomes " 0.500". to_chars ignores the locale, which
// keeps the decimal point a dot as PostScript needs.
void AppendFixed3(std::string& out, float v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    const std::size_t n = ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0;
    constexpr std::size_t kWidth = 6;
    if (n < kWidth)
        out.append(kWidth - n, ' ');
    out.append(buf, n);
}

} // namespace

// Only percents 0 and 100 are sent, so this does not clear knots between them. Curve 0 is left
// selected.
void ResetEndKnots(const CurveChannel& control) {
    for (int c = 0; c < kChannels; ++c) {
        control(kSelectCurve, c);
        SetKnot(control, 0, 0);
        SetKnot(control, 100, 100);
    }
    control(kSelectCurve, 0);
}

// Knots reach the control as their lines are read, and no reset is sent first, so a caller who
// wants only the file's knots must clear the curves beforehand. Nothing means that the control was
// not touched; Malformed means that knots before the bad line were already sent.
LoadResult LoadCurveFile(const std::string& windowsPath, const CurveChannel& control, bool backup) {
    if (windowsPath.empty())
        return LoadResult::Nothing;
    std::unique_ptr<std::FILE, FileCloser> file(qp::fopen(windowsPath.c_str(), "r"));
    if (!file)
        return LoadResult::Nothing;
    char line[kLineBuffer];
    bool reading = true;
    while (reading && std::fgets(line, sizeof line, file.get())) {
        if (std::strstr(line, kBeginPostScript))
            break;
        int channel = -1;
        for (int c = 0; c < kChannels && channel < 0; ++c)
            if (std::strstr(line, kChannelNames[c].marker))
                channel = c;
        if (channel < 0)
            continue;
        control(kSelectCurve, channel);
        while (std::fgets(line, sizeof line, file.get())) {
            if (std::strstr(line, kEndHandles))
                break;
            const std::string_view text(line);
            if (text.size() <= kShortLine)
                continue;
            int in = 0, out = 0;
            if (!ParseKnotLine(text, in, out)) {
                file.reset();
                ResetEndKnots(control);
                return LoadResult::Malformed;
            }
            SetKnot(control, in, out);
        }
        // A block may also end with the file instead of its end marker. Its knots are kept and the
        // load still counts as Loaded.
        reading = !std::feof(file.get());
    }
    control(kSelectCurve, 0);
    // Taken only once the whole file is in; the earlier returns leave the previous backup alone.
    if (backup)
        control(kSaveBackup, 0);
    return LoadResult::Loaded;
}

// The control answers a knot once and then -1 for the same knot, so going up through the percents
// enters it at the first one that finds it. Channels run downwards so that curve 0 ends up
// selected.
HandleTable CollectHandles(const CurveChannel& control) {
    HandleTable table{};
    for (int c = kChannels - 1; c >= 0; --c) {
        control(kSelectCurve, c);
        for (int i = 0; i < kPercents; ++i) {
            const int out = control(kGetKnotOutputAtPercent, i);
            table[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = out;
            // Puts the knot at the whole percent that goes into the table. This changes the curve,
            // so call it before ReadSamples if samples and handles are to agree.
            if (out >= 0)
                SetKnot(control, i, out);
        }
    }
    return table;
}

CurveSamples ReadSamples(const CurveChannel& control) {
    CurveSamples samples{};
    for (int c = 0; c < kChannels; ++c) {
        control(kSelectCurve, c);
        for (int level = 0; level < kLevels; ++level) {
            // Answers are signed 16-bit halves of a float: 1.0 arrives as high 0x3F80 and low 0.
            // Without the unsigned cast a low half of 0x8000 would be sign-extended and overwrite
            // the high half in the OR.
            const auto low = static_cast<std::uint16_t>(control(kGetSampleLowWord, level));
            const auto high = static_cast<std::uint16_t>(control(kGetSampleHighWord, level));
            samples[static_cast<std::size_t>(c)][static_cast<std::size_t>(level)] =
                std::bit_cast<float>(static_cast<std::uint32_t>(high) << 16 | low);
        }
    }
    control(kSelectCurve, 0);
    return samples;
}

std::string FormatCurveFile(const HandleTable& handles, const CurveSamples& samples, std::string_view tail) {
    std::string out = "%%Tonvex 6.0 Calibration file\n"
                      "%%Norvale calibration curves for the Quintrel RIP\n"
                      "%%\n"
                      "\n"
                      "mark\n";
    for (int c = 0; c < kChannels; ++c) {
        out += kChannelNames[c].marker;
        out += '\n';
        for (int in = 100; in >= 0; --in) {
            const int v = handles[static_cast<std::size_t>(c)][static_cast<std::size_t>(in)];
            // -1 marks a percent without a knot; an output of 0 is a real knot and is written.
            if (v != -1)
                out += std::to_string(in) + ' ' + std::to_string(v) + '\n';
        }
        out += kEndHandles;
        out += "\n\n";
    }
    out += "cleartomark\n\n";
    out += kBeginPostScript;
    out += "\n\n\n";
    // Two dictionaries are opened here and not closed by this function, so tail has to bring the
    // matching ends.
    out += "userdict begin\n/TWCalibrationDict 16 dict def\nTWCalibrationDict begin\n\n";
    for (int c = 0; c < kChannels; ++c) {
        out += kChannelNames[c].array;
        out += " [\n";
        for (int level = 0; level < kLevels; ++level) {
            // Levels 0 to 9 fill the first line, then breaks come before levels 10, 21, 32 and so
            // on.
            if (level == kFirstValueLine ||
                (level > kFirstValueLine && (level - kFirstValueLine) % kValuesPerLine == 0))
                out += '\n';
            AppendFixed3(out, samples[static_cast<std::size_t>(c)][static_cast<std::size_t>(level)]);
            out += ' ';
        }
        out += "] def\n\n";
    }
    out += tail;
    return out;
}

bool SaveCurveFile(const std::string& windowsPath, std::string_view text) {
    // An empty path counts as a failed save and never reaches the write.
    return !windowsPath.empty() && qp::WriteFileAtomic(windowsPath, text);
}

} // namespace tonvex
