// Fuzz target: band records and rasters from the caller, through the built dump module's
// DmpFunction on open pages of a colour job, a rotated and flipped monochrome job and a 1-bit
// job. The first 32 bytes are the band record; the raster is exactly as large as the record's
// rows held and pitch say, so any read outside it is the module's fault.
#include "dump_api.h"
#include "harness.h"
#include "qp/machine.h"
#include "qp/spool.h"
#include "sysdeps.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Feeds arbitrary band records and rasters to DmpFunction on three pages that stay open for the
// whole run. The first input builds the static Jobs, which loads the modules, starts the jobs and
// keeps their handles. Every input then supplies a band record, one byte that picks job and depth,
// and the bytes that fill the raster. Because the jobs are shared, a result can depend on earlier
// inputs. Output is dropped here but reported as fully written.
DmpBool Write(std::intptr_t, const void*, std::uint32_t length, std::uint32_t* written) {
    *written = length;
    return 1;
}
// Has to agree with the four spans that SpanList reports.
std::int32_t SpanCount(std::intptr_t, std::int32_t, std::int32_t) {
    return 4;
}
// Copies no more spans than the capacity allows but always reports four. For row 9 the first span
// is {2, 22}.
DmpBool SpanList(std::intptr_t c, std::int32_t row, DmpSpan* spans, std::int32_t capacity,
                 std::int32_t* count) {
    // Spans that overlap, run backwards and leave the row, as a careless caller may give them.
    const DmpSpan list[] = {{row % 7, row % 7 + 20}, {15, 3}, {10, 40000}, {-5, 2}};
    *count = 4;
    for (int i = 0; i < 4 && i < capacity; ++i)
        spans[i] = list[i];
    return 1;
}

// The start records point into settings, mixed and driverFile, so these live as long as the job
// handles.
struct Jobs {
    DmpFunctionFn function = nullptr;
    DmpJob* job[3] = {};
    std::vector<std::int32_t> settings = std::vector<std::int32_t>(98, 0);
    std::vector<std::int32_t> mixed = std::vector<std::int32_t>(98, 0);
    std::u16string driverFile = u"C:\\drv\\hxdrv.dll";

    Jobs() {
        const char* bin = std::getenv("QUINTREL_BIN_DIR");
        if (!bin)
            std::abort();
        const fs::path drv = qp::MachineRoot() / "drives" / "c" / "drv";
        fs::create_directories(drv);
        // Errors from the link and the copy are ignored on purpose: on a second run the link
        // already exists.
        std::error_code ec;
        fs::create_symlink(fs::path(bin) / "qztop4u.so", drv / "qztop4u.dll", ec);
        fs::copy_file(fs::path(bin) / "model" / "mvx_1740.tbl", drv / "mvx_1740.tbl",
                      fs::copy_options::overwrite_existing, ec);
        void* dump = dmp::sys::LoadModule(dmp::sys::Widen(std::string(bin) + "/Bandweave.so"));
        void* db = dmp::sys::LoadModule(dmp::sys::Widen(std::string(bin) + "/Modelbase.so"));
        qp::HANDLE printer = nullptr;
        // A failed set-up aborts, since fuzzing without a working module would report nothing.
        if (!dump || !db || !harness::SeedPrinter("HX Fuzz") ||
            !qp::OpenPrinterA("HX Fuzz", &printer, nullptr))
            std::abort();
        auto startDoc = reinterpret_cast<DmpStartDocFn>(dmp::sys::FindProc(dump, "DmpStartDoc"));
        auto startPage = reinterpret_cast<DmpStartPageFn>(dmp::sys::FindProc(dump, "DmpStartPage"));
        function = reinterpret_cast<DmpFunctionFn>(dmp::sys::FindProc(dump, "DmpFunction"));
        for (auto* s : {&settings, &mixed}) {
            (*s)[4] = 1;
            (*s)[6] = 1;
            (*s)[17] = 1;
            (*s)[18] = 1;
        }
        mixed[6] = 3; // mixed mode with spans
        const struct {
            std::uint16_t bits, format;
            std::int16_t orientation;
            int flip, colour, selector, left, top;
            std::vector<std::int32_t>* settings;
        } kinds[3] = {{0x1808, 3, 0, 0, 1, 0, 5, 3, &mixed},
                      {24, 6, 1, 1, 0, 1, 40, 0, &settings},
                      {1, 1, 0, 1, 0, 1, 9, 2, &settings}};
        // The second and third jobs share one settings vector. That works because both use
        // selector 1; different values would let the later job change the earlier one's settings.
        for (int i = 0; i < 3; ++i) {
            DmpStartRecord s{};
            s.version = DMP_START_VERSION;
            s.bitsPerPixel = kinds[i].bits;
            s.dataFormat = kinds[i].format;
            s.orientation = kinds[i].orientation;
            s.flip = kinds[i].flip;
            s.colour = kinds[i].colour;
            s.pageWidth = 300;
            s.pageLength = 200;
            s.database = db;
            s.settingCount = 98;
            s.settings = kinds[i].settings->data();
            s.mixedChoice = 1;
            s.modeSelector1 = s.modeSelector2 = std::int16_t(kinds[i].selector);
            s.driverFile = driverFile.c_str();
            s.passOn = u"HX";
            s.write = Write;
            s.printer = printer;
            s.context = 1;
            s.spanCount = SpanCount;
            s.spanList = SpanList;
            s.leftOffset = kinds[i].left;
            s.topOffset = kinds[i].top;
            (*kinds[i].settings)[8] = kinds[i].selector;
            job[i] = startDoc(&s);
            if (!job[i] || !startPage(job[i], 1))
                std::abort();
        }
    }
};

std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Jobs jobs;
    // 32 bytes of band record and the selecting byte are the least an input needs.
    if (size < 33)
        return 0;
    DmpBandRecord band;
    std::memcpy(&band, data, sizeof band);
    // The same byte also picks the depth, by its quotient. A value of 5 gives job 2 and depth
    // index 1, which is 8 bits, and the values 0 to 8 reach all nine combinations.
    const int which = data[32] % 3;
    static const std::int16_t depths[] = {1, 8, 24};
    band.bitsPerPixel = depths[(data[32] / 3) % 3];
    // Keep the raster small; the record's other fields stay as given.
    band.pitch = Clamp(band.pitch, 0, 700);
    // A negative count becomes 0, and the raster is sized from the clamped values, so the record
    // and the buffer agree.
    band.rowsHeld = Clamp(band.rowsHeld, 0, 300);
    const std::int64_t bytes = DmpRowBytes(band.pitch, band.bitsPerPixel) * band.rowsHeld;
    std::vector<std::uint8_t> raster(std::size_t(bytes > 0 ? bytes : 0));
    const std::size_t rest = size - 33;
    // Repeats the remaining bytes over the whole raster and mixes in the index, so a short input
    // still gives varied rows. With nothing left, the bytes simply run 0, 1, 2 and so on, wrapping
    // after 255.
    for (std::size_t i = 0; i < raster.size(); ++i)
        raster[i] = std::uint8_t((rest ? data[33 + i % rest] : 0) ^ std::uint8_t(i));
    // An empty raster is passed as null, which also exercises a band without data.
    jobs.function(raster.empty() ? nullptr : raster.data(), jobs.job[which], &band);
    return 0;
}
