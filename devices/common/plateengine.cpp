// The plate engine; see plateengine.h.
#include "plateengine.h"

#include "packbits.h"
#include "pstext.h"
#include "qp/runtime.h"

#include <algorithm>
#include <new>
#include <span>

namespace quintrel::device {

namespace {

constexpr std::size_t kPlateNameMax = 99;
constexpr std::size_t kCurrentNameMax = 255;
constexpr std::size_t kCustomColourMax = 99;
constexpr int32_t kStatusComposing = 6;
constexpr std::size_t kCompositePixelBytes = 4;
constexpr std::size_t kSpotPixelBytes = 3;
constexpr int kInkFull = 255;

struct ProcessPlate {
    const char* name;
    int channel; // byte of a composite pixel: Black 0, Yellow 1, Magenta 2, Cyan 3
};
constexpr ProcessPlate kProcessPlates[] = {{"Cyan", 3}, {"Magenta", 2}, {"Yellow", 1}, {"Black", 0}};

// 255 - (255 - old) x (1 - a x f), truncated toward zero, within 0..255.
uint8_t Blend(uint8_t old, double a, double f) {
    // Without ink below, full ink at factor 0.5 gives 127.5, stored as 127. A second such plate
    // gives 255 - 128 x 0.5 = 191, so stacked inks approach 255 and never pass it.
    const double v = kInkFull - (kInkFull - old) * (1.0 - a * f);
    return static_cast<uint8_t>(std::clamp(v, 0.0, double{kInkFull}));
}

// Blends an inked plate into pixels of factors.size() bytes, byte k with factor k; pixels
// without ink are left as they are.
void BlendPlate(std::span<const uint8_t> plate, uint8_t* pixels, std::span<const double> factors) {
    for (std::size_t i = 0; i < plate.size(); ++i) {
        // Skipping is only a shortcut, since a = 0 would give back the old byte. The caller must
        // supply plate.size() x factors.size() bytes of pixels: four per plate byte for the
        // composite, three for the spot layer.
        if (!plate[i])
            continue;
        const double a = plate[i] / double{kInkFull};
        for (std::size_t k = 0; k < factors.size(); ++k) {
            uint8_t& byte = pixels[i * factors.size() + k];
            byte = Blend(byte, a, factors[k]);
        }
    }
}

double Clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// Runs of separators count as one and no empty piece is returned, so leading blanks or double
// spaces between numbers do not shift the indexes CustomColor relies on. The pieces are views into
// text and must not outlive it.
std::vector<std::string_view> SplitAt(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && separators.find(text[i]) != std::string_view::npos)
            ++i;
        const std::size_t start = i;
        while (i < text.size() && separators.find(text[i]) == std::string_view::npos)
            ++i;
        if (i > start)
            pieces.push_back(text.substr(start, i - start));
    }
    return pieces;
}

} // namespace

// One plate of the open set. bandSizes and bandLines grow together, one entry per band fully
// written, and the sizes are what later cuts the file back into bands. A null file during
// collection means that further bands are dropped, while path stays for the deletion.
struct PlateEngine::Plate {
    std::string name;
    std::string path;
    bool spot = false;
    int channel = 0;
    FilePtr file;
    std::vector<int32_t> bandSizes;
    std::vector<int32_t> bandLines;
    std::optional<SpotColorEntry> colour;
};

PlateEngine::PlateEngine(PlateServices& services, SpotColorLibrary& spots, CompositeWriter& writer,
                         PlateLimits limits)
    : m_Services(services), m_Spots(spots), m_Writer(writer), m_Limits(limits) {}

// A set still open at this point is thrown away with its files, not composed.
PlateEngine::~PlateEngine() {
    DiscardSet();
}

void PlateEngine::Fail(std::string_view text) {
    m_Services.JobFailed(text);
}

void PlateEngine::StartJob() {
    DiscardSet();
    m_CurrentPlate = kNoSeparations;
    m_PlatesCompleted = 0;
    m_PageCount = -1;
    m_ComposedPages = 0;
    m_Refused = false;
}

// ---- comment events -----------------------------------------------------------------------

void PlateEngine::PlateColor(const char* name) {
    m_CurrentPlate = std::string(name ? name : "").substr(0, kCurrentNameMax);
    m_Services.Log(2, "PlateColor: " + m_CurrentPlate + "\r\n");
}

// m_Scanning stays set during the scan so that events raised from inside it are harmless: another
// "(atend)" does not start a nested scan, and an end of file with the page count still unknown
// does not finish the set.
void PlateEngine::TrailerScan() {
    m_Scanning = true;
    m_Services.ScanTrailer();
    m_TrailerScanned = true;
    m_Scanning = false;
}

void PlateEngine::Pages(const char* value) {
    const std::string_view text = value ? value : "";
    if (qp::EqualNoCase(text, "(atend)")) {
        if (!m_Scanning)
            TrailerScan();
        return;
    }
    // The largest count wins: after 8, a later 4 leaves 8. Any count of 0 or more also replaces
    // the initial -1, which EndOfFile takes as unknown.
    m_PageCount = std::max(m_PageCount, ParseInt(text));
}

void PlateEngine::CustomColor(const char* value) {
    const std::string_view text = value ? value : "";
    if (qp::EqualNoCase(text, "(atend)") || qp::EqualNoCase(text, "atend")) {
        if (!m_TrailerScanned && !m_Scanning)
            TrailerScan();
        return;
    }
    // "0 0.5 1 0 (Warm Red)" splits into the numbers and "Warm Red)", and ends as the values 0,
    // 50, 100, 0 under the name Warm Red. Fewer than four numbers or no name drops the comment
    // silently; numbers after the fourth are ignored.
    const auto pieces = SplitAt(text.substr(0, kCustomColourMax), "(");
    if (pieces.size() < 2)
        return;
    std::string_view name = pieces[1];
    name = name.substr(0, name.find(')'));
    const auto numbers = SplitAt(pieces[0], " \t");
    if (numbers.size() < 4)
        return;
    SpotColorEntry entry;
    entry.name = std::string(name.substr(0, kPlateNameMax));
    for (std::size_t i = 0; i < 4; ++i)
        entry.values[i] = static_cast<float>(std::clamp(ParseFloat(numbers[i]) * 100, 0.0, 100.0));
    if (!ValidSpotName(entry.name)) {
        m_Services.Log(1, "Spot color name refused: " + entry.name + "\r\n");
        return;
    }
    if (m_Spots.AddCustomColor(entry) && m_Limits.newCustomColourLog)
        m_Services.Log(1, Format(m_Limits.newCustomColourLog, entry.name.c_str()));
}

void PlateEngine::EndOfFile() {
    // With an unknown count the end of the file closes the set. With a known one it does so only
    // when exactly that many plates are complete, so after four plates of "%%Pages: 8" the set
    // stays open for more.
    if (m_PageCount == -1) {
        if (!m_Scanning)
            FinishPlateSet();
    } else if (m_PlatesCompleted == m_PageCount) {
        FinishPlateSet();
    }
}

// ---- collecting ---------------------------------------------------------------------------

bool PlateEngine::PlateSeen(const std::string& name) const {
    return std::any_of(m_Set.begin(), m_Set.end(),
                       [&](const auto& p) { return qp::EqualNoCase(p->name, name); });
}

void PlateEngine::OpenPlate(const RenderPageInfo& page) {
    // A refused plate is not added, so m_Set.back() is still the plate before it. m_Refused is
    // what keeps CollectPlateBand from appending the refused bands to that plate's file.
    m_Refused = m_Set.size() >= m_Limits.maxPlates;
    if (m_Refused) {
        Fail(Format("ERROR: more than %zu plates on one page; plate left out", m_Limits.maxPlates));
        return;
    }
    auto plate = std::make_unique<Plate>();
    plate->name = m_CurrentPlate.substr(0, kPlateNameMax);
    plate->path = Format("%s\\PLATE%zu_%d.tmp", kCompositeFolder, m_Set.size(), m_Writer.PageNumber());
    plate->colour = m_Spots.FindSpotColor(plate->name, m_Limits.findLoads);
    if (plate->colour && (plate->colour->additional || plate->colour->type != SpotType::Cmyk))
        m_SpotLayer = true;
    // The plate joins the set even if its file could not be created, because its name is still
    // needed to recognise the start of the next page.
    if (EnsureCompositeFolder())
        plate->file = CreateFresh(plate->path);
    m_Set.push_back(std::move(plate));
}

void PlateEngine::ClosePlate() {
    if (!m_Set.empty())
        m_Set.back()->file.reset();
}

int32_t PlateEngine::CollectPlateBand(const RenderPageInfo& page, const RenderBandInfo& band,
                                      bool cancelled) {
    if (cancelled) {
        ClosePlate();
        return 0;
    }
    if (band.firstLine == 0) {
        // After Cyan, Magenta, Yellow and Black, a second Cyan means a new page. The finished set
        // must be composed first, since the lines below delete its files and overwrite the page,
        // geometry and width it is composed with.
        if (!m_SetOpen || PlateSeen(m_CurrentPlate)) {
            if (m_SetOpen)
                ComposePlates();
            DiscardSet();
            m_SetOpen = true;
            // Every page brings its own geometry.
            m_LastPage = page;
            m_SetGeometry = m_Services.Context();
            m_Width = page.bytesPerLine;
            m_BandLines = page.bandBufferLines;
        }
        OpenPlate(page);
    }
    if (!m_Refused && !m_Set.empty() && m_Set.back()->file) {
        Plate& plate = *m_Set.back();
        // Dropping the file makes the remaining bands of this plate fall through, so the error is
        // reported once. The bands already stored are still composed.
        if (plate.bandSizes.size() >= m_Limits.maxBands) {
            Fail(Format("ERROR: more than %zu bands in plate %s", m_Limits.maxBands, plate.name.c_str()));
            plate.file.reset();
        } else {
            const std::size_t bytes = static_cast<std::size_t>(std::max(0, band.lineCount)) *
                                      static_cast<std::size_t>(page.bytesPerLine);
            // A band without raster data is a blank band: it keeps the line count right.
            std::vector<uint8_t> blank;
            const uint8_t* data = static_cast<const uint8_t*>(band.raster);
            if (!data) {
                blank.assign(bytes, 0);
                data = blank.data();
            }
            // Sized for the worst case, for example 1202 bytes for a band of 1000, so
            // incompressible data still fits.
            m_Packed.resize(PackBitsMaxEncodedSize(bytes));
            auto length = static_cast<int32_t>(bytes);
            const std::size_t capacity = m_Packed.size();
            PackBitsEncode(data, m_Packed.data(), &length, &capacity);
            if (WriteAll(plate.file.get(), {m_Packed.data(), static_cast<std::size_t>(length)})) {
                plate.bandSizes.push_back(length);
                plate.bandLines.push_back(band.lineCount);
            } else {
                plate.file.reset();
            }
        }
    }
    // The plate counts as completed even if it was refused or lost its file, which keeps the count
    // comparable with "%%Pages:".
    if (band.firstLine + band.lineCount >= page.pageHeight) {
        ClosePlate();
        ++m_PlatesCompleted;
    }
    return 1;
}

void PlateEngine::DiscardSet() {
    for (auto& plate : m_Set) {
        // The file is closed first because Windows does not delete a file that stdio still holds
        // open.
        plate->file.reset();
        DeleteIfThere(plate->path);
    }
    m_Set.clear();
    m_SpotLayer = false;
    m_Refused = false;
}

void PlateEngine::FinishPlateSet() {
    if (m_SetOpen)
        ComposePlates();
    DiscardSet();
    m_SetOpen = false;
}

// ---- composing ----------------------------------------------------------------------------

bool PlateEngine::Allocate(std::vector<uint8_t>& buffer, std::size_t size, const char* text) {
    try {
        buffer.assign(size, 0);
        return true;
    } catch (const std::bad_alloc&) {
        m_Services.ErrorBox(text, "Quintrel");
        Fail(text);
        return false;
    }
}

// Process names are matched before the spot colour is considered, ignoring case. A spot plate uses
// the colour found when it was opened, then a fresh lookup, then the user's answer, which is also
// saved to the library. On false the plate stays in the set without a colour, and composition
// skips its ink.
bool PlateEngine::Classify(Plate& plate) {
    for (const ProcessPlate& process : kProcessPlates) {
        if (qp::EqualNoCase(plate.name, process.name)) {
            plate.spot = false;
            plate.channel = process.channel;
            return true;
        }
    }
    plate.spot = true;
    if (!plate.colour)
        plate.colour = m_Spots.FindSpotColor(plate.name, m_Limits.findLoads);
    if (plate.colour)
        return true;
    const std::string question = WithText(m_Services.DeviceString(m_Limits.questionId), plate.name);
    if (m_Services.AskYesNo(question)) {
        if (auto entry = m_Services.DefineSpotColor(plate.name); entry && ValidSpotName(entry->name)) {
            entry->additional = false;
            m_Spots.AppendSpotColor(*entry);
            m_Spots.SaveSpotColors();
            plate.colour = *entry;
        }
    }
    if (!plate.colour) {
        Fail("ERROR: " + WithText("spot color %s not defined; its plate is left out", plate.name));
        return false;
    }
    if (plate.colour->type != SpotType::Cmyk)
        m_SpotLayer = true;
    return true;
}

bool PlateEngine::ComposePlates() {
    if (m_Set.empty() || !m_LastPage || m_Width <= 0)
        return false; // nothing was collected: an empty set is never composed
    const RenderPageInfo& setPage = *m_LastPage;
    // The buffers must hold the tallest band of any plate, not just the first one's.
    int lines = std::max(1, m_BandLines);
    for (const auto& plate : m_Set)
        for (int32_t n : plate->bandLines)
            lines = std::max(lines, n);
    const std::size_t w = static_cast<std::size_t>(m_Width);
    const std::size_t h = static_cast<std::size_t>(lines);
    std::vector<uint8_t> composite, plateBand, packed, spotLayer;
    if (!Allocate(composite, w * kCompositePixelBytes * h, "Out of Memory allocating working buffer") ||
        !Allocate(plateBand, w * h, "Out of Memory allocating working buffer 2") ||
        !Allocate(packed, PackBitsMaxEncodedSize(w * h), "Out of Memory allocating working buffer 3"))
        return false;

    m_Writer.SetPageGeometry(m_SetGeometry);
    RenderPageInfo page = setPage;
    page.colorOrganisation = 3;
    page.planeMode = 0;
    page.bytesPerLine = setPage.bytesPerLine * static_cast<int32_t>(kCompositePixelBytes);
    RenderBandInfo band{};
    band.raster = composite.data();

    m_Services.Status(kStatusComposing);
    m_Services.Progress(0);
    // Every file is reopened from its start before the first band is written, so a missing plate
    // stops the page while the writer has no band to abandon.
    for (auto& plate : m_Set) {
        plate->file.reset();
        plate->file = OpenForReading(plate->path);
        if (!plate->file) {
            Fail("ERROR: plate " + plate->name + " cannot be read back; the page is not composed");
            return false;
        }
    }
    for (auto& plate : m_Set)
        Classify(*plate); // a spot plate without a colour is left out
    // Allocated only after all plates are classified, because a colour defined during that step
    // can still raise m_SpotLayer.
    if (m_SpotLayer &&
        !Allocate(spotLayer, w * kSpotPixelBytes * h, "Out of Memory allocating working buffer 4"))
        return false;

    const int pageHeight = std::max(1, setPage.pageHeight);
    int done = 0;
    for (std::size_t u = 0; done < pageHeight; ++u) {
        const Plate& first = *m_Set.front();
        int bandLines = u < first.bandLines.size() ? first.bandLines[u] : lines;
        // The lower bound of 1 guarantees progress and the upper one keeps the band inside the
        // buffers and the page: 250 lines with 100-line bands run as 100, 100, 50.
        bandLines = std::clamp(bandLines, 1, std::min(lines, pageHeight - done));
        const std::size_t pixels = w * static_cast<std::size_t>(bandLines);
        std::fill(composite.begin(), composite.end(), uint8_t{0});
        std::fill(spotLayer.begin(), spotLayer.end(), uint8_t{0});
        for (auto& plate : m_Set) {
            if (u >= plate->bandSizes.size())
                continue;
            const auto size = static_cast<std::size_t>(plate->bandSizes[u]);
            // Files are read in sequence without seeking, so each recorded band has to be consumed
            // in turn. Earlier bands may already be with the writer, hence AbandonPage on failure.
            if (size > packed.size() || std::fread(packed.data(), 1, size, plate->file.get()) != size) {
                Fail("ERROR: plate " + plate->name + " cannot be read back; the page is not composed");
                m_Writer.AbandonPage();
                return false;
            }
            auto length = static_cast<int32_t>(size);
            PackBitsDecode(packed.data(), plateBand.data(), &length, plateBand.size());
            const std::size_t count = std::min(pixels, static_cast<std::size_t>(std::max(0, length)));
            if (!plate->spot) {
                for (std::size_t i = 0; i < count; ++i)
                    composite[i * kCompositePixelBytes + static_cast<std::size_t>(plate->channel)] |=
                        plateBand[i];
                continue;
            }
            if (!plate->colour)
                continue;
            const auto& v = plate->colour->values;
            // Values of 0, 50, 100, 0 percent become the factors 0, 1, 0.5, 0 in pixel byte order.
            if (plate->colour->type == SpotType::Cmyk) {
                // Factors for the pixel bytes Black, Yellow, Magenta, Cyan.
                const double f[4] = {Clamp01(v[3] / 100.0), Clamp01(v[2] / 100.0), Clamp01(v[1] / 100.0),
                                     Clamp01(v[0] / 100.0)};
                BlendPlate({plateBand.data(), count}, composite.data(), f);
            } else if (const auto xyz = EntryXyz(*plate->colour); xyz && !spotLayer.empty()) {
                // The layer stores absorption: an X of 40 gives the factor 0.6, while 100 or more
                // gives 0 and leaves the byte unchanged.
                const double t[3] = {Clamp01(1 - (*xyz)[0] / 100.0), Clamp01(1 - (*xyz)[1] / 100.0),
                                     Clamp01(1 - (*xyz)[2] / 100.0)};
                BlendPlate({plateBand.data(), count}, spotLayer.data(), t);
            }
        }
        band.firstLine = done;
        band.lineCount = bandLines;
        band.byteCount = static_cast<int32_t>(pixels * kCompositePixelBytes);
        band.lastBand = done + bandLines >= pageHeight ? 1 : 0;
        m_Writer.WriteCompositeBand(page, band, m_SpotLayer);
        if (!spotLayer.empty())
            m_Writer.SplitPlateBands(page, band, {spotLayer.data(), pixels * kSpotPixelBytes});
        // Called after every band, not once per page; band.lastBand marks the final one.
        m_Writer.EndCompositePage(page, band);
        done += bandLines;
        m_Services.Progress(static_cast<int32_t>(int64_t{done} * 100 / pageHeight));
    }
    ++m_ComposedPages;
    return true;
}

} // namespace quintrel::device
