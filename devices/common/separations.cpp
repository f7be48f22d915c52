// The separations collector; see separations.h.
#include "separations.h"

#include "packbits.h"
#include "pstext.h"
#include "qp/files.h"
#include "qp/runtime.h"

#include <algorithm>
#include <new>

namespace quintrel::device {

namespace {

// The index is the value of m_Cycle and also selects the entry of kSources, so the two tables must
// keep the same order. The names also become part of file and PostScript variable names.
constexpr const char* kPlaneColours[] = {"Black", "Cyan", "Magenta", "Yellow"};
constexpr int kPlanesPerPage = 4;
constexpr int kBlankPlanes = 3;
// Inverting against 255 turns full ink into gray 0 and bare paper, ink 0, into gray 255.
constexpr uint8_t kInkFull = 255;

// The colorimage sources of each plane: its stream in its own place, blanks in the others.
constexpr const char* kSources[] = {
    "EncBlankDummyX1 EncBlankDummyX2 EncBlankDummyX3 %s", // Black
    "%s EncBlankDummyX1 EncBlankDummyX2 EncBlankDummyX3", // Cyan
    "EncBlankDummyX1 %s EncBlankDummyX2 EncBlankDummyX3", // Magenta
    "EncBlankDummyX1 EncBlankDummyX2 %s EncBlankDummyX3", // Yellow
};

// Compares without regard to case. A null or unknown plate name gives the fallback, for which
// OpenPlane passes the plane it expects next.
int CycleOf(const char* plateName, int fallback) {
    for (int i = 0; i < kPlanesPerPage; ++i)
        if (plateName && qp::EqualNoCase(plateName, kPlaneColours[i]))
            return i;
    return fallback;
}

} // namespace

SeparationsCollector::SeparationsCollector(PlateServices& services, CompositeFile& file)
    : m_Services(services), m_File(file) {}

// File calls pass a backslash; PostScript text passes a slash, because a backslash starts an
// escape inside a PostScript string. Both forms name the same file as long as m_Page has not moved
// on.
std::string SeparationsCollector::DummyPath(int k, char separator) const {
    return Format("%s%cBLANKDUMY%d_%d_%d.img", kCompositeFolder, separator, m_File.JobNumber(), m_Page, k);
}

bool SeparationsCollector::OpenPlane(const RenderPageInfo& page, const RenderBandInfo& band) {
    // Comes first because the plate's file name and the choice to make a blank plane both depend
    // on it.
    m_Cycle = CycleOf(band.plateName, m_Cycle);
    if (!m_File.Create(false))
        return false;
    const char* colour = kPlaneColours[m_Cycle];
    // FinishPlane builds this name again with a slash, so both formats must agree and m_Planes
    // must not change in between. For job 7 with two planes already stored, a Magenta plate is
    // COMPOSITEPS\COMagenta7_2.img.
    m_PlatePath = Format("%s\\CO%s%d_%d.img", kCompositeFolder, colour, m_File.JobNumber(), m_Planes);
    m_Plate = CreateFresh(m_PlatePath);
    m_File.Track(m_PlatePath);
    if (!m_Plate)
        return false;
    // The page's first plane also makes the page's blank plane.
    m_BlankOpen = m_Cycle == 0 || !m_DummiesLive;
    // A page that does not begin with Black still gets its blanks, since m_DummiesLive went false
    // after the Yellow plane before it.
    if (m_BlankOpen) {
        m_BlankPath = Format("%s\\BLANK%d_%d.img", kCompositeFolder, m_File.JobNumber(), m_Page);
        m_Blank = CreateFresh(m_BlankPath);
        m_File.Track(m_BlankPath);
        if (!m_Blank)
            return false;
    }
    return true;
}

bool SeparationsCollector::AppendBand(const RenderPageInfo& page, const RenderBandInfo& band,
                                      bool allPlatesInBlack) {
    const std::size_t bytes =
        static_cast<std::size_t>(std::max(0, band.lineCount)) * static_cast<std::size_t>(page.bytesPerLine);
    try {
        // The zeros serve twice: as the band of the blank plane and as the plate's band when the
        // raster pointer is null.
        m_Band.assign(bytes, 0);
        m_Packed.resize(PackBitsMaxEncodedSize(bytes));
    } catch (const std::bad_alloc&) {
        m_Services.ErrorBox(m_File.Variant().memoryText, m_File.Variant().memoryCaption);
        return false;
    }
    // length goes in as the raw byte count and comes back as the packed count, which is what gets
    // written.
    auto pack = [&](std::FILE* file) {
        auto length = static_cast<int32_t>(bytes);
        const std::size_t capacity = m_Packed.size();
        return PackBitsEncode(m_Band.data(), m_Packed.data(), &length, &capacity) &&
               WriteAll(file, {m_Packed.data(), static_cast<std::size_t>(length)});
    };
    // Has to run before the raster is copied in, while m_Band is still all zeros, meaning no ink.
    // Growing band by band beside the plate, the blank unpacks to exactly as many bytes as the
    // plate, which colorimage needs from its sources.
    if (m_BlankOpen && !pack(m_Blank.get()))
        return false;
    if (band.raster)
        std::copy_n(static_cast<const uint8_t*>(band.raster), bytes, m_Band.begin());
    // In black, the plate is painted as one gray component, where 0 is full ink.
    if (allPlatesInBlack)
        for (uint8_t& b : m_Band)
            b = static_cast<uint8_t>(kInkFull - b);
    return pack(m_Plate.get());
}

bool SeparationsCollector::FinishPlane(const RenderPageInfo& page, bool allPlatesInBlack) {
    m_Plate.reset();
    if (m_BlankOpen) {
        // The blank file must be closed before it is copied, or bytes still in the stream's buffer
        // would be missing from the copies.
        m_Blank.reset();
        m_BlankOpen = false;
        // Three copies rather than one, because colorimage reads its four sources side by side and
        // each needs a file with its own read position.
        for (int k = 1; k <= kBlankPlanes; ++k) {
            const std::string dummy = DummyPath(k, '\\');
            m_File.Track(dummy);
            if (!qp::CopyFileA(m_BlankPath.c_str(), dummy.c_str(), 0))
                return false;
        }
        DeleteIfThere(m_BlankPath);
        m_DummiesLive = true;
    }
    const char* colour = kPlaneColours[m_Cycle];
    const std::string psName =
        Format("%s/CO%s%d_%d.img", kCompositeFolder, colour, m_File.JobNumber(), m_Planes);
    // The plane number keeps the PostScript names of different planes apart: Cyan as the second
    // plane uses EncCyan1 and CyanStream1.
    const std::string fileVariable = Format("Enc%s%d", colour, m_Planes);
    const std::string streamVariable = Format("%sStream%d", colour, m_Planes);
    std::string text;
    // Every plane opens the dummies anew, as the text of each plane closes them after its image.
    // The files themselves stay on disk until the Yellow plane's text deletes them.
    for (int k = 1; k <= kBlankPlanes; ++k)
        text += Format("\n(%s) (r) file /EncBlankDummy%d exch def\n", DummyPath(k, '/').c_str(), k);
    for (int k = 1; k <= kBlankPlanes; ++k)
        text += Format("\nEncBlankDummy%d /RunLengthDecode filter /EncBlankDummyX%d exch def\n", k, k);
    text += Format("\n(%s) (r) file /%s exch def\n", psName.c_str(), fileVariable.c_str());
    text +=
        Format("\n%s /RunLengthDecode filter /%s exch def\n", fileVariable.c_str(), streamVariable.c_str());
    const CompositeContext c = m_Services.Context();
    text += PageMatrixText(c.xResolution, c.yResolution, page.pageHeight);
    if (allPlatesInBlack) {
        // One gray component from a single source; the blank streams are opened and closed on this
        // path too but not read.
        text += Format("\n%d %d %d TWMatrix dup == %s false 1 colorimage\n", page.bytesPerLine,
                       page.pageHeight, 8, streamVariable.c_str());
    } else {
        // The operands "true 4" ask for one source per component in the order cyan, magenta,
        // yellow, black, although Black arrives first. A Magenta plane numbered 2 gives
        // "EncBlankDummyX1 MagentaStream2 EncBlankDummyX2 EncBlankDummyX3".
        const std::string sources = Format(kSources[m_Cycle], streamVariable.c_str());
        text += Format("\n%d %d %d TWMatrix dup == %s true 4 colorimage\n", page.bytesPerLine,
                       page.pageHeight, 8, sources.c_str());
    }
    // The plate file is removed by the PostScript itself once its image is painted, so printing
    // the page uses the file up.
    text += Format("\n%s closefile (%s) deletefile\n", fileVariable.c_str(), psName.c_str());
    text += "\nEncBlankDummy1 EncBlankDummy2 EncBlankDummy3 closefile closefile closefile\n";
    // After the page's last plane its blank planes go.
    if (m_Cycle == kPlanesPerPage - 1) {
        text += Format("\n(%s) (%s) (%s) deletefile deletefile deletefile\n", DummyPath(1, '/').c_str(),
                       DummyPath(2, '/').c_str(), DummyPath(3, '/').c_str());
        m_DummiesLive = false;
        ++m_Page;
    }
    text += "showpage\n";
    // Moves on only now, after all names of this plane are built. The cycle step below is a
    // forecast for bands without a usable plate name: after Yellow, (3 + 1) % 4 returns to Black.
    ++m_Planes;
    m_Cycle = (m_Cycle + 1) % kPlanesPerPage;
    return m_File.Write(text);
}

int32_t SeparationsCollector::CollectSeparationBand(const RenderPageInfo& page, const RenderBandInfo& band,
                                                    bool allPlatesInBlack) {
    if (band.firstLine == 0 && !OpenPlane(page, band))
        return 0;
    // A null m_Plate means that no plane is open, for example when the first band failed to create
    // its file.
    if (!m_Plate || !AppendBand(page, band, allPlatesInBlack))
        return 0;
    // With a page of 3300 lines in bands of 256, the last band starts at 3072 with 228 lines, and
    // 3072 + 228 reaches 3300.
    if (band.firstLine + band.lineCount >= page.pageHeight && !FinishPlane(page, allPlatesInBlack))
        return 0;
    return 1;
}

CompositeEnd SeparationsCollector::FinishSeparationJob(bool cancelled) {
    m_Plate.reset();
    m_Blank.reset();
    m_BlankOpen = false;
    // A job that stops before Yellow leaves its page's dummies without deletion lines, so they are
    // added here. This must come before Finish and before m_Page is reset, because DummyPath
    // builds the names from m_Page.
    if (m_DummiesLive && m_File.Open())
        m_File.Write(Format("\n(%s) (%s) (%s) deletefile deletefile deletefile\n", DummyPath(1, '/').c_str(),
                            DummyPath(2, '/').c_str(), DummyPath(3, '/').c_str()));
    // A job without a single stored plane is finished as if cancelled, since it has no page to
    // print.
    const CompositeEnd end = m_File.Finish(cancelled || m_Planes == 0, true);
    m_DummiesLive = false;
    m_Cycle = 0;
    m_Planes = 0;
    m_Page = 0;
    return end;
}

} // namespace quintrel::device
