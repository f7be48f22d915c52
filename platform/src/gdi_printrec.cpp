// Recording a printed document: every call as a line of job.rec (the DEVMODE decoded, its private
// area as hex, DIB calls with their rectangles, header and a checksum of the bits), and every
// page as page<n>.ppm. Pages are composed only while recording, so a printer DC that only passes
// its calls to a driver never holds a whole page.
#include "gdi_printrec.h"

#include "gdi_internal.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"
#include "qp/spool.h"

#include <cstring>
#include <system_error>

namespace qp {

namespace {

// FNV-1a, 32 bits: enough to tell two bitmaps apart in a log.
constexpr std::uint32_t kFnvBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

// Unsigned arithmetic wraps at 32 bits, as the hash expects. No bytes at all gives the basis
// itself.
std::uint32_t Checksum(const void* bits, std::size_t bytes) {
    std::uint32_t sum = kFnvBasis;
    const auto* p = static_cast<const BYTE*>(bits);
    for (std::size_t i = 0; i < bytes; ++i)
        sum = (sum ^ p[i]) * kFnvPrime;
    return sum;
}

// Takes exactly a 32-byte field by reference and stops at its first zero, or at 32 characters if
// there is none.
std::string FieldText(const BYTE (&field)[32]) {
    return std::string(reinterpret_cast<const char*>(field),
                       strnlen(reinterpret_cast<const char*>(field), 32));
}

std::string DevModeLines(std::span<const BYTE> bytes) {
    // The name and the four 16-bit fields after it, 40 bytes in all, are the least needed: dmSize,
    // which the private area below is found by, lies among them.
    if (bytes.size() < sizeof(DEVMODEA::dmDeviceName) + 8)
        return "DevMode none\n";
    DEVMODEA dm{};
    // A block shorter than the structure logs its missing fields as 0.
    std::memcpy(&dm, bytes.data(), std::min(bytes.size(), sizeof dm));
    std::string text =
        fmt("DevMode name=%s specVersion=0x%04x version=0x%04x size=%u extra=%u fields=0x%08x "
            "orientation=%d paper=%d length=%d width=%d scale=%d copies=%d source=%d "
            "quality=%d color=%d duplex=%d yres=%d tt=%d collate=%d ",
            FieldText(dm.dmDeviceName).c_str(), dm.dmSpecVersion, dm.dmDriverVersion, dm.dmSize,
            dm.dmDriverExtra, dm.dmFields, dm.dmOrientation, dm.dmPaperSize, dm.dmPaperLength,
            dm.dmPaperWidth, dm.dmScale, dm.dmCopies, dm.dmDefaultSource, dm.dmPrintQuality, dm.dmColor,
            dm.dmDuplex, dm.dmYResolution, dm.dmTTOption, dm.dmCollate);
    text += "form=" + FieldText(dm.dmFormName);
    text += fmt(" icm=%u intent=%u media=%u dither=%u\nPrivate=", dm.dmICMMethod, dm.dmICMIntent,
                dm.dmMediaType, dm.dmDitherType);
    // The private area starts at the block's own dmSize, not at sizeof(DEVMODEA). With dmSize 156
    // and 160 bytes in all, four bytes print as eight hex digits; with nothing after dmSize the
    // line is just "Private=".
    for (std::size_t i = dm.dmSize; i < bytes.size(); ++i)
        text += fmt("%02X", bytes[i]);
    return text + "\n";
}

} // namespace

namespace gdi::detail {

// Puts the header of the log together in memory. Nothing reaches the disk until the first EndPage
// or Finish, so a document aborted before its first page ends leaves no capture.
Recorder::Recorder(const print::DcInfo& dc, DWORD job, std::string_view document)
    : m_Folder(print::CaptureFolder(dc.printer, job)), m_PageWidth(dc.pageWidth),
      m_PageHeight(dc.pageHeight) {
    m_Log = "Document=" + std::string(document) + "\n";
    m_Log += fmt("Job=%u\n", job);
    m_Log += "Printer=" + std::string(dc.printer) + "\nDriver=" + std::string(dc.driver) + "\n";
    m_Log +=
        fmt("Resolution=%dx%d\nPage=%dx%d\n", dc.xResolution, dc.yResolution, dc.pageWidth, dc.pageHeight);
    m_Log += DevModeLines(dc.devMode);
    m_Log += "StartDoc\n";
}

void Recorder::Log(std::string_view call) {
    m_Log.append(call).append("\n");
}

void Recorder::StartPage() {
    // Raised first, so the log lines and the file name of a page carry the same number.
    ++m_Pages;
    m_Page = Surface(m_PageWidth, m_PageHeight);
    Log(fmt("StartPage %d", m_Pages));
}

// Needs an open page and non-null bits and header, which PrinterStretchDIBits checks before it
// calls.
void Recorder::Dib(const print::DibCall& call) {
    const auto& h = call.bmi->bmiHeader;
    const std::size_t bytes = DibBytes(h);
    // Logged before decoding, so a DIB that can't be turned into a surface still leaves its line
    // and checksum, though nothing on the page.
    Log(fmt("StretchDIBits dst=%d,%d,%d,%d src=%d,%d,%d,%d header=%u,%d,%d,%u,%u,%u,%u,%d,%d,%u,%u "
            "usage=%u rop=0x%08x bytes=%zu sum=0x%08x",
            call.dst.left, call.dst.top, call.dst.right, call.dst.bottom, call.src.left, call.src.top,
            call.src.right, call.src.bottom, h.biSize, h.biWidth, h.biHeight, h.biPlanes, h.biBitCount,
            h.biCompression, h.biSizeImage, h.biXPelsPerMeter, h.biYPelsPerMeter, h.biClrUsed,
            h.biClrImportant, call.usage, call.rop, bytes, Checksum(call.bits, bytes)));
    Surface image;
    if (!DibToSurface(call.bits, *call.bmi, image))
        return;
    // The source's top counts from the bottom of a bottom-up DIB.
    const LONG rows = call.src.bottom - call.src.top;
    // For a bottom-up DIB (positive biHeight) 100 rows high, source rows 10 to 30 are 20 rows
    // starting at 100 - 10 - 20 = 70 in the image. A top-down DIB uses its top as it is.
    const LONG top = h.biHeight > 0 ? image.Height() - call.src.top - rows : call.src.top;
    Blit(m_Page, call.dst, &image, {call.src.left, top, call.src.right, top + rows}, call.rop,
         RGB(255, 255, 255), RGB(0, 0, 0));
}

bool Recorder::EndPage() {
    Log(fmt("EndPage %d", m_Pages));
    std::error_code error;
    // The error is not looked at here: if the folder can't be made, writing the page fails and
    // that is what gets reported.
    std::filesystem::create_directories(m_Folder, error);
    const auto file = m_Folder / fmt("page%d.ppm", m_Pages);
    const bool written = WritePpm(m_Page, file.c_str());
    // Releases the pixels whether or not the write worked, so no page is held between EndPage and
    // the next StartPage.
    m_Page = Surface();
    // WritePpm gives just true or false, so the last error for the caller of EndPage is set here.
    if (!written)
        SetLastError(ERROR_GEN_FAILURE);
    return written;
}

// Closes the log, hands it out in `text` and writes it to job.rec, replacing one already there.
// `text` is filled even when the write fails; the result tells the caller which case it is.
bool Recorder::Finish(std::string& text) {
    Log("EndDoc");
    std::error_code error;
    // Needed again because a document without pages never went through EndPage.
    std::filesystem::create_directories(m_Folder, error);
    text = m_Log;
    return WriteHostFileAtomic(m_Folder / "job.rec", m_Log, AtomicWrite::Replace, AtomicSync::Volatile);
}

} // namespace gdi::detail

// Job 7 of a printer "Laser" goes to spool/capture/Laser/7 under the machine root. The printer
// name is used as a path component unchanged.
std::string print::CaptureFolder(std::string_view printer, DWORD job) {
    return (MachineRoot() / "spool" / "capture" / std::string(printer) / std::to_string(job)).string();
}

} // namespace qp
