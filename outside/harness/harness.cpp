// Rendering component stand-in: a dump job driven page by page and band by band, every band
// handed over with its record exactly as the driver's renderer would; RunJob cuts whole pages
// into bands of a fixed number of rows.
#include "harness.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "sysdeps.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace harness {

namespace {

// Gives the next header number, with tokens split at whitespace. A token starting with '#' drops
// the rest of its line, so "# note 5" followed by "640" yields 640. False means the stream ended
// first.
bool ReadToken(std::istream& in, int& v) {
    std::string t;
    while (in >> t) {
        if (t[0] == '#') {
            std::string rest;
            std::getline(in, rest);
            continue;
        }
        v = std::stoi(t);
        return true;
    }
    return false;
}

} // namespace

// `out` is filled as the header is parsed, so after a false return it may hold a size without
// complete pixels; use it only after true.
bool ReadPnm(const std::string& path, Raster& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    // P4 headers carry no maximum value, so this 1 stands for them and passes the check below; P5
    // and P6 must read 255.
    int maxval = 1;
    if (!(in >> magic) || (magic != "P6" && magic != "P5" && magic != "P4") || !ReadToken(in, out.width) ||
        !ReadToken(in, out.height) || (magic != "P4" && !ReadToken(in, maxval)) || out.width <= 0 ||
        out.height <= 0 || maxval != (magic == "P4" ? 1 : 255)) {
        error = "not a binary 8-bit PNM file: " + path;
        return false;
    }
    // Exactly one whitespace byte parts the header from the pixels, and >> leaves it unread.
    // Skipping more could swallow pixel bytes that look like whitespace.
    in.get();
    out.bits = magic == "P6" ? 24 : magic == "P5" ? 8 : 1;
    out.dataFormat = out.bits == 24 ? 3 : 1;
    // Rows in the file are packed without padding: a width of 10 takes 30 bytes in P6, 10 in P5
    // and (10 + 7) / 8 = 2 in P4.
    const std::size_t fileRow = magic == "P6"   ? std::size_t(out.width) * 3
                                : magic == "P5" ? std::size_t(out.width)
                                                : std::size_t(out.width + 7) / 8;
    // RowBytes depends on `bits`, so that must be set first. The zero fill is what remains in the
    // padding bytes, since the loop copies only `fileRow` bytes per row.
    out.data.assign(std::size_t(out.RowBytes()) * std::size_t(out.height), 0);
    std::vector<char> row(fileRow);
    for (int y = 0; y < out.height; ++y) {
        if (!in.read(row.data(), std::streamsize(fileRow))) {
            error = "short PNM file: " + path;
            return false;
        }
        std::uint8_t* dst = out.data.data() + std::size_t(out.RowBytes()) * std::size_t(y);
        for (std::size_t i = 0; i < fileRow; ++i)
            // In the band raster a set bit is white; PBM sets bits for black.
            dst[i] = out.bits == 1 ? std::uint8_t(~std::uint8_t(row[i])) : std::uint8_t(row[i]);
    }
    return true;
}

// Setting the format to 6 makes a second call a no-op; swapping twice would bring back
// red-green-blue order under the wrong label.
void ToBgr(Raster& r) {
    if (r.bits != 24 || r.dataFormat == 6)
        return;
    for (int y = 0; y < r.height; ++y) {
        std::uint8_t* p = r.data.data() + std::size_t(r.RowBytes()) * std::size_t(y);
        for (int x = 0; x < r.width; ++x)
            std::swap(p[3 * x], p[3 * x + 2]);
    }
    r.dataFormat = 6;
}

// A key that already exists is left as it is, and `driver` and `port` are then ignored.
bool SeedPrinter(const std::string& name, const std::string& driver, const std::string& port) {
    const std::string path = std::string(qp::SPOOL_PRINTERS_KEY) + "\\" + name;
    qp::HKEY k = nullptr;
    if (qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, path.c_str(), 0, qp::KEY_READ, &k) == 0) {
        qp::RegCloseKey(k);
        return true;
    }
    if (qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, path, "Name", name) != 0)
        return false;
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, path, "Printer Driver", driver);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, path, "Port", port);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, path, "Print Processor", "WinPrint");
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, path, "Datatype", "RAW");
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, path, "Attributes", 0x40);
    return qp::RegCreateKeyExA(qp::HKEY_LOCAL_MACHINE, (path + "\\PrinterDriverData").c_str(), 0, nullptr, 0,
                               qp::KEY_ALL_ACCESS, nullptr, &k, nullptr) == 0 &&
           qp::RegCloseKey(k) == 0;
}

namespace {

// The job settings the rendering component hands over: one colour print mode, unless overridden.
std::vector<std::int32_t> JobSettings(const Options& o) {
    // Indexes run from 0 to 97. Overrides come last and so win over the defaults, even over the
    // selector in 8; those outside the range are skipped.
    std::vector<std::int32_t> settings(98, 0);
    settings[4] = 1;
    settings[6] = 1;
    settings[8] = o.selector;
    settings[17] = 1;
    settings[18] = 1;
    for (auto [index, value] : o.settings)
        if (index >= 0 && std::size_t(index) < settings.size())
            settings[std::size_t(index)] = value;
    return settings;
}

} // namespace

// The return value is 1 even when the sink refuses the bytes; failure shows only in `written`
// being less than `length`.
DmpBool Session::Write(std::intptr_t context, const void* data, std::uint32_t length,
                       std::uint32_t* written) {
    auto* s = reinterpret_cast<Session*>(context);
    ++s->m_Writes;
    // Writes count from 1: with shortWriteFrom = 3, the first two reach the sink, and from the
    // third on nothing does while one byte less than asked is reported.
    if (s->m_Options.shortWriteFrom && s->m_Writes >= s->m_Options.shortWriteFrom) {
        *written = length ? length - 1 : 0;
        return 1;
    }
    const bool ok = s->m_Sink({static_cast<const std::uint8_t*>(data), length});
    *written = ok ? length : 0;
    return 1;
}

// The 8 is a fixed figure whatever the row holds; SpanList checks the real number against the
// caller's capacity.
std::int32_t Session::SpanCount(std::intptr_t context, std::int32_t, std::int32_t) {
    auto* s = reinterpret_cast<Session*>(context);
    return s->m_Options.spans ? 8 : 0;
}

DmpBool Session::SpanList(std::intptr_t context, std::int32_t row, DmpSpan* spans, std::int32_t capacity,
                          std::int32_t* count) {
    auto* s = reinterpret_cast<Session*>(context);
    if (!s->m_Options.spans) {
        *count = 0;
        return 0;
    }
    const std::vector<DmpSpan> list = s->m_Options.spans(row);
    *count = std::int32_t(list.size());
    // `count` is already set here, so the caller learns the size needed: 10 spans against a
    // capacity of 8 give count 10, no copy and a return of 0.
    if (std::int32_t(list.size()) > capacity) {
        qp::SetLastError(qp::ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(list.begin(), list.end(), spans);
    return 1;
}

// Options are held by reference and must outlive the session. A failed step doesn't throw: it is
// recorded through Fail, and the destructor releases whatever was obtained, so check ok() after
// construction.
Session::Session(const Options& o, const Geometry& g, Sink sink)
    : m_Options(o), m_Geometry(g), m_Sink(std::move(sink)), m_Settings(JobSettings(o)) {
    m_Dump = dmp::sys::LoadModule(dmp::sys::Widen(o.bandweave));
    m_Database = dmp::sys::LoadModule(dmp::sys::Widen(o.database));
    if (!m_Dump || !m_Database) {
        Fail("load");
        return;
    }
    auto startDoc = reinterpret_cast<DmpStartDocFn>(dmp::sys::FindProc(m_Dump, "DmpStartDoc"));
    m_StartPage = reinterpret_cast<DmpStartPageFn>(dmp::sys::FindProc(m_Dump, "DmpStartPage"));
    m_Function = reinterpret_cast<DmpFunctionFn>(dmp::sys::FindProc(m_Dump, "DmpFunction"));
    m_EndPage = reinterpret_cast<DmpEndPageFn>(dmp::sys::FindProc(m_Dump, "DmpEndPage"));
    m_EndDoc = reinterpret_cast<DmpEndDocFn>(dmp::sys::FindProc(m_Dump, "DmpEndDoc"));
    if (!startDoc || !m_StartPage || !m_Function || !m_EndPage || !m_EndDoc) {
        Fail("load");
        return;
    }
    // Seeding comes first so that the printer's key exists when it is opened.
    if (!SeedPrinter(o.printer) || !qp::OpenPrinterA(o.printer.c_str(), &m_Printer, nullptr)) {
        // Keeps the destructor from closing a handle that was never opened.
        m_Printer = nullptr;
        Fail("printer");
        return;
    }
    DmpStartRecord s{};
    s.version = DMP_START_VERSION;
    s.bitsPerPixel = std::uint16_t(g.bits);
    s.dataFormat = std::uint16_t(g.dataFormat);
    s.orientation = std::int16_t(o.orientation);
    s.flip = o.flip;
    s.colour = o.colour ? 1 : 0;
    // Before rotation: the job swaps them for rotated bands.
    s.pageWidth = g.width;
    s.pageLength = g.height;
    s.database = m_Database;
    s.settingCount = std::int32_t(m_Settings.size());
    // Points into a member, so the array stays valid for as long as the session, not just for this
    // call.
    s.settings = m_Settings.data();
    s.mixedChoice = 1;
    s.modeSelector1 = std::int16_t(o.selector);
    // With selector 1 and selector2 left at -1, both selectors become 1.
    s.modeSelector2 = std::int16_t(o.selector2 < 0 ? o.selector : o.selector2);
    s.driverFile = o.driverFile.c_str();
    static const char16_t passOn[] = u"HX";
    s.passOn = passOn;
    s.write = Write;
    s.printer = m_Printer;
    // The callbacks cast this back to the session, so the object must stay at its address while
    // the job lives; hence no copying.
    s.context = reinterpret_cast<std::intptr_t>(this);
    s.spanCount = SpanCount;
    s.spanList = SpanList;
    s.topOffset = o.topOffset;
    s.leftOffset = o.leftOffset;
    m_Job = startDoc(&s);
    if (!m_Job)
        Fail("DmpStartDoc");
}

// Order matters: ending the job runs code inside the dump module and may use the printer and
// database, so the modules are unloaded last. The sink must still be usable here.
Session::~Session() {
    if (m_Job)
        m_EndDoc(m_Job);
    if (m_Printer)
        qp::ClosePrinter(m_Printer);
    if (m_Dump)
        dmp::sys::FreeModule(m_Dump);
    if (m_Database)
        dmp::sys::FreeModule(m_Database);
}

// Only the first failure is kept, with the error code read at that moment. The constant false lets
// callers write `call || Fail(...)`.
bool Session::Fail(const char* stage) {
    if (m_FailedAt.empty()) {
        m_FailedAt = stage;
        m_LastError = qp::GetLastError();
    }
    return false;
}

bool Session::StartPage(int number) {
    return ok() && m_Job && (m_StartPage(m_Job, number) || Fail("DmpStartPage"));
}

bool Session::Band(int y, int rows, const std::uint8_t* raster, std::int64_t rowBytes) {
    if (!ok() || !m_Job)
        return false;
    DmpBandRecord band{};
    band.y = y;
    band.pixels = m_Geometry.width;
    band.rows = rows;
    // Counted in pixels like the width; `rowBytes` serves only to size the copy below.
    band.pitch = m_Geometry.width;
    band.rowsHeld = rows;
    band.bitsPerPixel = std::int16_t(m_Geometry.bits);
    band.empty = raster ? 0 : 1;
    // Rotated bands are column ranges of the page handed as the band's buffer rows.
    if (m_Options.orientation & 1) {
        band.x = y;
        band.y = 0;
    }
    // The dump module may change the band in place (an 8-bit band stored inverted), so it gets a copy.
    std::uint8_t* data = nullptr;
    if (raster) {
        // The buffer is reused, so `data` holds only until the next band.
        m_Copy.assign(raster, raster + rowBytes * rows);
        data = m_Copy.data();
    }
    return m_Function(data, m_Job, &band) || Fail("DmpFunction");
}

bool Session::EndPage() {
    return ok() && m_Job && (m_EndPage(m_Job) || Fail("DmpEndPage"));
}

bool Session::EndDoc() {
    if (!m_Job)
        return Fail("DmpEndDoc");
    // Cleared before the call so the destructor can't end the same job twice, even if ending it
    // fails.
    DmpJob* job = std::exchange(m_Job, nullptr);
    // The job is ended first and ok() asked afterwards, so an earlier failure doesn't leave it
    // open.
    return (m_EndDoc(job) || Fail("DmpEndDoc")) && ok();
}

Result RunJob(const Options& o, const std::vector<Raster>& pages) {
    Result res;
    if (pages.empty()) {
        res.failedAt = "no pages";
        res.lastError = qp::GetLastError();
        return res;
    }
    // The first page sets the geometry for the whole job, so later pages must share its width,
    // depth and data format; only the height is taken per page.
    const Raster& first = pages.front();
    Session session(o, {first.width, first.height, first.bits, first.dataFormat},
                    [&](std::span<const std::uint8_t> bytes) {
                        res.stream.insert(res.stream.end(), bytes.begin(), bytes.end());
                        return true;
                    });
    for (std::size_t p = 0; session.ok() && p < pages.size(); ++p) {
        const Raster& r = pages[p];
        if (!session.StartPage(int(p + 1)))
            break;
        // `bandRows` must be positive or `y` never advances. A height of 150 with 64 rows per band
        // gives bands of 64, 64 and 22.
        for (int y = 0; session.ok() && y < r.height; y += o.bandRows) {
            const int rows = std::min(o.bandRows, r.height - y);
            // The result can be dropped because the loop condition asks session.ok().
            session.Band(y, rows, r.data.data() + r.RowBytes() * y, r.RowBytes());
        }
        if (session.ok())
            session.EndPage();
    }
    // After a failure the job is left to the session's destructor to end.
    if (session.ok())
        session.EndDoc();
    res.ok = session.ok();
    res.failedAt = session.failedAt();
    res.lastError = session.lastError();
    return res;
}

} // namespace harness
