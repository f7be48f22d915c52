// The page-device requests: output device, flags, resolution, page start and end, nesting
// (see requests.h).
//
// The prologue intercepts the dialect's setpagedevice keys before Ghostscript sees them and
// asks here what they mean; the answer is PostScript that rewrites the request dictionary on
// the operand stack (removing the dialect's keys, adding the Ghostscript device and file).
// Page starts hold the AdjustPage conversation with the device: the query once per job and a
// record whenever size or resolution change.
#include "../wire_io.h"
#include "jaws_api.h"
#include "requests.h"
#include "text.h"
#include "tiffout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace jaws::worker {
namespace {

// pdfwrite's one resolution, for the whole life of the distill route. A PDF page has no
// device resolution: pdfwrite's is only the scale between its device space and the page.
// That scale is fixed when the page's content stream opens, and setpagedevice's erasepage
// after a colour-model change already opens it; a resolution change on that same page would
// scale the page's whole content by new/old. So the job resolution goes through AdjustRes
// and into the page records only. 720 dpi is Ghostscript's own pdfwrite default.
constexpr float kPdfResolution = 720;
constexpr char kPdfDevice[] = "pdfwrite";
constexpr char kDisplayDevice[] = "display";
constexpr float kPointsPerInch = 72;
constexpr int kMaxCopies = 999;
// The resolution from the default matrix carries rounding noise: kept to hundredths.
constexpr float kResolutionSteps = 100;
// The nesting request: sig pw ph mw mh m0 ... (words before the first matrix, and one cell).
constexpr size_t kNestingHead = 5;
// EndPage's reason when setpagedevice or a restore is about to install another page device.
constexpr int kDeviceChange = 2;

// NegativePrint and MirrorPrint need the raw route; without them Ghostscript writes the TIFF.
bool WantsDirectTiff(const OutputMode& mode) {
    return !mode.negative && !mode.mirror;
}
bool IsDirectTiff(const OutputMode& mode) {
    return mode.gsDevice.rfind("tiff", 0) == 0;
}
bool IsPdfwrite(const OutputMode& mode) {
    return mode.kind == Kind::Distill && mode.gsDevice == kPdfDevice;
}

std::string Resolution(float x, float y) {
    return "[" + Num(x) + " " + Num(y) + "]";
}

} // namespace

std::string Requests::DeviceCode(OutputMode& mode) {
    std::string device;
    std::string file;
    switch (mode.kind) {
    case Kind::Band:
    case Kind::BandSep:
        device = kDisplayDevice;
        break;
    case Kind::Distill:
        device = kPdfDevice;
        file = m_Scratch;
        break;
    case Kind::File:
        if (WantsDirectTiff(mode)) {
            // Ghostscript writes the TIFF file itself: one write per page, moved into place.
            device = TiffDeviceForBits(mode.model);
            file = m_Paths.temp + "/t" + std::to_string(++m_RawSeq) + "_%d.tif";
            break;
        }
        device = RawDeviceForBits(mode.model);
        file = m_Paths.temp + "/r" + std::to_string(++m_RawSeq) + "_%d." + RawSuffixForBits(mode.model);
        break;
    }
    if (device == mode.gsDevice)
        return "dup /OutputDevice undef null ";
    // pdfwrite's default matrix is kPdfResolution's, not the job's: a device after it takes the job's.
    const bool fromPdf = mode.gsDevice == kPdfDevice;
    mode.gsDevice = device;
    // The new device starts from its own defaults: the request keeps the current size and resolution.
    std::string code = "dup /OutputDevice undef ";
    if (IsDirectTiff(mode)) {
        // Strips as the raw path cuts them: from the band budget, at most kMaxStripBytes.
        code += std::string("dup /Compression ") + (mode.lzw ? "(lzw)" : "(none)") +
                " put dup /MaxStripSize " +
                std::to_string(std::clamp<long>(mode.totalsize, 1, kMaxStripBytes)) + " put ";
    }
    if (mode.kind == Kind::Distill)
        code += "dup /HWResolution " + Resolution(kPdfResolution, kPdfResolution) + " put ";
    else if (fromPdf)
        code += "dup /HWResolution known not { dup /HWResolution " + Resolution(mode.xRes, mode.yRes) +
                " put } if ";
    code += "dup /HWResolution known not { dup /HWResolution [ 72 0 matrix defaultmatrix dtransform "
            "pop abs 0 72 matrix defaultmatrix dtransform exch pop abs ] put } if "
            "dup /PageSize known not { dup /PageSize currentpagedevice /PageSize get put } if "
            "<< /OutputDevice /" +
            device;
    if (!file.empty())
        code += " /OutputFile " + PsString(file);
    return code + " >> ";
}

Answer Requests::OnOutputDevice(const std::string& text) {
    JobState& job = m_State.job;
    OutputMode& mode = m_State.Mode();
    OutputMode next = mode;
    ParsedDevice parsed = ParseOutputDevice(text, next);
    if (!parsed.ok)
        return {'0', {}};
    for (const auto& w : parsed.warnings)
        m_Channel.Line("%%[ Warning: " + w + " ]%%");
    if (!parsed.filename.empty()) {
        if (job.open && job.tiffNameSet && parsed.filename != job.tiffName) {
            m_Channel.Line("%%[ Warning: output file name already set for this job; " + parsed.filename +
                           " ignored ]%%");
        } else if (job.open) {
            job.tiffName = parsed.filename;
            job.tiffNameSet = true;
        }
    }
    // Each fileband request starts a new page file pattern; the model picks the raw device.
    if (next.kind == Kind::File)
        next.gsDevice.clear();
    mode = next;
    std::string code;
    if (parsed.dpi > 0) {
        mode.xRes = mode.yRes = parsed.dpi;
        if (mode.kind != Kind::Distill)
            code += "dup /HWResolution " + Resolution(parsed.dpi, parsed.dpi) + " put ";
    }
    return {'1', code + DeviceCode(mode)};
}

Answer Requests::OnFlags(const std::string& text) {
    // NegativePrint MirrorPrint ProcessColorModel; "-" for what the request does not carry
    std::vector<std::string> w = Words(text);
    OutputMode& mode = m_State.Mode();
    std::string code = "dup /NegativePrint undef dup /MirrorPrint undef ";
    if (w.size() >= 1 && w[0] != "-")
        mode.negative = w[0] == "true";
    if (w.size() >= 2 && w[1] != "-")
        mode.mirror = w[1] == "true";
    if (mode.kind == Kind::Distill) {
        if (mode.negative && !m_State.job.negativePdfWarned) {
            m_Channel.Line("%%[ Warning: NegativePrint is ignored for PDF output ]%%");
            m_State.job.negativePdfWarned = true;
        }
        return {'1', code + "null "};
    }
    code += "dup /ProcessColorModel undef ";
    if (w.size() >= 3 && w[2] != "-") {
        int bits = BitsForColorModel(w[2]);
        if (bits && bits != mode.model) {
            mode.model = bits;
            if (mode.kind == Kind::File) {
                mode.gsDevice.clear();
                return {'1', code + DeviceCode(mode)};
            }
        }
    }
    if (mode.kind == Kind::File && IsDirectTiff(mode) != WantsDirectTiff(mode)) {
        mode.gsDevice.clear();
        return {'1', code + DeviceCode(mode)};
    }
    return {'1', code + "null "};
}

Answer Requests::OnResolution(const std::string& text) {
    std::vector<std::string> w = Words(text);
    if (w.size() < 2)
        return {};
    OutputMode& mode = m_State.Mode();
    const bool pdf = IsPdfwrite(mode);
    const float curX = pdf ? mode.xRes : m_State.page.xRes, curY = pdf ? mode.yRes : m_State.page.yRes;
    float xr = ToFloat(w[0], curX), yr = ToFloat(w[1], curY);
    wire::AdjResMsg msg{curX, curY, xr, yr, 1};
    std::string reply = m_Channel.CallRecord(wire::Op::AdjRes, msg);
    wire::AdjResMsg answer = msg;
    if (!wire::ReadRecord(reply, answer))
        answer = msg;
    float ax = answer.x > 0 && std::isfinite(answer.x) ? answer.x : curX;
    float ay = answer.y > 0 && std::isfinite(answer.y) ? answer.y : curY;
    if (answer.result == 0)
        m_Channel.Line("%%[ Warning: resolution " + Num(xr) + "\xD7" + Num(yr) + " not accepted; using " +
                       Num(ax) + "\xD7" + Num(ay) + " ]%%");
    mode.xRes = ax;
    mode.yRes = ay;
    if (pdf)
        return {'1', "dup /HWResolution undef "}; // pdfwrite keeps kPdfResolution
    return {'1', "dup /HWResolution " + Resolution(ax, ay) + " put "};
}

// The kind-0 query once per job, and a kind-1 record whenever the page differs from the one
// last adjusted; the answer sets the delivered window.
void Requests::AdjustPage() {
    JobState& job = m_State.job;
    const PageGeometry& page = m_State.page;
    if (!job.queryDone) {
        job.queryDone = true;
        wire::AdjPageMsg q{};
        q.kind = 0;
        std::string reply = m_Channel.CallRecord(wire::Op::AdjPage, q);
        wire::AdjPageMsg a{};
        job.queryAnswer = wire::ReadRecord(reply, a) ? a.result : 0;
    }
    if (job.adjusted && job.adjustedFor == page)
        return;
    job.adjusted = true;
    job.adjustedFor = page;
    PageAdjustInfo rec{};
    rec.pageWidth = page.width;
    rec.pageHeight = page.height;
    rec.xResolution = page.xRes;
    rec.yResolution = page.yRes;
    rec.sourceValue = ++m_Serial;
    rec.offsetValue = 0;
    rec.printableWidth = int(std::lround(page.width * page.xRes / kPointsPerInch));
    rec.marginLines = 0;
    rec.copiedValue = -1;
    wire::AdjPageMsg q{};
    q.kind = 1;
    q.hasRecord = 1;
    std::memcpy(q.record, &rec, sizeof rec);
    std::string reply = m_Channel.CallRecord(wire::Op::AdjPage, q);
    wire::AdjPageMsg a = q;
    if (!wire::ReadRecord(reply, a))
        a = q, a.result = 1;
    PageAdjustInfo ans;
    std::memcpy(&ans, a.record, sizeof ans);
    job.window = PageWindow{};
    if (a.result == 0) {
        m_Channel.Line("%%[ Warning: page " + Num(page.width) + "\xD7" + Num(page.height) +
                       " pt refused by the output device ]%%");
    } else if (ans.copiedValue == rec.sourceValue) {
        job.window.width = ans.printableWidth;
        job.window.marginLines = ans.marginLines;
        job.window.xOffset = std::isfinite(a.out[2]) ? a.out[2] : 0;
        job.window.yOffset = std::isfinite(a.out[3]) ? a.out[3] : 0;
    }
}

Answer Requests::OnPageStart(const std::string& text) {
    // page width and height (points), resolution across and down
    std::vector<std::string> w = Words(text);
    PageGeometry& page = m_State.page;
    if (w.size() >= 4) {
        page.width = ToFloat(w[0], page.width);
        page.height = ToFloat(w[1], page.height);
        page.xRes = std::round(ToFloat(w[2], page.xRes) * kResolutionSteps) / kResolutionSteps;
        page.yRes = std::round(ToFloat(w[3], page.yRes) * kResolutionSteps) / kResolutionSteps;
    }
    const OutputMode& mode = m_State.Mode();
    if (IsPdfwrite(mode))
        page.xRes = mode.xRes, page.yRes = mode.yRes; // pdfwrite's own is kPdfResolution
    m_Pages.ConvertFiles();
    JobState& job = m_State.job;
    const Nesting& n = job.nesting;
    // The answer ends with the number of pages placed on the medium, which the prologue keeps.
    const std::string placed = std::to_string(n.placed) + " ";
    if (!job.open || job.ending)
        return {'1', placed}; // the page start of the restore at job end is not the job's
    AdjustPage();
    std::string code;
    if (mode.kind == Kind::Distill && mode.mirror)
        code += "[-1 0 0 1 " + Num(page.width) + " 0] concat ";
    if (n.Active())
        code += CellMatrix(n, n.placed) + " concat " + CellClip(n) + " ";
    return {'1', code + placed};
}

std::string Requests::CellMatrix(const Nesting& n, int placed) {
    const size_t cell = size_t(placed % n.Cells());
    std::string m = "[";
    for (size_t k = 0; k < Nesting::kMatrixSize; ++k)
        m += " " + Num(n.matrices[cell * Nesting::kMatrixSize + k]);
    return m + " ]";
}

std::string Requests::CellClip(const Nesting& n) {
    return "0 0 " + Num(n.cellWidth) + " " + Num(n.cellHeight) + " rectclip";
}

Answer Requests::OnRestoredPage(const std::string& text) {
    // The pages placed when the restored graphics state was set up: its transformation moves from
    // that page's cell to the cell of the page now begun (user space kept), and its clip to the
    // new cell.
    const Nesting& n = m_State.job.nesting;
    if (!m_State.job.open || !n.Active())
        return {'1', {}};
    const int before = std::atoi(text.c_str());
    if (before < 0 || before % n.Cells() == n.placed % n.Cells())
        return {'1', {}};
    const std::string from = CellMatrix(n, before), to = CellMatrix(n, n.placed);
    return {'1', "matrix currentmatrix " + from +
                     " matrix defaultmatrix matrix concatmatrix matrix invertmatrix matrix concatmatrix " +
                     to +
                     " matrix defaultmatrix matrix concatmatrix matrix concatmatrix initclip matrix "
                     "defaultmatrix setmatrix " +
                     to + " concat " + CellClip(n) + " setmatrix "};
}

Answer Requests::OnNesting(const std::string& text) {
    // sig pw ph [mw mh m0 ... m6n-1]; "-" for what the request does not carry
    // The answer ends with whether nesting is active, which the prologue keeps for the request.
    std::vector<std::string> w = Words(text);
    Nesting& n = m_State.job.nesting;
    auto answer = [&n](std::string code) { return Answer{'1', code + (n.Active() ? "true " : "false ")}; };
    if (w.size() < 3)
        return answer({});
    const PageGeometry& page = m_State.page;
    std::string code = "dup /Signature undef dup /SignatureDetails undef ";
    bool pageSize = w[1] != "-" && w[2] != "-";
    if (w[0] == "true" && w.size() >= kNestingHead + Nesting::kMatrixSize) {
        std::vector<float> m;
        for (size_t i = kNestingHead; i < w.size(); ++i)
            m.push_back(ToFloat(w[i], 0));
        m.resize(m.size() / Nesting::kMatrixSize * Nesting::kMatrixSize);
        if (!m.empty() && m_State.job.open) {
            n.matrices = m;
            n.placed = 0;
            n.cellWidth = pageSize ? ToFloat(w[1], page.width) : page.width;
            n.cellHeight = pageSize ? ToFloat(w[2], page.height) : page.height;
            return answer(code + "dup /PageSize [" + w[3] + " " + w[4] + "] put ");
        }
    } else if (w[0] == "false") {
        n.matrices.clear();
    } else if (pageSize && n.Active()) {
        // Under nesting a page size is the cell's; the medium stays.
        n.cellWidth = ToFloat(w[1], n.cellWidth);
        n.cellHeight = ToFloat(w[2], n.cellHeight);
        return answer(code + "dup /PageSize undef ");
    }
    return answer(code);
}

Answer Requests::OnPageEnd(const std::string& text) {
    // reason NumCopies #copies; the page about to be delivered goes out that many times
    std::vector<std::string> w = Words(text);
    int reason = w.empty() ? 0 : std::atoi(w[0].c_str());
    auto number = [&](size_t i) {
        return i < w.size() && !w[i].empty() && std::isdigit(static_cast<unsigned char>(w[i][0]));
    };
    int copies = number(1)   ? std::atoi(w[1].c_str())
                 : number(2) ? std::atoi(w[2].c_str())
                             : 1; // NumCopies null: #copies
    JobState& job = m_State.job;
    job.copies = std::clamp(copies, 1, kMaxCopies);
    Nesting& n = job.nesting;
    if (!n.Active() || n.flushing)
        return {'1', "2 ne "};
    if (reason == kDeviceChange && n.placed % n.Cells() != 0) {
        // The page device changes and the medium is erased: its placed pages go out first, and
        // the next page starts a new medium.
        n.placed += n.Cells() - n.placed % n.Cells();
        return {'1', "pop true "};
    }
    if (reason != 0)
        return {'1', "2 ne "};
    ++n.placed;
    return {'1', n.placed % n.Cells() == 0 ? "pop true " : "pop false "};
}

} // namespace jaws::worker
