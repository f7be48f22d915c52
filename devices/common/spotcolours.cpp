// The spot colour library; see spotcolours.h.
#include "spotcolours.h"

#include "pstext.h"
#include "qp/files.h"
#include "qp/runtime.h"

#include <algorithm>
#include <cmath>

namespace quintrel::device {

namespace {

// Holds a device's spot colours in one list, reads them from two text formats and answers colour
// queries. The first load puts the user file's entries before the additional ones, and since a
// lookup returns the first match, a user colour hides an additional one of the same name. Public
// methods take m_Lock and then call the helpers ending in Locked, which take no lock themselves
// and rely on the caller holding it. Additional entries are flagged so that saving leaves them out
// of the user file.
constexpr char kUserFile[] = "SPOTCOLOR.CFG";
constexpr char kAdditionalFile[] = "ADDLSPTCLR.CFG";
constexpr std::size_t kLineMax = 126;   // what one read of a text line takes
constexpr std::size_t kRecordMax = 127; // what is kept of a signed record
constexpr std::size_t kNameMax = 99;
constexpr uint8_t kSignedLengthMask = 0x5c;
constexpr uint8_t kSignedKeySeed = 0xa7;
constexpr float kLabWhite[3] = {95.0456f, 100.0f, 108.8754f};

struct TypeLetter {
    char letter;
    SpotType type;
};
constexpr TypeLetter kTypeLetters[] = {
    {'C', SpotType::Cmyk}, {'R', SpotType::Rgb}, {'L', SpotType::Lab}, {'X', SpotType::Xyz}};

// A type without a letter in the table is written as CMYK, matching how TypeOf reads an unknown
// letter.
char LetterOf(SpotType type) {
    for (const TypeLetter& t : kTypeLetters)
        if (t.type == type)
            return t.letter;
    return 'C';
}

// Any other letter reads as CMYK.
SpotType TypeOf(std::string_view field) {
    for (const TypeLetter& t : kTypeLetters)
        if (!field.empty() && field[0] == t.letter)
            return t.type;
    return SpotType::Cmyk;
}

// Fields at "|": runs of separators count as one and empty fields vanish.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == '|')
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != '|')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Lines as a bounded text read returns them: at most kLineMax characters each, the line end
// (LF or CR LF) taken off.
std::vector<std::string_view> TextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = 0;
        // A longer line is not dropped but split: 200 characters come back as one line of 126 and
        // one of 74, each parsed by itself.
        while (i + n < text.size() && n < kLineMax && text[i + n] != '\n')
            ++n;
        std::string_view line = text.substr(i, n);
        i += n;
        if (i < text.size() && text[i] == '\n')
            ++i;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        // Blank lines are kept here; the line parsers drop them for want of fields.
        lines.push_back(line);
    }
    return lines;
}

std::optional<SpotColorEntry> UserLine(std::string_view line) {
    const auto f = Fields(line);
    // Five fields are name, three values and type; six have a fourth value before the type. As
    // empty fields vanish, a line with a blank column has fewer fields and may be refused or read
    // as the shorter form.
    if (f.size() != 5 && f.size() != 6)
        return std::nullopt;
    SpotColorEntry e;
    e.name = std::string(f[0].substr(0, kNameMax));
    for (std::size_t i = 0; i < 3; ++i)
        e.values[i] = static_cast<float>(ParseFloat(f[i + 1]));
    e.values[3] = f.size() == 6 ? static_cast<float>(ParseFloat(f[4])) : 0.0f;
    e.type = TypeOf(f.back());
    return e;
}

// Stricter than UserLine: six fields are taken only when the last begins with C, while five may
// carry any type letter. Indexing the first character is sound because Fields returns no empty
// field.
std::optional<SpotColorEntry> AdditionalLine(std::string_view line) {
    const auto f = Fields(line);
    SpotColorEntry e;
    if (f.size() == 5) {
        e.type = TypeOf(f[4]);
    } else if (f.size() == 6 && f[5][0] == 'C') {
        e.type = SpotType::Cmyk;
        e.values[3] = static_cast<float>(ParseFloat(f[4]));
    } else {
        return std::nullopt;
    }
    e.name = std::string(f[0].substr(0, kNameMax));
    for (std::size_t i = 0; i < 3; ++i)
        e.values[i] = static_cast<float>(ParseFloat(f[i + 1]));
    e.additional = true;
    return e;
}

float Clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

} // namespace

// A name is stored as the first field of a text line, so a separator or line end inside it would
// break the line on the next load.
bool ValidSpotName(std::string_view name) {
    return !name.empty() && name.size() <= kNameMax && name.find_first_of("|\r\n") == std::string_view::npos;
}

// Takes sRGB components from 0 to 255, undoes the gamma curve and applies the matrix, giving XYZ
// on a scale where white has Y = 100. For 255, 255, 255 the result is about 95.05, 100, 108.9.
std::array<float, 3> RgbToXyz(float r, float g, float b) {
    auto linear = [](float c) {
        const double v = c / 255.0;
        return v > 0.03928 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
    };
    const double lr = linear(r), lg = linear(g), lb = linear(b);
    return {static_cast<float>((0.4124 * lr + 0.3576 * lg + 0.1805 * lb) * 100),
            static_cast<float>((0.2126 * lr + 0.7152 * lg + 0.0722 * lb) * 100),
            static_cast<float>((0.0193 * lr + 0.1192 * lg + 0.9505 * lb) * 100)};
}

// Y comes from L alone; X and Z then shift fy by a and b. For L = 50, a = b = 0: 50 / 116 +
// 0.137931 = 0.569, its cube is 0.184, so Y is about 18.4 and X about 0.184 * 95.0456 = 17.5.
std::array<float, 3> LabToXyz(float l, float a, float b) {
    constexpr double kOffset = 0.137931; // 16 / 116
    constexpr double kLinearSlope = 7.787;
    constexpr double kLinearLimit = 0.008856;
    double y = 0, fy = 0;
    // Dark colours use the straight part of the curve: L = 8 gives Y = 800 / 903.3, about 0.886.
    if (l > 8) {
        y = std::pow(l / 116.0 + kOffset, 3) * 100;
        fy = std::pow(y / 100, 0.333333);
    } else {
        y = 100 * l / 903.3;
        fy = kLinearSlope * y / 100 + kOffset;
    }
    auto component = [&](double f, double white) {
        const double cube = std::pow(f, 3);
        // The same split between cube and straight line, decided for X and Z separately, since a
        // and b can move either across the limit.
        return cube > kLinearLimit ? cube * white : (f - kOffset) * white / kLinearSlope;
    };
    return {static_cast<float>(component(fy + a / 500.0, kLabWhite[0])), static_cast<float>(y),
            static_cast<float>(component(fy - b / 200.0, kLabWhite[2]))};
}

std::optional<std::array<float, 3>> EntryXyz(const SpotColorEntry& e) {
    switch (e.type) {
    case SpotType::Rgb:
        return RgbToXyz(e.values[0], e.values[1], e.values[2]);
    case SpotType::Lab:
        return LabToXyz(e.values[0], e.values[1], e.values[2]);
    case SpotType::Xyz:
        return std::array<float, 3>{e.values[0], e.values[1], e.values[2]};
    case SpotType::Cmyk:
        break;
    }
    // CMYK has no conversion here, so callers must deal with it before asking for XYZ.
    return std::nullopt;
}

// Writes six fields whatever the type, which UserLine reads back: a CMYK colour Gold of 0, 20, 80,
// 5 becomes "Gold|0.000|20.000|80.000|5.000|C". Values keep three decimals.
std::string SpotColorLine(const SpotColorEntry& e) {
    return e.name + Format("|%03.03f|%03.03f|%03.03f|%03.03f|%c\r\n", e.values[0], e.values[1], e.values[2],
                           e.values[3], LetterOf(e.type));
}

std::string EncodeSignedSpotFile(const std::vector<std::string>& records) {
    std::string out(kSignedSpotSignature);
    uint8_t key = kSignedKeySeed;
    for (const std::string& record : records) {
        // The length is stored in one byte, so a record is cut at 255 bytes.
        const std::size_t n = std::min<std::size_t>(record.size(), 255);
        out += static_cast<char>(static_cast<uint8_t>(n) ^ kSignedLengthMask);
        for (std::size_t i = 0; i < n; ++i) {
            const auto stored = static_cast<uint8_t>(static_cast<uint8_t>(record[i]) ^ key);
            out += static_cast<char>(stored);
            // Each stored byte is the key for the next, and the chain runs on across records. With
            // seed 0xa7, "AB" is stored as 0xe6 (0x41 ^ 0xa7) and then 0xa4 (0x42 ^ 0xe6).
            key = stored;
        }
    }
    return out;
}

std::vector<std::string> DecodeSignedSpotFile(std::string_view file) {
    std::vector<std::string> records;
    if (!file.starts_with(kSignedSpotSignature))
        return records;
    std::size_t i = kSignedSpotSignature.size();
    uint8_t key = kSignedKeySeed;
    while (i < file.size()) {
        const std::size_t n = static_cast<uint8_t>(file[i++]) ^ kSignedLengthMask;
        // A zero length, or one that exceeds the bytes left, ends the reading; the records decoded
        // so far are kept.
        if (n == 0 || file.size() - i < n)
            break;
        std::string record;
        for (std::size_t k = 0; k < n; ++k) {
            const auto stored = static_cast<uint8_t>(file[i++]);
            // Bytes past the limit are dropped from the record but still read, because the key and
            // the position must advance over them.
            if (record.size() < kRecordMax)
                record += static_cast<char>(stored ^ key);
            key = stored;
        }
        records.push_back(std::move(record));
    }
    return records;
}

SpotColorLibrary::SpotColorLibrary(std::string deviceFolder) : m_Folder(std::move(deviceFolder)) {}

std::string SpotColorLibrary::FilePath() const {
    return m_Folder + "\\" + kUserFile;
}

void SpotColorLibrary::LoadLocked() {
    // The files are read once; m_Loaded is set even when neither exists, so a missing file is not
    // tried again.
    if (m_Loaded)
        return;
    m_Entries.clear();
    std::string text;
    if (qp::ReadWholeFile(FilePath(), text))
        for (std::string_view line : TextLines(text))
            if (auto e = UserLine(line))
                m_Entries.push_back(std::move(*e));
    std::string additional;
    // Opened by bare name, so it is looked for in the process's current folder, unlike the user
    // file in m_Folder.
    if (qp::ReadWholeFile(kAdditionalFile, additional)) {
        std::vector<std::string> records;
        // The signature decides the form; without it the content is taken as plain text lines.
        if (additional.starts_with(kSignedSpotSignature))
            records = DecodeSignedSpotFile(additional);
        else
            for (std::string_view line : TextLines(additional))
                records.emplace_back(line);
        for (const std::string& record : records)
            if (auto e = AdditionalLine(record))
                m_Entries.push_back(std::move(*e));
    }
    m_Loaded = true;
}

void SpotColorLibrary::SaveLocked() {
    std::string text;
    for (const SpotColorEntry& e : m_Entries)
        if (!e.additional)
            text += SpotColorLine(e);
    qp::WriteFileAtomic(FilePath(), text); // an unwritable file is not reported
}

const SpotColorEntry* SpotColorLibrary::FindLocked(std::string_view name) const {
    for (const SpotColorEntry& e : m_Entries)
        if (qp::EqualNoCase(e.name, name))
            return &e;
    return nullptr;
}

int SpotColorLibrary::LoadSpotColors() {
    std::lock_guard lock(m_Lock);
    LoadLocked();
    return static_cast<int>(m_Entries.size());
}

void SpotColorLibrary::SaveSpotColors() {
    std::lock_guard lock(m_Lock);
    SaveLocked();
}

std::optional<SpotColorEntry> SpotColorLibrary::FindSpotColor(std::string_view name, bool load) {
    std::lock_guard lock(m_Lock);
    if (load && m_Entries.empty())
        LoadLocked();
    // Returns a copy, since a pointer into the list could dangle once the lock is released.
    if (const SpotColorEntry* e = FindLocked(name))
        return *e;
    return std::nullopt;
}

// Changes the list in memory only and accepts a name that is already there; lookups go on finding
// the earlier entry.
bool SpotColorLibrary::AppendSpotColor(const SpotColorEntry& entry) {
    if (!ValidSpotName(entry.name))
        return false;
    std::lock_guard lock(m_Lock);
    LoadLocked(); // a later load would drop it
    m_Entries.push_back(entry);
    return true;
}

bool SpotColorLibrary::AddCustomColor(const SpotColorEntry& entry) {
    std::lock_guard lock(m_Lock);
    LoadLocked();
    const bool added = ValidSpotName(entry.name) && !FindLocked(entry.name);
    if (added)
        m_Entries.push_back(entry);
    // The file is written even when the entry was refused; the result tells only whether it was
    // added.
    SaveLocked();
    return added;
}

void SpotColorLibrary::FreeSpotColors() {
    std::lock_guard lock(m_Lock);
    m_Entries.clear();
}

std::vector<SpotColorEntry> SpotColorLibrary::Entries() {
    std::lock_guard lock(m_Lock);
    LoadLocked();
    return m_Entries;
}

void SpotColorLibrary::ReplaceAndSave(std::vector<SpotColorEntry> entries) {
    std::erase_if(entries, [](const SpotColorEntry& e) { return !ValidSpotName(e.name); });
    std::lock_guard lock(m_Lock);
    m_Entries = std::move(entries);
    // Marks the list as loaded, so that a later load does not replace it with the files' content.
    m_Loaded = true;
    SaveLocked();
}

// Answers "Active?" with a blank, and otherwise skips four numbers and looks up the rest as a
// colour name. Returns 1 with answer filled, or 0 with the name in unknown when the caller passed
// one.
int32_t SpotColorLibrary::SpotColorCommand(std::string_view args, std::string& answer, std::string* unknown) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto trim = [&](std::string_view s) {
        while (!s.empty() && blank(s.front()))
            s.remove_prefix(1);
        while (!s.empty() && (blank(s.back()) || s.back() == '\r' || s.back() == '\n'))
            s.remove_suffix(1);
        return s;
    };
    if (qp::EqualNoCase(trim(args), "Active?")) {
        answer = " ";
        return 1;
    }
    std::string_view rest = args;
    for (int i = 0; i < 4; ++i) { // four numbers that the answer does not use
        rest = trim(rest);
        std::size_t n = 0;
        while (n < rest.size() && !blank(rest[n]))
            ++n;
        rest.remove_prefix(n);
    }
    // All that is left is the name, so it may contain blanks: "0 0 0 1 Dark Red" asks for "Dark
    // Red".
    const std::string_view name = trim(rest);
    auto refuse = [&] {
        if (unknown)
            *unknown = std::string(name);
        return 0;
    };
    const auto entry = FindSpotColor(name);
    if (!entry)
        return refuse();
    // Uses the stored spelling, which may differ in case from the one asked for.
    const std::string psName = PsString(entry->name);
    if (entry->type == SpotType::Cmyk) {
        const auto& v = entry->values;
        // Stored percentages become fractions: 0, 20, 80, 5 are written as 0.000000 0.200000
        // 0.800000 0.050000.
        answer =
            Format("(CMYK) %f %f %f %f (%s)", v[0] / 100, v[1] / 100, v[2] / 100, v[3] / 100, psName.c_str());
        return 1;
    }
    const auto xyz = EntryXyz(*entry);
    if (!xyz)
        return refuse();
    // Scaled from 100 to 1 and clamped, so the Z of RGB white, about 108.9, is answered as 1.
    answer = Format("%f %f %f (%s)", Clamp01((*xyz)[0] / 100), Clamp01((*xyz)[1] / 100),
                    Clamp01((*xyz)[2] / 100), psName.c_str());
    return 1;
}

} // namespace quintrel::device
