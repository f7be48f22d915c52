// Stand-in for the printer driver's rendering component: opens the model's printer-dependence
// library, starts a dump job in the raster dump module, feeds it the bands of raster pages and
// collects the printer command bytes that come back through the write callback.
#pragma once

#include "dump_api.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace harness {

struct Raster {
    int width = 0, height = 0, bits = 24;
    int dataFormat = 3; // 24-bit: 3 red-green-blue, 6 blue-green-red; 8-bit: 1 (4 = stored inverted)
    std::vector<std::uint8_t> data; // rows padded to DmpRowBytes
    std::int64_t RowBytes() const { return DmpRowBytes(width, bits); }
};

// Reads a binary PNM file: P6 (24-bit), P5 (8-bit) or P4 (1-bit, set bit = black dot).
bool ReadPnm(const std::string& path, Raster& out, std::string& error);
// Converts a 24-bit red-green-blue raster to blue-green-red order (data format 6).
void ToBgr(Raster& r);

struct Options {
    std::string bandweave;     // host path of Bandweave.so
    std::string database;      // host path of Modelbase.so / ModelbaseAlt.so
    std::u16string driverFile; // Windows path of a file in the driver folder
    std::string printer = "HX Printer";
    int bandRows = 64;
    bool colour = true;
    int selector = 0;                          // setting 8: 0 the colour mode, 1 black only
    int selector2 = -1;                        // mixed mode: the second set's selector (-1: selector)
    std::vector<std::pair<int, int>> settings; // overrides of the job settings
    int topOffset = 0, leftOffset = 0, orientation = 0, flip = 0;
    // Spans of a row (mixed mode): empty = none.
    std::function<std::vector<DmpSpan>(int row)> spans;
    // Reports fewer bytes written than asked from the n-th write on (0 = never).
    int shortWriteFrom = 0;
};

struct Result {
    bool ok = false;
    std::string failedAt;
    std::uint32_t lastError = 0;
    std::vector<std::uint8_t> stream;
};

// Creates the printer's registry key on this machine when it does not exist yet.
bool SeedPrinter(const std::string& name, const std::string& driver = "HX Series Driver",
                 const std::string& port = "LPT1:");

// Takes the printer command bytes of a job; false when they could not be written.
using Sink = std::function<bool(std::span<const std::uint8_t> bytes)>;

// What the job's start record gives of its pages.
struct Geometry {
    int width = 0, height = 0, bits = 24;
    int dataFormat = 3;
};

// One dump job driven as the rendering component drives it, page by page and band by band: the
// libraries are loaded, the printer opened and the job started when it is made, and everything
// is ended and freed with it. After a failed step ok() is false and failedAt names the export.
class Session {
public:
    Session(const Options& options, const Geometry& geometry, Sink sink);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ok() const { return m_FailedAt.empty(); }
    const std::string& failedAt() const { return m_FailedAt; }
    std::uint32_t lastError() const { return m_LastError; }

    bool StartPage(int number);
    // `rows` rows of the page from row `y`, `rowBytes` apart; a null raster is a blank band.
    bool Band(int y, int rows, const std::uint8_t* raster, std::int64_t rowBytes);
    bool EndPage();
    // Ends the dump job (also one whose page is still open); false also after an earlier failure.
    bool EndDoc();

private:
    bool Fail(const char* stage);
    const Options& m_Options;
    Geometry m_Geometry;
    Sink m_Sink;
    int m_Writes = 0;
    std::vector<std::int32_t> m_Settings;
    std::vector<std::uint8_t> m_Copy;
    void* m_Dump = nullptr;
    void* m_Database = nullptr;
    void* m_Printer = nullptr;
    DmpJob* m_Job = nullptr;
    DmpStartPageFn m_StartPage = nullptr;
    DmpFunctionFn m_Function = nullptr;
    DmpEndPageFn m_EndPage = nullptr;
    DmpEndDocFn m_EndDoc = nullptr;
    std::string m_FailedAt;
    std::uint32_t m_LastError = 0;

    static DmpBool Write(std::intptr_t context, const void* data, std::uint32_t length,
                         std::uint32_t* written);
    static std::int32_t SpanCount(std::intptr_t context, std::int32_t, std::int32_t);
    static DmpBool SpanList(std::intptr_t context, std::int32_t row, DmpSpan* spans, std::int32_t capacity,
                            std::int32_t* count);
};

Result RunJob(const Options& options, const std::vector<Raster>& pages);

} // namespace harness
