// The composite job file and the composite writer; see compositewriter.h.
#include "compositewriter.h"

#include "devicecore.h"
#include "packbits.h"
#include "pstext.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace quintrel::device {

namespace {

// Ties together the three names of one plane: the stem of its image file, the PostScript variable
// for the opened file, and the literal name under which the decoding filter is defined. The last
// one carries its slash because it is written straight before exch def.
struct Stream {
    const char* stem;
    const char* fileVariable;
    const char* streamVariable;
};
// Planes in stream order: the four process planes, then the spot layer's X, Y and Z.
constexpr Stream kStreams[7] = {
    {"Cyan", "EncCStream", "/CStream"},   {"Magenta", "EncMStream", "/MStream"},
    {"Yellow", "EncYStream", "/YStream"}, {"Black", "EncKStream", "/KStream"},
    {"Red", "EncRStream", "/RStream"},    {"Green", "EncGStream", "/GStream"},
    {"Blue", "EncBStream", "/BStream"},
};
// The process planes must come first in kStreams: a page without a spot layer uses just the first
// four entries, and the spot planes are addressed as kProcessStreams + k.
constexpr std::size_t kProcessStreams = 4;
constexpr std::size_t kSpotStreams = 3;
// Byte of a composite pixel (Black, Yellow, Magenta, Cyan) that each process stream takes.
constexpr std::size_t kPixelByteOfStream[kProcessStreams] = {3, 2, 1, 0};
constexpr std::size_t kCompositePixelBytes = 4;

// Builds the text that precedes the first page. The resolution goes here only when the variant
// does not repeat it in every page; otherwise StartPage writes it.
std::string Header(const CompositeVariant& variant, const CompositeContext& c, bool nesting) {
    std::string text = "%!PS-Adobe-3.0\n%%Title: @PSComposite\n";
    if (variant.outputDeviceLine)
        text += variant.outputDeviceLine;
    if (!variant.resolutionInEveryPage) {
        if (nesting)
            text += c.nestingText;
        // When run, this reaches DeviceCore::ExternalCommand with the value 1 and opens the
        // command gate, so settings commands are obeyed even for a record without document
        // settings. It is written on both sides of the resolution change.
        const std::string gate =
            std::string("\r\n(") + kCommandGateToken + " 1) ExternalCommand {pop} if\r\n";
        text += gate;
        text += Format("\n<</HWResolution [%d %d]>> CHsetpagedevice\n", c.xResolution, c.yResolution);
        text += gate;
    }
    return text + PageSizeText(c.pageWidth, c.pageHeight);
}

} // namespace

std::string PageSizeText(int width, int height) {
    return Format("\n<</PageSize [%d %d]>> setpagedevice\n", width, height);
}

std::string PageMatrixText(int xResolution, int yResolution, int pageLines, float windowLeft,
                           float windowBottom) {
    // The image matrix maps the page in points onto the raster, top line first, whatever the
    // output device's own default matrix is.
    const double sx = std::max(1, xResolution) / 72.0, sy = std::max(1, yResolution) / 72.0;
    return Format("/TWMatrix [%g 0 0 %g %g %g] def\n", sx, -sy, 0.0 - windowLeft * sx,
                  pageLines + windowBottom * sy);
}

// ---- the composite file -------------------------------------------------------------------

CompositeFile::CompositeFile(PlateServices& services, const CompositeVariant& variant)
    : m_Services(services), m_Variant(variant) {}

CompositeFile::~CompositeFile() = default;

// Opens the job's file on the first page and returns true at once for later pages while it is
// open. m_Created records the attempt rather than its success, and only Finish clears it.
bool CompositeFile::Create(bool nesting, const std::optional<CompositeContext>& geometry) {
    if (m_File)
        return true;
    if (m_Created)
        return false; // the job's file failed once: its later pages are dropped too
    m_Created = true;
    if (!EnsureCompositeFolder())
        return false;
    int job = m_NextJob;
    // Numbers already taken on disk are skipped, so an existing file is not overwritten: if
    // PSComposite3.PS is there, the job becomes 4. The image names use the same number.
    while (Exists(Format("%s\\PSComposite%d.PS", kCompositeFolder, job)))
        ++job;
    m_Job = job;
    m_Path = Format("%s\\PSComposite%d.PS", kCompositeFolder, job);
    m_File = CreateFresh(m_Path);
    return m_File && Write(Header(m_Variant, geometry ? *geometry : m_Services.Context(), nesting));
}

bool CompositeFile::Write(std::string_view text) {
    return WriteText(m_File.get(), text);
}

// Remembers an image file so that Discard can delete it. StartPage also registers files it failed
// to open.
void CompositeFile::Track(const std::string& windowsPath) {
    m_Images.push_back(windowsPath);
}

void CompositeFile::Discard() {
    for (const std::string& image : m_Images)
        DeleteIfThere(image);
    if (!m_Path.empty())
        DeleteIfThere(m_Path);
}

// Ends the job and resets the object for the next one. The file is released before it is queued or
// deleted. A job that was cancelled, or whose file never opened, is discarded; one that was never
// started gives NothingWritten.
CompositeEnd CompositeFile::Finish(bool cancelled, bool separations) {
    const bool written = m_File != nullptr;
    if (written && !cancelled)
        Write(m_Variant.jobTrailer);
    m_File.reset();
    CompositeEnd end = CompositeEnd::NothingWritten;
    if (m_Created) {
        if (cancelled || !written) {
            Discard();
            end = CompositeEnd::Discarded;
        } else {
            end = m_Services.QueueComposite(m_Path, separations) ? CompositeEnd::Queued
                                                                 : CompositeEnd::NotQueued;
        }
        // Moves past this job's number even when its files were discarded, so the next job does
        // not take the same names again.
        m_NextJob = m_Job + 1;
    }
    m_Created = false;
    m_Images.clear();
    m_Path.clear();
    return end;
}

// ---- the composite writer -----------------------------------------------------------------

CompositeWriter::CompositeWriter(PlateServices& services, CompositeFile& file)
    : m_Services(services), m_File(file) {}

// Callers pass a backslash for opening the file here and a slash for the path inside the
// PostScript text, where a backslash in a string would start an escape.
std::string CompositeWriter::ImagePath(std::size_t stream, char separator) const {
    return Format("%s%c%s%d_%d.img", kCompositeFolder, separator, kStreams[stream].stem, m_File.JobNumber(),
                  m_PageNumber);
}

// Opens the page's image files and writes the complete PostScript for the page before any raster
// has arrived. That works because the text only names the images: later bands fill them, and the
// job is queued only in Finish.
bool CompositeWriter::StartPage(const RenderPageInfo& page, bool spotLayer) {
    m_Streams = spotLayer ? kProcessStreams + kSpotStreams : kProcessStreams;
    // Must be read before Create, which opens the file and would make every page look like a later
    // one.
    const bool freshFile = !m_File.Open();
    if (!m_File.Create(true, m_Geometry))
        return false;
    for (std::size_t i = 0; i < m_Streams; ++i) {
        const std::string path = ImagePath(i, '\\');
        m_Images[i] = CreateFresh(path);
        // Saved at once, since the calls that follow may overwrite errno before the message is
        // built.
        const int error = errno;
        m_File.Track(path);
        if (!m_Images[i]) {
            if (const char* format = m_File.Variant().openErrorFormat)
                m_Services.ErrorBox(Format(format, error, path.c_str()), m_File.Variant().memoryCaption);
            return false;
        }
    }
    const CompositeContext c = m_Geometry ? *m_Geometry : m_Services.Context();
    const int width = page.bytesPerLine / static_cast<int>(kCompositePixelBytes);
    // A raster that is the whole page tells the page's size itself; a printer's window of the
    // page does not, and the composite page must be the job's page for the printer to take the
    // same window of it again.
    const bool wholePage = c.windowLeft == 0 && c.windowBottom == 0;
    // For a whole page, 6600 lines at 600 dpi give 6600 * 72 / 600 = 792 points. The division
    // drops fractions, which is why the size comparison below tolerates a difference of one point.
    const int heightPoints = wholePage ? page.pageHeight * 72 / std::max(1, c.yResolution) : c.pageHeight;
    const int widthPoints = wholePage ? width * 72 / std::max(1, c.xResolution) : c.pageWidth;
    std::string text;
    if (m_File.Variant().resolutionInEveryPage) {
        const std::string gate =
            std::string("\r\n(") + kCommandGateToken + " 1) ExternalCommand {pop} if\r\n";
        text += gate + Format("\n<</HWResolution [%d %d]>> CHsetpagedevice\n", c.xResolution, c.yResolution) +
                gate;
    }
    // A page whose size differs from the one the file last set gets its own (a job of mixed sizes).
    if (freshFile) {
        // The header has just set this page size, so the comparison starts from it and a first
        // page of the same size adds no second PageSize.
        m_LastWidth = c.pageWidth;
        m_LastHeight = c.pageHeight;
    }
    // At 600 dpi a raster 5099 pixels wide gives 611 points; against 612 that is within the
    // tolerance and writes nothing, while 610 would set a new size.
    if (std::abs(widthPoints - m_LastWidth) > 1 || std::abs(heightPoints - m_LastHeight) > 1) {
        text += PageSizeText(widthPoints, heightPoints);
        m_LastWidth = widthPoints;
        m_LastHeight = heightPoints;
    }
    for (std::size_t i = 0; i < m_Streams; ++i)
        text += Format("\n(%s) (r) file /%s exch def\n", ImagePath(i, '/').c_str(), kStreams[i].fileVariable);
    for (std::size_t i = 0; i < m_Streams; ++i)
        text += Format("\n%s /RunLengthDecode filter %s exch def\n", kStreams[i].fileVariable,
                       kStreams[i].streamVariable);
    text += PageMatrixText(c.xResolution, c.yResolution, page.pageHeight, c.windowLeft, c.windowBottom);
    // The spot image is painted first so that the process image can go over it. Its Decode array
    // is reversed, so a zero byte means full red, green or blue, which leaves untouched spots
    // white.
    if (spotLayer) {
        text += m_File.Variant().spotColourSpace;
        text += Format("<< \n/ImageType 1 \n /Width %d \n /Height %d \n /ImageMatrix TWMatrix \n"
                       " /MultipleDataSources true \n /DataSource [ RStream GStream BStream ] \n"
                       " /BitsPerComponent 8 \n /Decode [1 0 1 0 1 0] \n /Interpolate false \n >> \nimage\n"
                       "0 0 translate\n",
                       width, page.pageHeight);
    }
    // MaskColor [0 0 0 0] leaves pixels without any process ink unpainted, so the spot layer
    // beneath stays visible there. The data sources must keep the order C, M, Y, K.
    text += "/DeviceCMYK setcolorspace \n";
    text += m_File.Variant().cmykColourSpace;
    text += Format("<< \n/ImageType 4 \n /MaskColor [0 0 0 0] \n /Width %d \n /Height %d \n"
                   " /ImageMatrix TWMatrix \n /MultipleDataSources true \n"
                   " /DataSource [ CStream MStream YStream KStream] \n /BitsPerComponent 8 \n"
                   " /Decode [0 1 0 1 0 1 0 1] \n /Interpolate false \n >> \nimage\n",
                   width, page.pageHeight);
    // The interpreter deletes each image once it has been painted, so a job that prints cleans up
    // after itself; Discard handles jobs that are dropped.
    for (std::size_t i = 0; i < m_Streams; ++i)
        text +=
            Format("\n%s closefile (%s) deletefile\n", kStreams[i].fileVariable, ImagePath(i, '/').c_str());
    text += "showpage\n";
    return m_File.Write(text);
}

// Compresses one band of one plane and appends it to that plane's image file. The length goes in
// as the raw byte count and comes back as the packed size, which is what gets written.
bool CompositeWriter::AppendPlane(std::size_t stream, std::span<const uint8_t> plane) {
    try {
        m_Packed.resize(PackBitsMaxEncodedSize(plane.size()));
    } catch (const std::bad_alloc&) {
        m_Services.ErrorBox(m_File.Variant().memoryText, m_File.Variant().memoryCaption);
        return false;
    }
    auto length = static_cast<int32_t>(plane.size());
    const std::size_t capacity = m_Packed.size();
    if (!PackBitsEncode(plane.data(), m_Packed.data(), &length, &capacity))
        return false;
    return WriteAll(m_Images[stream].get(), {m_Packed.data(), static_cast<std::size_t>(length)});
}

void CompositeWriter::WriteCompositeBand(const RenderPageInfo& page, const RenderBandInfo& band,
                                         bool spotLayer) {
    if (band.firstLine == 0) {
        AbandonPage();
        if (!StartPage(page, spotLayer))
            m_PageError = true;
    }
    if (m_PageError || !band.raster)
        return;
    // Four bytes make one pixel: 20400 bytes per line and 100 lines give 5100 * 100 = 510000
    // pixels, which is also the size of each separated plane.
    const std::size_t pixels = static_cast<std::size_t>(page.bytesPerLine) / kCompositePixelBytes *
                               static_cast<std::size_t>(band.lineCount);
    const auto* data = static_cast<const uint8_t*>(band.raster);
    try {
        m_Plane.resize(pixels);
    } catch (const std::bad_alloc&) {
        m_Services.ErrorBox(m_File.Variant().memoryText, m_File.Variant().memoryCaption);
        m_PageError = true;
        return;
    }
    for (std::size_t s = 0; s < kProcessStreams && !m_PageError; ++s) {
        for (std::size_t i = 0; i < pixels; ++i)
            m_Plane[i] = data[i * kCompositePixelBytes + kPixelByteOfStream[s]];
        m_PageError = !AppendPlane(s, m_Plane);
    }
}

// Appends the band's interleaved spot bytes as three planes. Call it after WriteCompositeBand for
// the same band, because StartPage opens the images and sets m_Streams. The layer must hold at
// least three bytes per pixel, and the page must have been started with a spot layer.
bool CompositeWriter::SplitPlateBands(const RenderPageInfo& page, const RenderBandInfo& band,
                                      std::span<uint8_t> spotLayer) {
    const std::size_t pixels = static_cast<std::size_t>(page.bytesPerLine) / kCompositePixelBytes *
                               static_cast<std::size_t>(band.lineCount);
    if (spotLayer.size() < pixels * kSpotStreams || m_Streams < kProcessStreams + kSpotStreams)
        return false;
    bool ok = !m_PageError;
    if (ok) {
        try {
            m_Plane.resize(pixels);
        } catch (const std::bad_alloc&) {
            m_Services.ErrorBox(m_File.Variant().memoryText, m_File.Variant().memoryCaption);
            return false;
        }
        for (std::size_t k = 0; k < kSpotStreams && ok; ++k) {
            for (std::size_t i = 0; i < pixels; ++i)
                m_Plane[i] = spotLayer[i * kSpotStreams + k];
            ok = AppendPlane(kProcessStreams + k, m_Plane);
        }
    }
    // Cleared even when the page has already failed, so that marks from this band do not show up
    // in the next one.
    std::fill(spotLayer.begin(), spotLayer.end(), uint8_t{0});
    if (!ok)
        m_PageError = true;
    return ok;
}

// Does nothing until the band that reaches the last line of the page. It must follow the writes
// for that band, since it closes the images. The page number advances for a failed page too, so
// image names are not reused, and the error is cleared so the next page can be tried.
void CompositeWriter::EndCompositePage(const RenderPageInfo& page, const RenderBandInfo& band) {
    if (band.firstLine + band.lineCount < page.pageHeight)
        return;
    AbandonPage();
    ++m_PageNumber;
    m_PageError = false;
}

// Only closes the images; the files stay on disk for the printed job or for Discard to delete.
void CompositeWriter::AbandonPage() {
    for (FilePtr& image : m_Images)
        image.reset();
}

} // namespace quintrel::device
