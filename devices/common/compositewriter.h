// The composite job: one PostScript file with plane image files that paints the pages a Make
// Composite or Make Separations pass produced, queued at the head of the console's queue when
// the pass ends.
//
// CompositeFile is the PostScript file of one job. Its name carries a job number that no file in
// COMPOSITEPS holds yet, so a job never reuses a file that a waiting composite job still needs,
// and the console's clean-up of a printed one never meets the next job's file. A cancelled or
// empty job removes what it wrote and queues nothing.
//
// CompositeWriter takes the plate engine's composite bands (4-byte pixels Black, Yellow,
// Magenta, Cyan, ink 0..255, and a 3-byte X, Y, Z absorption spot layer) and writes each plane
// PackBits-compressed to its own image file, band after band. Chunks concatenate into one
// RunLengthDecode stream because the encoder never writes the header 128. The page's PostScript
// is written at its first band; the files are read only when the composite job runs.
#pragma once

#include "jaws_api.h"
#include "platefiles.h"
#include "plateservices.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quintrel::device {

struct CompositeVariant {
    // PDF: the header holds only the title and page size, and every composite page opens the
    // command gate and sets the resolution itself.
    bool resolutionInEveryPage = false;
    const char* memoryText = "MEMORY ERROR... RESTART SYSTEM";
    const char* memoryCaption = "Quintrel";
    // The printer device renders the composite job through its band device: the header selects
    // it first.
    const char* outputDeviceLine = nullptr;
    // The colour space of the spot layer image, and the lines that choose the CMYK image's.
    const char* spotColourSpace = kSpotLayerColourSpace;
    const char* cmykColourSpace = kDefaultCmykLookup;
    // Written at the end of a job's file.
    const char* jobTrailer = "";
    // An image file that cannot be created is reported with this text (error code, file name).
    const char* openErrorFormat = nullptr;

    static constexpr const char* kSpotLayerColourSpace =
        "[ /CIEBasedABC << \n/RangeABC [0.0 1.0 0.0 1.0 0.0 1.0] \n/RangeLMN [0.0 1.0 0.0 1.0 0.0 1.0] "
        "\n/WhitePoint [1.0 1.0 1.0] \n >> ]setcolorspace \n";
    static constexpr const char* kDefaultCmykLookup =
        "{/DefaultCMYK /ColorSpace findresource} stopped \n{(%[DEFG Resource NOT Found]%) =} \n"
        "{(%[DEFG Resource Found]%) =\nsetcolorspace\t}ifelse\n";
};

enum class CompositeEnd { Queued, NothingWritten, Discarded, NotQueued };

class CompositeFile {
public:
    CompositeFile(PlateServices& services, const CompositeVariant& variant);
    ~CompositeFile();
    CompositeFile(const CompositeFile&) = delete;
    CompositeFile& operator=(const CompositeFile&) = delete;

    // At a pass's first page: creates the folder and the file with its header (once per job),
    // for the page geometry given, else the device's current one.
    bool Create(bool nesting, const std::optional<CompositeContext>& geometry = std::nullopt);
    bool Open() const { return m_File != nullptr; }
    bool Write(std::string_view text);
    int JobNumber() const { return m_Job; }
    const std::string& Path() const { return m_Path; }
    const CompositeVariant& Variant() const { return m_Variant; }
    // An image file of this job, removed again when the job is discarded.
    void Track(const std::string& windowsPath);
    // Job end: closes the file; queues it, or removes it with its image files when the job was
    // cancelled.
    CompositeEnd Finish(bool cancelled, bool separations);

private:
    void Discard();
    PlateServices& m_Services;
    const CompositeVariant m_Variant;
    FilePtr m_File;
    bool m_Created = false; // a file was made in this job
    int m_Job = -1;
    int m_NextJob = 0;
    std::string m_Path;
    std::vector<std::string> m_Images;
};

// The PostScript page-size line of a page, in points.
std::string PageSizeText(int width, int height);
// TWMatrix, the image matrix of composite and separation pages: the raster of `pageLines` lines
// with its lower-left corner at (windowLeft, windowBottom) points of the page.
std::string PageMatrixText(int xResolution, int yResolution, int pageLines, float windowLeft = 0,
                           float windowBottom = 0);

class CompositeWriter {
public:
    CompositeWriter(PlateServices& services, CompositeFile& file);

    // page: 4-byte pixels (bytes per line = 4 x pixels); band: its lines in band.raster.
    void WriteCompositeBand(const RenderPageInfo& page, const RenderBandInfo& band, bool spotLayer);
    bool SplitPlateBands(const RenderPageInfo& page, const RenderBandInfo& band,
                         std::span<uint8_t> spotLayer);
    void EndCompositePage(const RenderPageInfo& page, const RenderBandInfo& band);
    // The page counter that numbers temporary plate files and image files.
    int PageNumber() const { return m_PageNumber; }
    void AdvancePage() { ++m_PageNumber; }
    // Closes the image files of a page that did not end (a cancelled job).
    void AbandonPage();
    // The geometry of the page whose plates are composed next, as the device gave it when the
    // page's first plate began (the device has moved on to the next page by the time they are).
    void SetPageGeometry(const CompositeContext& geometry) { m_Geometry = geometry; }

private:
    bool StartPage(const RenderPageInfo& page, bool spotLayer);
    bool AppendPlane(std::size_t stream, std::span<const uint8_t> plane);
    std::string ImagePath(std::size_t stream, char separator) const;

    PlateServices& m_Services;
    CompositeFile& m_File;
    std::array<FilePtr, 7> m_Images;
    std::size_t m_Streams = 4;
    bool m_PageError = false;
    int m_PageNumber = 0;
    int m_LastWidth = 0, m_LastHeight = 0; // the page size the file last set
    std::optional<CompositeContext> m_Geometry;
    std::vector<uint8_t> m_Plane;
    std::vector<uint8_t> m_Packed;
};

} // namespace quintrel::device
