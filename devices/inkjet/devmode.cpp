/*
 * Rewrites a printer's DEVMODE, held as raw bytes, so that the driver gets the job's media,
 * quality, colour and paper. ChooseDevModeLayout picks a layout from the Windows family, model row
 * and driver version, and SetUpDevMode then applies that layout's tables to the buffer. The size
 * checks come before the first write, so a refused DEVMODE keeps its bytes. Private bytes are
 * found from the buffer's own dmSize, while public fields sit at fixed offsets. Paper comes from
 * the printer's forms or from the paper table's codes, with a user-defined size when nothing
 * matches.
 */
#include "devmode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

namespace quintrel::inkjet {

namespace {

using namespace devmode;

// One constant for the driver's private area. The offset counts from dmSize, not from the start of
// the buffer: with dmSize 156, offset 500 is buffer byte 656.
struct ByteWrite {
    uint16_t offset; // private byte
    uint8_t value;
};

// Where a layout's further media bytes come from.
enum class MediaByte { QualBytes5, QualBytes6, QualBytes2At5, Value3Low };
struct MediaByteWrite {
    uint16_t offset;
    MediaByte source;
};

enum class PrintQuality { FromCommands, Fixed600 };
enum class PaperStep { Forms, CodesOnly };

// Holds what differs between the layouts, so SetUpDevMode is one sequence of steps for all of
// them. Of colour and mono, and of large and notLarge, one list each is written per call. Both
// lists of a pair name the same offsets, so a DEVMODE set up earlier for the other case is fully
// switched over.
struct LayoutWrites {
    std::span<const ByteWrite> fixed;
    PrintQuality printQuality;
    bool mediaType; // dmMediaType := DeviceSpecificValue2
    std::array<uint16_t, 3> qualityBytes;
    bool qualityFromBytes2; // QualBytes2 rather than QualBytes
    std::span<const MediaByteWrite> mediaBytes;
    std::span<const ByteWrite> colour;
    std::span<const ByteWrite> mono;
    bool dmColor; // dmColor 2 for colour, 1 for monochrome
    PaperStep paper;
    std::span<const ByteWrite> large;
    std::span<const ByteWrite> notLarge;
};

// Within a layout, no private offset is shared between the fixed, quality, media, colour and paper
// groups, so their order does not matter. A new entry must keep to that, or the later write wins.
constexpr std::array<ByteWrite, 8> kNtAFixed{
    {{500, 0}, {520, 3}, {528, 0}, {604, 0}, {636, 3}, {640, 0}, {1132, 3}, {1136, 1}}};
constexpr std::array<MediaByteWrite, 4> kNtAMedia{{{584, MediaByte::QualBytes5},
                                                   {1140, MediaByte::QualBytes5},
                                                   {585, MediaByte::QualBytes6},
                                                   {1141, MediaByte::QualBytes6}}};
// Offset 124 here is a private byte and has nothing to do with the public dmICMMethod, which also
// lies at 124 but from the start of the DEVMODE.
constexpr std::array<ByteWrite, 3> kNtAColour{{{124, 24}, {544, 2}, {600, 0}}};
constexpr std::array<ByteWrite, 3> kNtAMono{{{124, 8}, {544, 1}, {600, 1}}};
constexpr std::array<ByteWrite, 3> kNtALarge{{{900, 3}, {888, 1}, {828, 0}}};
constexpr std::array<ByteWrite, 3> kNtANotLarge{{{900, 3}, {888, 0}, {828, 1}}};

constexpr std::array<ByteWrite, 8> kNtBFixed{
    {{504, 0}, {524, 3}, {526, 2}, {532, 0}, {596, 0}, {624, 2}, {628, 3}, {632, 0}}};
constexpr std::array<MediaByteWrite, 2> kNtBMedia{
    {{576, MediaByte::QualBytes5}, {577, MediaByte::QualBytes6}}};
constexpr std::array<ByteWrite, 3> kNtBColour{{{124, 24}, {548, 2}, {592, 0}}};
constexpr std::array<ByteWrite, 3> kNtBMono{{{124, 8}, {548, 1}, {592, 1}}};
constexpr std::array<ByteWrite, 2> kNtBLarge{{{820, 0}, {880, 1}}};
constexpr std::array<ByteWrite, 2> kNtBNotLarge{{{820, 1}, {880, 0}}};

constexpr std::array<ByteWrite, 6> k9xAFixed{{{52, 3}, {53, 0}, {65, 0}, {66, 5}, {447, 1}, {448, 5}}};
constexpr std::array<ByteWrite, 5> k9xBFixed{{{52, 3}, {53, 0}, {65, 0}, {66, 5}, {68, 2}}};
constexpr std::array<MediaByteWrite, 1> k9xAMedia{{{48, MediaByte::QualBytes2At5}}};
constexpr std::array<MediaByteWrite, 1> k9xBMedia{{{48, MediaByte::Value3Low}}};
constexpr std::array<ByteWrite, 2> k9xColour{{{46, 0}, {47, 0}}};
constexpr std::array<ByteWrite, 2> k9xMono{{{46, 1}, {47, 1}}};
constexpr std::array<ByteWrite, 2> k9xALarge{{{488, 225}, {497, 50}}};
constexpr std::array<ByteWrite, 2> k9xANotLarge{{{488, 96}, {497, 0}}};
constexpr std::array<ByteWrite, 1> k9xBLarge{{{488, 225}}};
constexpr std::array<ByteWrite, 1> k9xBNotLarge{{{488, 96}}};

const LayoutWrites kNtA{
    kNtAFixed, PrintQuality::FromCommands, true,      {130, 504, 596}, false, kNtAMedia, kNtAColour, kNtAMono,
    false,     PaperStep::Forms,           kNtALarge, kNtANotLarge};
const LayoutWrites kNtB{
    kNtBFixed, PrintQuality::FromCommands, true,      {130, 508, 588}, false, kNtBMedia, kNtBColour, kNtBMono,
    false,     PaperStep::Forms,           kNtBLarge, kNtBNotLarge};
// The only layout with a fixed print quality, a dmColor write and paper chosen by code alone. Its
// private quality bytes still follow the job.
const LayoutWrites k9xA{
    k9xAFixed, PrintQuality::Fixed600, false,     {54, 57, 483}, true, k9xAMedia, k9xColour, k9xMono,
    true,      PaperStep::CodesOnly,   k9xALarge, k9xANotLarge};
const LayoutWrites k9xB{
    k9xBFixed, PrintQuality::FromCommands, false,     {54, 57, 483}, true, k9xBMedia, k9xColour, k9xMono,
    false,     PaperStep::Forms,           k9xBLarge, k9xBNotLarge};

const LayoutWrites* WritesOf(DevModeLayout layout) {
    switch (layout) {
    case DevModeLayout::NtA:
        return &kNtA;
    case DevModeLayout::NtB:
        return &kNtB;
    case DevModeLayout::Win9xA:
        return &k9xA;
    case DevModeLayout::Win9xB:
        return &k9xB;
    case DevModeLayout::None:
        break;
    }
    return nullptr;
}

// The Windows 9x driver is asked for 600 dpi whatever the quality.
constexpr int16_t kFixedPrintQuality = 600;
// Rows 11 and 12 ("13 x 19", "A3+") go to the 9x driver as this code, not their table codes.
constexpr int16_t kSuperBPaperCode9x = 275;
constexpr std::array<int, 2> kSuperBRows{11, 12};
constexpr int16_t kColourDmColor = 2;
constexpr int16_t kMonoDmColor = 1;
// The driver does no colour matching of its own: the pixels are already the printer's.
constexpr uint32_t kICMNone = 1;
// Points to tenths of a millimetre.
constexpr double kTenthsMmPerPoint = 254.0 / 72.0;
// The two fixed extras of the quality byte tables.
constexpr std::size_t kQualityExtra1 = 5;
constexpr std::size_t kQualityExtra2 = 6;

// A view of the buffer, which the caller owns. Fields are put together byte by byte, low byte
// first, so none needs to be aligned. No access is checked against the buffer's size: SetUpDevMode
// must have proved the lengths before it calls a setter.
class Bytes {
public:
    explicit Bytes(std::span<uint8_t> bytes) : m_Bytes(bytes) {}
    uint16_t Word(std::size_t at) const {
        return static_cast<uint16_t>(m_Bytes[at] | (m_Bytes[at + 1] << 8));
    }
    void SetWord(std::size_t at, int32_t value) {
        m_Bytes[at] = static_cast<uint8_t>(value);
        m_Bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    uint32_t DWord(std::size_t at) const { return Word(at) | (static_cast<uint32_t>(Word(at + 2)) << 16); }
    void SetDWord(std::size_t at, uint32_t value) {
        SetWord(at, static_cast<int32_t>(value & 0xFFFF));
        SetWord(at + 2, static_cast<int32_t>(value >> 16));
    }
    // Reads dmSize again for each write. That works because no step of SetUpDevMode changes
    // dmSize, and private bytes lie behind the public part.
    void SetPrivate(std::size_t n, uint8_t value) { m_Bytes[Word(kSize) + n] = value; }
    // Clears the whole 32-byte field first and copies at most 31 characters, so the name ends in a
    // zero byte and no tail of an older, longer name remains. A 40-character name keeps its first
    // 31.
    void SetFormName(std::string_view name) {
        uint8_t* field = m_Bytes.data() + kFormName;
        std::memset(field, 0, kFormNameChars);
        if (!name.empty())
            std::memcpy(field, name.data(), std::min(name.size(), kFormNameChars - 1));
    }

private:
    std::span<uint8_t> m_Bytes;
};

void Write(Bytes& dm, std::span<const ByteWrite> writes) {
    for (const ByteWrite& w : writes)
        dm.SetPrivate(w.offset, w.value);
}

uint8_t MediaByteValue(const MediaDefinition& media, MediaByte source) {
    switch (source) {
    case MediaByte::QualBytes5:
        return media.qualBytes[kQualityExtra1];
    case MediaByte::QualBytes6:
        return media.qualBytes[kQualityExtra2];
    case MediaByte::QualBytes2At5:
        return media.qualBytes2[kQualityExtra1];
    case MediaByte::Value3Low:
        return static_cast<uint8_t>(media.deviceSpecificValue3);
    }
    return 0;
}

// The code comes apart from the row because the 9x path replaces it for some rows. The dmFields
// bits are added with OR, so flags the driver had set for other fields survive.
void SetPaperRow(Bytes& dm, const PaperRecord& row, int16_t code) {
    dm.SetWord(kPaperSize, code);
    dm.SetWord(kPaperLength, row.paperLength);
    dm.SetWord(kPaperWidth, row.paperWidth);
    dm.SetDWord(kFields, dm.DWord(kFields) | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH);
}

// Fallback for a page that matches no form or table row. Points become tenths of a millimetre and
// the fraction is cut off: 100 points x 254 / 72 is 352.77 and gives 352. DM_FORMNAME is cleared
// and the name blanked so that no form left in the DEVMODE can compete with the explicit size.
void SetUserSize(Bytes& dm, const DevModeRequest& request) {
    dm.SetWord(kPaperLength, static_cast<int32_t>(request.pageHeight * kTenthsMmPerPoint));
    dm.SetWord(kPaperWidth, static_cast<int32_t>(request.pageWidth * kTenthsMmPerPoint));
    dm.SetWord(kPaperSize, DMPAPER_USER);
    dm.SetDWord(kFields, (dm.DWord(kFields) | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH) & ~DM_FORMNAME);
    dm.SetFormName({});
}

void PaperByForms(Bytes& dm, const DevModeRequest& request, std::span<const PrinterForm> forms) {
    const auto choice = ChoosePaperForm(forms, static_cast<int32_t>(request.pageWidth),
                                        static_cast<int32_t>(request.pageHeight));
    if (!choice) {
        SetUserSize(dm, request);
        return;
    }
    const PaperRecord& row = PaperTable()[static_cast<std::size_t>(choice->row)];
    SetPaperRow(dm, row, row.paperCode);
    dm.SetDWord(kFields, dm.DWord(kFields) | DM_FORMNAME);
    dm.SetFormName(choice->formName);
}

void PaperByCodes(Bytes& dm, const DevModeRequest& request) {
    const int row =
        MatchPaperSize(static_cast<int32_t>(request.pageWidth), static_cast<int32_t>(request.pageHeight));
    if (row == 0) {
        SetUserSize(dm, request);
        return;
    }
    const PaperRecord& paper = PaperTable()[static_cast<std::size_t>(row)];
    const bool superB = std::find(kSuperBRows.begin(), kSuperBRows.end(), row) != kSuperBRows.end();
    SetPaperRow(dm, paper, superB ? kSuperBPaperCode9x : paper.paperCode);
}

// Takes both lists of each pair, colour and mono, large and notLarge, so the needed area depends
// on the layout alone and not on the job. The highest offset is an index, hence the plus one:
// NtB's 880 needs 881 bytes.
std::size_t Extent(const LayoutWrites& layout) {
    std::size_t highest = 0;
    const auto take = [&highest](std::span<const ByteWrite> writes) {
        for (const ByteWrite& w : writes)
            highest = std::max<std::size_t>(highest, w.offset);
    };
    for (auto writes : {layout.fixed, layout.colour, layout.mono, layout.large, layout.notLarge})
        take(writes);
    for (uint16_t at : layout.qualityBytes)
        highest = std::max<std::size_t>(highest, at);
    for (const MediaByteWrite& w : layout.mediaBytes)
        highest = std::max<std::size_t>(highest, w.offset);
    return highest + 1;
}

} // namespace

DevModeLayout ChooseDevModeLayout(WindowsFamily family, int modelRow, uint16_t driverVersion) {
    struct Row {
        int model;
        DevModeLayout nt;
        DevModeLayout win9x;
    };
    // Rows 1 and 3 are absent: their drivers take their own DEVMODE unchanged.
    constexpr std::array<Row, 3> kLayouts{{
        {0, DevModeLayout::NtA, DevModeLayout::Win9xA},
        {2, DevModeLayout::NtB, DevModeLayout::Win9xB},
        {4, DevModeLayout::NtB, DevModeLayout::Win9xB},
    }};
    for (const Row& row : kLayouts) {
        if (row.model != modelRow)
            continue;
        if (family == WindowsFamily::Win9x)
            return row.win9x;
        // With model row 0, version 0x0804 gives NtB and 0x0803 gives NtA. Rows already on NtB
        // ignore the version, as does the 9x family above.
        return row.nt == DevModeLayout::NtA && driverVersion == kNtBDriverVersion ? DevModeLayout::NtB
                                                                                  : row.nt;
    }
    return DevModeLayout::None;
}

std::size_t DevModeLayoutExtent(DevModeLayout layout) {
    const LayoutWrites* writes = WritesOf(layout);
    return writes ? Extent(*writes) : 0;
}

DevModeResult SetUpDevMode(std::span<uint8_t> devMode, DevModeLayout layout, const MediaDefinition& media,
                           const DevModeRequest& request, std::span<const PrinterForm> forms) {
    const LayoutWrites* writes = WritesOf(layout);
    if (!writes)
        return DevModeResult::Unchanged;
    // dmSize and dmDriverExtra are read from the buffer itself, so it must be long enough to hold
    // them before they can be looked at.
    if (devMode.size() < kWrittenPublicEnd)
        return DevModeResult::TooShort;
    Bytes dm(devMode);
    const std::size_t publicSize = dm.Word(kSize);
    const std::size_t driverExtra = dm.Word(kDriverExtra);
    // Both sizes are the buffer's own claims, so they are tested against the layout and against
    // the real length. For NtA with dmSize 156 that means a dmDriverExtra of at least 1142 and a
    // buffer of at least 1298 bytes.
    if (publicSize < kWrittenPublicEnd || driverExtra < Extent(*writes) ||
        devMode.size() < publicSize + driverExtra)
        return DevModeResult::TooShort;

    // A job may store any quality index; the media's tables have five.
    const auto q = static_cast<std::size_t>(std::clamp<int32_t>(request.quality, 0, kQualityCommands - 1));
    Write(dm, writes->fixed);
    dm.SetWord(kPrintQuality, writes->printQuality == PrintQuality::Fixed600
                                  ? kFixedPrintQuality
                                  : media.qualCommands[q] & 0xFFFF);
    if (writes->mediaType)
        dm.SetDWord(kMediaType, static_cast<uint32_t>(media.deviceSpecificValue2));
    dm.SetDWord(kICMMethod, kICMNone);
    // The index stays within 0..4; entries 5 and 6 of the same tables are the extras that the
    // mediaBytes list fetches.
    const uint8_t qualityByte = writes->qualityFromBytes2 ? media.qualBytes2[q] : media.qualBytes[q];
    for (uint16_t at : writes->qualityBytes)
        dm.SetPrivate(at, qualityByte);
    for (const MediaByteWrite& w : writes->mediaBytes)
        dm.SetPrivate(w.offset, MediaByteValue(media, w.source));
    const bool colour = request.colourMode != 0;
    Write(dm, colour ? writes->colour : writes->mono);
    if (writes->dmColor)
        dm.SetWord(kColor, colour ? kColourDmColor : kMonoDmColor);
    if (writes->paper == PaperStep::Forms)
        PaperByForms(dm, request, forms);
    else
        PaperByCodes(dm, request);
    Write(dm, request.largePaper ? writes->large : writes->notLarge);
    return DevModeResult::Applied;
}

} // namespace quintrel::inkjet
