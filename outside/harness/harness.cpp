// Rendering component stand-in: one dump job per call, pages cut into bands of a fixed number
// of rows, every band handed over with its record exactly as the driver's renderer would.
#include "harness.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "sysdeps.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace harness {

namespace {

struct CallbackState {
    const Options* options;
    std::vector<std::uint8_t>* stream;
    int writes = 0;
};

DmpBool Write(std::intptr_t context, const void* data, std::uint32_t length, std::uint32_t* written) {
    auto* s = reinterpret_cast<CallbackState*>(context);
    ++s->writes;
    const auto* b = static_cast<const std::uint8_t*>(data);
    if (s->options->shortWriteFrom && s->writes >= s->options->shortWriteFrom) {
        *written = length ? length - 1 : 0;
        return 1;
    }
    s->stream->insert(s->stream->end(), b, b + length);
    *written = length;
    return 1;
}

std::int32_t SpanCount(std::intptr_t context, std::int32_t, std::int32_t) {
    auto* s = reinterpret_cast<CallbackState*>(context);
    return s->options->spans ? 8 : 0;
}

DmpBool SpanList(std::intptr_t context, std::int32_t row, DmpSpan* spans, std::int32_t capacity,
                 std::int32_t* count) {
    auto* s = reinterpret_cast<CallbackState*>(context);
    if (!s->options->spans) {
        *count = 0;
        return 0;
    }
    const std::vector<DmpSpan> list = s->options->spans(row);
    *count = std::int32_t(list.size());
    if (std::int32_t(list.size()) > capacity) {
        qp::SetLastError(qp::ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(list.begin(), list.end(), spans);
    return 1;
}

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

bool ReadPnm(const std::string& path, Raster& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 1;
    if (!(in >> magic) || (magic != "P6" && magic != "P5" && magic != "P4") || !ReadToken(in, out.width) ||
        !ReadToken(in, out.height) || (magic != "P4" && !ReadToken(in, maxval)) || out.width <= 0 ||
        out.height <= 0 || maxval != (magic == "P4" ? 1 : 255)) {
        error = "not a binary 8-bit PNM file: " + path;
        return false;
    }
    in.get();
    out.bits = magic == "P6" ? 24 : magic == "P5" ? 8 : 1;
    out.dataFormat = out.bits == 24 ? 3 : 1;
    const std::size_t fileRow = magic == "P6"   ? std::size_t(out.width) * 3
                                : magic == "P5" ? std::size_t(out.width)
                                                : std::size_t(out.width + 7) / 8;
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

Result RunJob(const Options& o, const std::vector<Raster>& pages) {
    Result res;
    auto fail = [&](const char* stage) {
        res.failedAt = stage;
        res.lastError = qp::GetLastError();
        return res;
    };
    if (pages.empty())
        return fail("no pages");
    void* dump = dmp::sys::LoadModule(dmp::sys::Widen(o.bandweave));
    void* db = dmp::sys::LoadModule(dmp::sys::Widen(o.database));
    if (!dump || !db) {
        if (dump)
            dmp::sys::FreeModule(dump);
        if (db)
            dmp::sys::FreeModule(db);
        return fail("load");
    }
    auto startDoc = reinterpret_cast<DmpStartDocFn>(dmp::sys::FindProc(dump, "DmpStartDoc"));
    auto startPage = reinterpret_cast<DmpStartPageFn>(dmp::sys::FindProc(dump, "DmpStartPage"));
    auto function = reinterpret_cast<DmpFunctionFn>(dmp::sys::FindProc(dump, "DmpFunction"));
    auto endPage = reinterpret_cast<DmpEndPageFn>(dmp::sys::FindProc(dump, "DmpEndPage"));
    auto endDoc = reinterpret_cast<DmpEndDocFn>(dmp::sys::FindProc(dump, "DmpEndDoc"));
    qp::HANDLE printer = nullptr;
    if (!SeedPrinter(o.printer) || !qp::OpenPrinterA(o.printer.c_str(), &printer, nullptr)) {
        dmp::sys::FreeModule(dump);
        dmp::sys::FreeModule(db);
        return fail("printer");
    }
    std::vector<std::int32_t> settings(98, 0);
    settings[4] = 1;
    settings[6] = 1;
    settings[8] = o.selector;
    settings[17] = 1;
    settings[18] = 1;
    for (auto [index, value] : o.settings)
        if (index >= 0 && std::size_t(index) < settings.size())
            settings[std::size_t(index)] = value;
    CallbackState cb{&o, &res.stream};
    const Raster& first = pages.front();
    DmpStartRecord s{};
    s.version = DMP_START_VERSION;
    s.bitsPerPixel = std::uint16_t(first.bits);
    s.dataFormat = std::uint16_t(first.dataFormat);
    s.orientation = std::int16_t(o.orientation);
    s.flip = o.flip;
    s.colour = o.colour ? 1 : 0;
    // Before rotation: the job swaps them for rotated bands.
    s.pageWidth = first.width;
    s.pageLength = first.height;
    s.database = db;
    s.settingCount = std::int32_t(settings.size());
    s.settings = settings.data();
    s.mixedChoice = 1;
    s.modeSelector1 = std::int16_t(o.selector);
    s.modeSelector2 = std::int16_t(o.selector2 < 0 ? o.selector : o.selector2);
    s.driverFile = o.driverFile.c_str();
    static const char16_t passOn[] = u"HX";
    s.passOn = passOn;
    s.write = Write;
    s.printer = printer;
    s.context = reinterpret_cast<std::intptr_t>(&cb);
    s.spanCount = SpanCount;
    s.spanList = SpanList;
    s.topOffset = o.topOffset;
    s.leftOffset = o.leftOffset;
    DmpJob* job = startDoc(&s);
    bool ok = job != nullptr;
    const char* stage = ok ? nullptr : "DmpStartDoc";
    for (std::size_t p = 0; ok && p < pages.size(); ++p) {
        const Raster& r = pages[p];
        if (!startPage(job, std::int32_t(p + 1))) {
            ok = false;
            stage = "DmpStartPage";
            break;
        }
        // Unrotated bands are row ranges; rotated bands are column ranges of the page raster
        // handed as the band's buffer rows (each buffer row one page row).
        for (int y = 0; ok && y < r.height; y += o.bandRows) {
            const int rows = std::min(o.bandRows, r.height - y);
            DmpBandRecord band{};
            band.x = 0;
            band.y = y;
            band.pixels = r.width;
            band.rows = rows;
            band.pitch = r.width;
            band.rowsHeld = rows;
            band.bitsPerPixel = std::int16_t(r.bits);
            std::vector<std::uint8_t> copy(r.data.begin() + std::ptrdiff_t(r.RowBytes() * y),
                                           r.data.begin() + std::ptrdiff_t(r.RowBytes() * (y + rows)));
            if ((o.orientation & 1)) {
                band.x = y;
                band.y = 0;
            }
            if (!function(copy.data(), job, &band)) {
                ok = false;
                stage = "DmpFunction";
            }
        }
        if (ok && !endPage(job)) {
            ok = false;
            stage = "DmpEndPage";
        }
    }
    if (job && !endDoc(job) && ok) {
        ok = false;
        stage = "DmpEndDoc";
    }
    res.ok = ok;
    if (!ok) {
        res.failedAt = stage ? stage : "";
        res.lastError = qp::GetLastError();
    }
    qp::ClosePrinter(printer);
    dmp::sys::FreeModule(dump);
    dmp::sys::FreeModule(db);
    return res;
}

} // namespace harness
