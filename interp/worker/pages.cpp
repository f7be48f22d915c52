// Band delivery and TIFF page files (see pages.h).
#include "pages.h"

#include "hostpaths.h"
#include "jaws_api.h"
#include "tiffout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace jaws::worker {
namespace {

constexpr int kRenderBytesPerPixel = 4; // the display device's CMYK 8-bit
constexpr float kPointsPerInch = 72;

// The page files of the private folder: r<seq>_<page>.<pgm|ppm|pam> raw pages to convert,
// t<seq>_<page>.tif Ghostscript's own TIFF pages to move.
constexpr char kRawMark = 'r';
constexpr char kTiffMark = 't';

} // namespace

// Only records the size. SetupRun derives the window, the band height and the render buffer from
// it once per run, so a new size takes effect on those with the next run.
int Pages::OnPresize(int width, int height) {
    m_DeviceWidth = width;
    m_DeviceHeight = height;
    return 0;
}

// The page number goes up after a failure too, so a page that could not be written leaves a gap
// and later pages keep their own numbers.
void Pages::PlaceTiff(const std::string& file, bool direct) {
    JobState& job = m_State.job;
    const OutputMode& mode = m_State.Mode();
    std::string target = HostPath(PageFileName(job.tiffName, job.tiffPage));
    TiffResult result;
    if (direct) {
        result = MoveTiff(file, target);
        if (result == TiffResult::BadInput)
            result = TiffResult::Ok; // nothing of Ghostscript's own file to report
    } else {
        TiffOptions o;
        o.lzw = mode.lzw;
        o.negative = mode.negative;
        o.mirror = mode.mirror;
        o.xResolution = m_State.page.xRes;
        o.yResolution = m_State.page.yRes;
        o.totalsize = mode.totalsize;
        result = WriteTiffFromRaw(file, target, o);
    }
    switch (result) {
    case TiffResult::Ok:
        break;
    // A full disk is reported through the call's result code, while the other failures only write
    // a message line.
    case TiffResult::DiskFull:
        m_State.callResult = JAWS_OUT_OF_DISK;
        break;
    case TiffResult::CannotCreate:
        m_Channel.Line("%%[ Error: ioerror; cannot create " + target + " ]%%");
        break;
    case TiffResult::BadInput:
        m_Channel.Line("%%[ Error: ioerror; page raster unreadable ]%%");
        break;
    }
    ++job.tiffPage;
}

void Pages::ConvertFiles() {
    std::error_code ec;
    struct PageFile {
        int seq, page;
        std::string path;
        bool direct;
    };
    std::vector<PageFile> files;
    for (auto& e : fs::directory_iterator(m_Temp, ec)) {
        std::string name = e.path().filename().string();
        int seq = 0, page = 0;
        // Both numbers must parse: "r2_10.ppm" gives seq 2 and page 10, while a name without them
        // is left in the folder.
        if (name.size() > 1 && (name[0] == kRawMark || name[0] == kTiffMark) &&
            std::sscanf(name.c_str() + 1, "%d_%d.", &seq, &page) == 2)
            files.push_back({seq, page, e.path().string(), name[0] == kTiffMark});
    }
    // Directory order is unspecified and text order would put page 10 before page 2, so the
    // numbers are compared. Job.tiffPage counts up in this order.
    std::sort(files.begin(), files.end(), [](const PageFile& a, const PageFile& b) {
        return a.seq != b.seq ? a.seq < b.seq : a.page < b.page;
    });
    for (const auto& f : files) {
        if (m_State.job.open) {
            if (!m_State.job.tiffNameSet)
                m_Channel.Line("%%[ Warning: no output file name; page dropped ]%%");
            else
                PlaceTiff(f.path, f.direct);
        }
        // Runs for dropped pages too, so that the next call does not pick them up again. A file
        // that has already been moved away is no error here.
        fs::remove(f.path, ec);
    }
}

void Pages::SetupRun() {
    const JobState& job = m_State.job;
    const OutputMode& mode = m_State.Mode();
    PageRun& r = m_State.job.run;
    r = PageRun{};
    r.active = true;
    r.pageHeight = m_DeviceHeight;
    RowLayout& l = r.layout;
    l.pageWidth = m_DeviceWidth;
    // A negative width means the full device width; zero is raised to one pixel.
    l.windowWidth = job.window.width >= 0 ? std::max(1, job.window.width) : m_DeviceWidth;
    r.windowHeight = std::max(1, m_DeviceHeight - std::max(0, job.window.marginLines));
    l.xShift = int(std::lround(job.window.xOffset * m_State.page.xRes / kPointsPerInch));
    int yShift = int(std::lround(job.window.yOffset * m_State.page.yRes / kPointsPerInch));
    // Page row = delivered row + rowShift. With a height of 1000, 100 margin lines and no y
    // offset, the window has 900 rows and row 0 shows page row 100, so the margin comes off the
    // top.
    r.rowShift = m_DeviceHeight - r.windowHeight + yShift;
    l.mirror = mode.mirror;
    l.negative = mode.negative;
    bool planar =
        mode.kind == Kind::BandSep || (mode.kind == Kind::Band && mode.model == 32 && job.queryAnswer != 0);
    if (planar) {
        l.plateBytes = mode.bits == 32 ? 4 : 1;
        if (mode.model == 8) {
            r.plates = {4};
            r.plateTable = 1;
            r.planeCount = 1;
            r.colorOrganisation = 0;
        } else {
            r.plates = {0, 1, 2, 3};
            r.plateTable = 0;
            r.planeCount = 4;
            r.colorOrganisation = 3;
        }
        r.planeMode = 2;
    } else {
        l.outBits = mode.model;
        // A negative plate marks composite output, which the test for direct rendering below
        // relies on.
        r.plates = {-1};
        r.planeCount = mode.model / 8;
        r.colorOrganisation = mode.model == 8 ? 0 : mode.model == 24 ? 4 : 3;
        r.planeMode = 0;
    }
    l.plate = r.plates[0];
    r.copiesLeft = job.copies;
    r.bytesPerLine = l.windowWidth * BytesPerPixel(l);
    // The band height is the smallest of what totalsize, the shared band and the window allow, but
    // at least one line. With 4000 bytes per line, a totalsize of 1000000 allows 250 lines, a
    // shared band of 800000 bytes 200, and a window of 900 rows leaves it at 200.
    long lines = mode.totalsize / std::max(1, r.bytesPerLine);
    lines = std::min<long>(lines, long(m_Band.size() / size_t(std::max(1, r.bytesPerLine))));
    r.bandLines = int(std::max<long>(1, std::min<long>(r.windowHeight, lines)));
    // Rendering straight into the shared band needs rows that are already identical to the
    // delivered ones: composite 32-bit, with no mirroring, negation, shift or cropping.
    r.direct = r.plates.size() == 1 && r.plates[0] < 0 && l.outBits == 32 && !l.mirror && !l.negative &&
               l.xShift == 0 && l.windowWidth == m_DeviceWidth && r.rowShift == 0;
    if (!r.direct)
        m_Render.resize(size_t(m_DeviceWidth) * kRenderBytesPerPixel * size_t(r.bandLines));
}

// Converts the current band unless it was rendered in place, then passes its description to the
// host. It reads bandRow, bandLinesNow and the rendered row range, so it must run before
// AdvanceBand and before the next rectangle is chosen.
void Pages::DeliverBand(bool white) {
    PageRun& r = m_State.job.run;
    RowLayout& l = r.layout;
    l.plate = r.plates[r.plateIndex];
    const size_t renderRaster = size_t(m_DeviceWidth) * kRenderBytesPerPixel;
    for (int i = 0; i < r.bandLinesNow && !r.direct; ++i) {
        int pageRow = r.bandRow + i + r.rowShift;
        const uint8_t* src = nullptr;
        // Rows outside the rendered range keep a null source, which stands for a row without ink.
        // The render buffer starts at renderY0, not at the top of the page.
        if (!white && pageRow >= r.renderY0 && pageRow < r.renderY1) {
            size_t off = size_t(pageRow - r.renderY0) * renderRaster;
            if (off + renderRaster <= m_Render.size())
                src = m_Render.data() + off;
        }
        DeliverRow(src, m_Band.data() + size_t(i) * size_t(r.bytesPerLine), l);
    }
    wire::BandMsg b{};
    b.colorOrganisation = r.colorOrganisation;
    b.planeMode = r.planeMode;
    b.pixelsPerLine = l.windowWidth;
    b.pageHeight = r.windowHeight;
    b.bytesPerLine = r.bytesPerLine;
    b.bandBufferLines = r.bandLines;
    b.planeCount = r.planeCount;
    // The host gets the position in the plate list, not the plate number: plate 4 on its own is
    // sent as index 0 with plateTable 1.
    b.plateIndex = r.planeMode == 2 ? int(r.plateIndex) : -1;
    b.plateTable = r.plateTable;
    b.firstLine = r.bandRow;
    b.lineCount = r.bandLinesNow;
    b.lastBand = r.plateIndex + 1 == r.plates.size() && r.bandRow + r.bandLinesNow >= r.windowHeight;
    // (each copy of a page ends with its own last band)
    m_Channel.CallRecord(wire::Op::Band, b);
}

void Pages::AdvanceBand() {
    PageRun& r = m_State.job.run;
    r.nextRow += r.bandLinesNow;
    if (r.nextRow >= r.windowHeight) {
        r.nextRow = 0;
        ++r.plateIndex;
        // The copy count drops only after the last plate. With 2 copies the first pass leaves 1
        // and restarts at plate 0; the second leaves 0, and plateIndex stays past the end, which
        // OnRectangle takes as the end of the page.
        if (r.plateIndex >= r.plates.size() && --r.copiesLeft > 0)
            r.plateIndex = 0; // NumCopies: the whole page sequence once more
    }
}

// Each call first delivers the band rendered since the previous call, then hands out the next
// rectangle. A zero width and height tells Ghostscript that the page is finished, and a negative
// result aborts it.
int Pages::OnRectangle(void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x, int* y, int* w,
                       int* h) {
    PageRun& r = m_State.job.run;
    if (!m_State.job.open || m_DeviceWidth <= 0 || m_DeviceHeight <= 0) {
        *w = *h = 0; // outside jobs pages are discarded
        return 0;
    }
    if (m_Channel.Interrupted()) {
        r = PageRun{};
        return -1; // aborts the page: no further band of this job
    }
    if (!r.active)
        SetupRun();
    // The previous rectangle is now filled, so it has to leave the buffer before the same memory
    // is handed out again.
    if (r.outstanding) {
        r.outstanding = false;
        DeliverBand(false);
        AdvanceBand();
        // Checked again because an interruption may arrive during the delivery, and another band
        // would then be rendered for nothing.
        if (m_Channel.Interrupted()) {
            r = PageRun{};
            return -1;
        }
    }
    for (;;) {
        if (r.plateIndex >= r.plates.size()) {
            // Clearing the run makes the next call within a job start a new page through SetupRun.
            r = PageRun{};
            *w = *h = 0;
            return 0;
        }
        r.bandRow = r.nextRow;
        r.bandLinesNow = std::min(r.bandLines, r.windowHeight - r.nextRow);
        // The band is clipped to the page. With a rowShift of -50 and 200 lines, the first band
        // asks for page rows 0 to 149, and its first 50 delivered rows stay without ink.
        int y0 = std::max(0, r.bandRow + r.rowShift);
        int y1 = std::min(r.pageHeight, r.bandRow + r.bandLinesNow + r.rowShift);
        if (y0 >= y1) {
            DeliverBand(true); // a band wholly outside the page: no ink, nothing to render
            AdvanceBand();
            continue;
        }
        r.renderY0 = y0;
        r.renderY1 = y1;
        r.outstanding = true;
        *memory = r.direct ? m_Band.data() : m_Render.data();
        *ox = 0;
        *oy = y0;
        *raster = m_DeviceWidth * kRenderBytesPerPixel;
        *planeRaster = 0;
        *x = 0;
        *y = y0;
        *w = m_DeviceWidth;
        *h = y1 - y0;
        return 0;
    }
}

} // namespace jaws::worker
