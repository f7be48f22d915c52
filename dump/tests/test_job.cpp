// The dump job through the built libraries, loaded by file name as the driver loads them:
// start-record checks, pages and their commands, the output module's loops, band paths and
// printer values.
#include "dumptest.h"
#include "harness.h"
#include "qout_stream.h"
#include "qp/error.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"
#include "sysdeps.h"
#include "tablefile.h"

#include <cstring>
#include <fstream>
#include <sstream>

using namespace dmptest;

namespace {

// Sink behind the job's write callback: the fixture puts its address in start.context, and Write
// appends what it accepts. Tests that run several jobs clear bytes between them, because
// qout::Decode is given the whole buffer.
struct Capture {
    std::vector<std::uint8_t> bytes;
    // shortFrom is a 1-based write number compared with writes; from that write on, each one is
    // cut short. 0 turns the short writes off.
    int writes = 0, shortFrom = 0;
};

DmpBool Write(std::intptr_t c, const void* data, std::uint32_t length, std::uint32_t* written) {
    auto* cap = reinterpret_cast<Capture*>(c);
    ++cap->writes;
    // A short write still returns 1, so a caller can detect it only by comparing *written with
    // length. Nothing of it is kept in bytes.
    if (cap->shortFrom && cap->writes >= cap->shortFrom) {
        *written = length - 1;
        return 1;
    }
    const auto* b = static_cast<const std::uint8_t*>(data);
    cap->bytes.insert(cap->bytes.end(), b, b + length);
    *written = length;
    return 1;
}
// The fixture's default pair of span callbacks reports no spans and refuses the list, which suits
// jobs that don't run in mixed mode. Mixed-mode tests replace both together.
std::int32_t NoSpans(std::intptr_t, std::int32_t, std::int32_t) {
    return 0;
}
DmpBool NoSpanList(std::intptr_t, std::int32_t, DmpSpan*, std::int32_t, std::int32_t* n) {
    *n = 0;
    return 0;
}

// Fixture that leaves each test a complete, valid start record with all its pointers set. A test
// changes start, a copy of it, or the settings array before calling startDoc, then follows the
// order start document, start page, bands, end page, end document.
class JobTest : public ::testing::Test {
protected:
    TempRoot root;
    Capture cap;
    void* dump = nullptr;
    void* db = nullptr;
    qp::HANDLE printer = nullptr;
    // start.settings points into this vector. Elements may be changed after SetUp and the next
    // startDoc sees them, but resizing would leave the pointer and settingCount stale.
    std::vector<std::int32_t> settings = std::vector<std::int32_t>(98, 0);
    // Held as a member because start.driverFile keeps only the c_str() pointer, which must outlive
    // SetUp.
    std::u16string driverFile = TempRoot::DriverFile();
    DmpStartRecord start{};
    DmpStartDocFn startDoc = nullptr;
    DmpStartPageFn startPage = nullptr;
    DmpFunctionFn function = nullptr;
    DmpEndPageFn endPage = nullptr;
    DmpEndDocFn endDoc = nullptr;
    std::string trace;
    // Optional because the variable's value is a path under root that is only built in SetUp.
    std::optional<qp::test::ScopedEnv> traceEnv;

    void SetUp() override {
        // The first name is the one the file gets in the driver directory, the second the built
        // library it comes from. Tests use the same first name to remove or replace the module.
        root.Install("qztop4u.dll", "qztop4u.so");
        root.InstallTable("mvx_1740.tbl");
        trace = (root.Root() / "trace.txt").string();
        traceEnv.emplace("QOUT_TRACE", trace);
        dump = dmp::sys::LoadModule(dmp::sys::Widen((BinDir() / "Bandweave.so").string()));
        db = dmp::sys::LoadModule(dmp::sys::Widen((BinDir() / "Modelbase.so").string()));
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs. That
        // is why printer starts as null and is checked before it is closed.
        ASSERT_TRUE(dump && db);
        startDoc = reinterpret_cast<DmpStartDocFn>(dmp::sys::FindProc(dump, "DmpStartDoc"));
        startPage = reinterpret_cast<DmpStartPageFn>(dmp::sys::FindProc(dump, "DmpStartPage"));
        function = reinterpret_cast<DmpFunctionFn>(dmp::sys::FindProc(dump, "DmpFunction"));
        endPage = reinterpret_cast<DmpEndPageFn>(dmp::sys::FindProc(dump, "DmpEndPage"));
        endDoc = reinterpret_cast<DmpEndDocFn>(dmp::sys::FindProc(dump, "DmpEndDoc"));
        // The printer has to be seeded before it can be opened by name.
        ASSERT_TRUE(harness::SeedPrinter("HX Printer"));
        ASSERT_TRUE(qp::OpenPrinterA("HX Printer", &printer, nullptr));
        settings[4] = 1;
        settings[6] = 1;
        settings[17] = 1;
        settings[18] = 1;
        start.version = DMP_START_VERSION;
        start.bitsPerPixel = 8;
        start.dataFormat = 1;
        start.colour = 1;
        // With 8-bit data a full row is 64 bytes, and the page length of 32 is the number the form
        // feed test expects back.
        start.pageWidth = 64;
        start.pageLength = 32;
        start.database = db;
        start.settingCount = std::int32_t(settings.size());
        start.settings = settings.data();
        start.driverFile = driverFile.c_str();
        start.passOn = u"HX";
        start.write = Write;
        start.printer = printer;
        // Write casts this value back to a Capture pointer. It must not be 0, which the job
        // refuses as a missing context.
        start.context = reinterpret_cast<std::intptr_t>(&cap);
        start.spanCount = NoSpans;
        start.spanList = NoSpanList;
    }
    void TearDown() override {
        if (printer)
            qp::ClosePrinter(printer);
        dmp::sys::FreeModule(dump);
        dmp::sys::FreeModule(db);
    }
    std::string Trace() const { return qp::test::ReadHostFile(trace); }
    // One page of one 64 x 4 8-bit band of value through a job of s: the decoded stream.
    void PrintBand(const DmpStartRecord& s, std::uint8_t value, qout::DecodedJob& out) {
        // The ASSERT macros can only return from a void function, so the result goes out through a
        // parameter and callers wrap the call in ASSERT_NO_FATAL_FAILURE. The stream is decoded
        // after endDoc, when the last rows have been drained.
        DmpJob* job = startDoc(&s);
        ASSERT_NE(job, nullptr) << qp::GetLastError();
        ASSERT_TRUE(startPage(job, 1));
        std::vector<std::uint8_t> raster(64 * 4, value);
        DmpBandRecord band = Band(64, 4, 8);
        ASSERT_TRUE(function(raster.data(), job, &band));
        ASSERT_TRUE(endPage(job));
        ASSERT_TRUE(endDoc(job));
        out = qout::Decode(cap.bytes);
    }
    // pitch counts pixels, not bytes: a 64-pixel band has pitch 64 at both 8 and 24 bits, although
    // its 24-bit rows take 192 bytes. The whole band is held in the buffer, so rowsHeld equals
    // rows.
    static DmpBandRecord Band(int pixels, int rows, int bits, int y = 0) {
        DmpBandRecord b{};
        b.y = y;
        b.pixels = pixels;
        b.rows = rows;
        b.pitch = pixels;
        b.rowsHeld = rows;
        b.bitsPerPixel = std::int16_t(bits);
        return b;
    }
};

TEST_F(JobTest, StartRecordFaultsGiveNullAndError87) {
    // The page width case uses 40000, which would fit an unsigned 16-bit number but is above
    // 32767, so the limit tested is the signed one.
    struct Case {
        const char* what;
        std::function<void(DmpStartRecord&)> damage;
    } cases[] = {
        {"version 0x0201", [](DmpStartRecord& s) { s.version = 0x0201; }},
        {"no bits per pixel", [](DmpStartRecord& s) { s.bitsPerPixel = 0; }},
        {"no data format", [](DmpStartRecord& s) { s.dataFormat = 0; }},
        {"no database", [](DmpStartRecord& s) { s.database = nullptr; }},
        {"no settings", [](DmpStartRecord& s) { s.settings = nullptr; }},
        {"no driver file", [](DmpStartRecord& s) { s.driverFile = nullptr; }},
        {"no write callback", [](DmpStartRecord& s) { s.write = nullptr; }},
        {"no context", [](DmpStartRecord& s) { s.context = 0; }},
        {"page beyond 16 bits", [](DmpStartRecord& s) { s.pageWidth = 40000; }},
    };
    for (const auto& c : cases) {
        // Each case damages a fresh copy, so exactly one fault is present at a time.
        DmpStartRecord s = start;
        c.damage(s);
        // The error is cleared first so that 87 can only come from this call and not from the case
        // before.
        qp::SetLastError(0);
        EXPECT_EQ(startDoc(&s), nullptr) << c.what;
        EXPECT_EQ(qp::GetLastError(), 87u) << c.what;
    }
    qp::SetLastError(0);
    EXPECT_EQ(startDoc(nullptr), nullptr);
    EXPECT_EQ(qp::GetLastError(), 87u);
    // Ending a null job counts as success, so a caller may pass on the result of a failed start.
    EXPECT_EQ(endDoc(nullptr), 1);
}

TEST_F(JobTest, PageNumbersGoOutAsExtraCommands) {
    DmpJob* job = startDoc(&start);
    ASSERT_NE(job, nullptr);
    // Pairs of page number and the byte expected in the command. Up to 255 the number goes out as
    // it is; above that it is the remainder by 255: 256 gives 1, 300 gives 45 (0x2D) and 510 gives
    // 0.
    const std::pair<int, int> pages[] = {{1, 1}, {255, 255}, {256, 1}, {300, 0x2D}, {510, 0}};
    for (auto [page, nn] : pages) {
        ASSERT_TRUE(startPage(job, page));
        ASSERT_TRUE(endPage(job));
    }
    ASSERT_TRUE(endDoc(job));
    const qout::DecodedJob d = qout::Decode(cap.bytes);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.pages.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        ASSERT_FALSE(d.pages[i].extras.empty());
        // Built from a list of characters because the fifth byte is zero; a plain string literal
        // would end there and lose the page byte after it.
        const std::string expected = {'\x1B', '\x28', '\x71', '\x01', '\x00', char(pages[i].second)};
        // The page number is the last extra command of its page. Commands made from printer values
        // come before it, so the test looks at back() and not at a fixed index.
        EXPECT_EQ(d.pages[i].extras.back(), expected) << pages[i].first;
        EXPECT_TRUE(d.pages[i].ended);
    }
    EXPECT_NE(Trace().find("OutputInitTwo 174"), std::string::npos); // Drv 0x103D of the model
}

TEST_F(JobTest, FlushLoopsUntilTheModuleIsDone) {
    // Three answers of "more" mean four rounds in total: three that ask for another flush and a
    // fourth that ends the loop. Each flush is completed before the next one starts.
    qp::test::ScopedEnv flushMore("QOUT_FLUSH_MORE", "3");
    DmpJob* job = startDoc(&start);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(startPage(job, 1));
    // The trace so far is kept so that its length can be cut off below, leaving only the calls
    // that endPage makes.
    const std::string before = Trace();
    ASSERT_TRUE(endPage(job));
    const std::string after = Trace().substr(before.size());
    EXPECT_EQ(after, "OutputFlush\nOutputComplete\nOutputFlush\nOutputComplete\nOutputFlush\nOutputComplete\n"
                     "OutputFlush\nOutputComplete\n");
    ASSERT_TRUE(endDoc(job));
    EXPECT_NE(Trace().find("OutputClose"), std::string::npos);
}

TEST_F(JobTest, AModuleWithoutInitTwoIsOpenedWithInit) {
    // The replacement goes in under the same file name, so the job looks for the module exactly as
    // before and only the exported functions differ.
    std::filesystem::remove(root.DriverHost() / "qztop4u.dll");
    root.Install("qztop4u.dll", "QoutNoInitTwo.so");
    DmpJob* job = startDoc(&start);
    ASSERT_NE(job, nullptr);
    endDoc(job);
    const std::string t = Trace();
    // The line end is part of the search text: without it "OutputInit" would also match
    // OutputInitTwo and OutputInitPart.
    EXPECT_NE(t.find("OutputInit\n"), std::string::npos);
    EXPECT_EQ(t.find("OutputInitTwo"), std::string::npos);
}

TEST_F(JobTest, MissingOutputModuleOrTableFailsTheStart) {
    std::filesystem::remove(root.DriverHost() / "mvx_1740.tbl");
    EXPECT_EQ(startDoc(&start), nullptr);
    // The table is put back before the module is removed, so the second start can fail only
    // because of the module.
    root.InstallTable("mvx_1740.tbl");
    std::filesystem::remove(root.DriverHost() / "qztop4u.dll");
    EXPECT_EQ(startDoc(&start), nullptr);
}

TEST_F(JobTest, EightBitWhiteRowsSendNothingAndInvertedDataIsTurnedBack) {
    // rows is the number of rows expected in slot 0 for a four-row band. The same value swaps its
    // meaning with the format: 255 is white in format 1 and sends 0 rows, but is full ink in
    // format 4 and sends all 4.
    struct Case {
        std::uint16_t format;
        std::uint8_t value;
        std::size_t rows;
    } cases[] = {{1, 255, 0}, {4, 255, 4}, {4, 0, 0}, {1, 0, 4}}; // format 4: 0 is white
    for (const auto& c : cases) {
        cap.bytes.clear();
        DmpStartRecord s = start;
        s.dataFormat = c.format;
        qout::DecodedJob d;
        ASSERT_NO_FATAL_FAILURE(PrintBand(s, c.value, d));
        ASSERT_EQ(d.pages.size(), 1u);
        // Black ink only: slot 0 (plane 3); every dot set on a fully inked row.
        const auto& slots = d.pages[0].slots;
        // An all-white page may have no slot 0 at all, and at() would throw then, so the count is
        // checked first.
        EXPECT_EQ(slots.count(0) ? slots.at(0).size() : 0u, c.rows) << c.format;
        if (c.rows) {
            for (const auto& [row, bytes] : slots.at(0))
                for (std::uint8_t b : bytes)
                    EXPECT_EQ(b, 0xFF) << row;
            EXPECT_EQ(slots.count(1), 1u); // cyan is in its slot, without dots
        }
    }
}

// Setting 52 = 5 turns form feeds on; the page length beside the flag (offset 126) is filled
// after it, so the form feed carries the page's length rather than 0.
TEST_F(JobTest, FormFeedsFromTheSettingsCarryThePageLength) {
    struct Case {
        std::int32_t setting52;
        int formFeedLength; // -1: the page ends without a form feed
    } cases[] = {{0, -1}, {5, 32}};
    for (const auto& c : cases) {
        cap.bytes.clear();
        // start already points at this array, so the change reaches the next startDoc without
        // touching the record.
        settings[52] = c.setting52;
        qout::DecodedJob d;
        ASSERT_NO_FATAL_FAILURE(PrintBand(start, 0, d));
        ASSERT_EQ(d.pages.size(), 1u) << c.setting52;
        EXPECT_EQ(d.pages[0].formFeedLength, c.formFeedLength) << c.setting52;
    }
}

TEST_F(JobTest, MonochromeJobHandsOnePlaneInSlotZero) {
    // The mode, the colour flag and the first mode selector are changed together to describe a
    // one-plane job.
    settings[8] = 1;
    start.colour = 0;
    start.modeSelector1 = 1;
    DmpJob* job = startDoc(&start);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(startPage(job, 1));
    std::vector<std::uint8_t> raster(64 * 2, 0);
    DmpBandRecord band = Band(64, 2, 8);
    ASSERT_TRUE(function(raster.data(), job, &band));
    ASSERT_TRUE(endDoc(job)); // without DmpEndPage: the open page is drained
    const qout::DecodedJob d = qout::Decode(cap.bytes);
    ASSERT_EQ(d.pages.size(), 1u);
    EXPECT_TRUE(d.pages[0].ended);
    // Exactly one slot is expected, unlike a colour job, where cyan's slot is present even without
    // dots.
    ASSERT_EQ(d.pages[0].slots.size(), 1u);
    EXPECT_EQ(d.pages[0].slots.begin()->first, 0);
}

TEST_F(JobTest, LeftOffsetBeyondTheBandMarksItEmpty) {
    // The offset of 100 lies inside the 200-pixel page but past the right edge of the 64-pixel
    // band, so no pixel of the band is left to print.
    start.leftOffset = 100;
    start.pageWidth = 200;
    DmpJob* job = startDoc(&start);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(startPage(job, 1));
    std::vector<std::uint8_t> raster(64 * 2, 0);
    DmpBandRecord band = Band(64, 2, 8);
    EXPECT_TRUE(function(raster.data(), job, &band));
    // The job writes the flag into the caller's own record and still reports success; an empty
    // band is not an error.
    EXPECT_EQ(band.empty, 1);
    DmpBandRecord none = Band(64, 2, 8);
    // A band already marked empty needs no raster, so null is accepted. Once the flag is cleared,
    // the same null pointer is a bad parameter and gives error 87.
    none.empty = 1;
    EXPECT_TRUE(function(nullptr, job, &none));
    none.empty = 0;
    qp::SetLastError(0);
    EXPECT_FALSE(function(nullptr, job, &none));
    EXPECT_EQ(qp::GetLastError(), 87u);
    endDoc(job);
}

TEST_F(JobTest, OneBitRotatedBandTurnsColumnsIntoRows) {
    // Both directions use the same raster, so only the order in which the buffer rows are gathered
    // can change the result.
    for (int flip : {0, 1}) {
        cap.bytes.clear();
        DmpStartRecord s = start;
        s.bitsPerPixel = 1;
        s.orientation = 1;
        s.flip = flip;
        s.pageWidth = 16; // before rotation; the job swaps them: rows of 3 pixels,
        s.pageLength = 3; // 16 rows
        DmpJob* job = startDoc(&s);
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(startPage(job, 1));
        // Three buffer rows of 16 pixels; a set bit is white. Buffer row 0 is all black.
        std::vector<std::uint8_t> raster(3 * 4, 0xFF);
        // Buffer rows are padded to 4 bytes, so the 16 pixels of row 0 fill bytes 0 and 1, and
        // bytes 2 and 3 are padding.
        raster[0] = raster[1] = 0;
        DmpBandRecord band = Band(16, 3, 1);
        ASSERT_TRUE(function(raster.data(), job, &band));
        ASSERT_TRUE(endPage(job));
        ASSERT_TRUE(endDoc(job));
        const qout::DecodedJob d = qout::Decode(cap.bytes);
        ASSERT_EQ(d.pages.size(), 1u);
        // Each output row has three pixels, one from each buffer row, with the first in the top
        // bit. Without flip the order is buffer rows 2, 1, 0, so black row 0 lands third: 0x80 >>
        // 2 = 0x20. With flip it comes first: 0x80.
        const auto& rows = d.pages[0].slots.at(0);
        ASSERT_EQ(rows.size(), 16u);
        // Output row k gathers column k from the last buffer row up (flip: from the first down).
        for (const auto& [row, bytes] : rows)
            EXPECT_EQ(bytes[0], flip ? 0x80 : 0x20) << row;
    }
}

TEST_F(JobTest, DepthMayChangeOnceFromOneToEight) {
    // The high byte is the depth the job starts with and the low byte the depth it may change to:
    // 0x0108 means 1 bit, then 8.
    start.bitsPerPixel = 0x0108;
    DmpJob* job = startDoc(&start);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(startPage(job, 1));
    std::vector<std::uint8_t> raster(64 * 2, 0);
    // The very first band already has the second depth, which uses up the change. The next 8-bit
    // band is then an ordinary one.
    DmpBandRecord band = Band(64, 2, 8);
    ASSERT_TRUE(function(raster.data(), job, &band));
    ASSERT_TRUE(function(raster.data(), job, &band));
    DmpBandRecord one = Band(64, 2, 1);
    EXPECT_FALSE(function(raster.data(), job, &one)); // the one change is spent
    ASSERT_TRUE(endPage(job));
    endDoc(job);
    // Both accepted bands start at y 0 and cover the same two rows, so the page holds 2 rows and
    // not 4. The refused band adds none.
    EXPECT_EQ(qout::Decode(cap.bytes).pages.at(0).slots.at(0).size(), 2u);
}

TEST_F(JobTest, AShortWriteFailsTheRowAndEndDocReportsTheDrain) {
    DmpJob* job = startDoc(&start);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(startPage(job, 1));
    // Counting from the writes already made lets starting the document and page succeed and makes
    // the very next write the first short one. The setting stays on, so the writes at endDoc are
    // short as well.
    cap.shortFrom = cap.writes + 1;
    std::vector<std::uint8_t> raster(64, 0);
    DmpBandRecord band = Band(64, 1, 8);
    EXPECT_FALSE(function(raster.data(), job, &band));
    EXPECT_FALSE(endDoc(job)); // the final drain could not be written
}

TEST_F(JobTest, PrinterValuesBecomeExtraCommandsLocallyAndFromTheServer) {
    const std::u16string value = u"TRAY2";
    ASSERT_EQ(qp::SetPrinterDataW(printer, u"HXUserCommand", qp::REG_SZ,
                                  reinterpret_cast<const qp::BYTE*>(value.c_str()), 10),
              0u); // no terminator stored
    DmpJob* job = startDoc(&start);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(startPage(job, 1));
    endDoc(job);
    auto extras = qout::Decode(cap.bytes).pages.at(0).extras;
    // One command from the stored value and one with the page number, in that order.
    ASSERT_EQ(extras.size(), 2u);
    // The length is given because the command ends with a zero byte that belongs to it: 9
    // characters of prefix, 5 of value and the terminator make 15. The job adds the terminator,
    // since the stored value has none.
    EXPECT_EQ(extras[0], std::string("@HX USER=TRAY2\0", 15));

    // A printer on a "\\server\share" port reads its values from the server's registry under
    // its own printer name.
    std::filesystem::create_directories(root.Root() / "net" / "PS1");
    qp::HKEY remote = nullptr;
    ASSERT_EQ(qp::RegConnectRegistryA("\\\\PS1", qp::HKEY_LOCAL_MACHINE, &remote), 0);
    qp::HKEY data = nullptr;
    ASSERT_EQ(qp::RegCreateKeyExA(
                  remote, "System\\CurrentControlSet\\Control\\Print\\Printers\\HX Shared\\PrinterDriverData",
                  0, nullptr, 0, qp::KEY_ALL_ACCESS, nullptr, &data, nullptr),
              0);
    const std::u16string note = u"FROM SERVER";
    // This value is stored with its terminator, 2 * 11 + 2 = 24 bytes, and the command must still
    // end in just one zero byte.
    qp::RegSetValueExW(data, u"HXJobComment", 0, qp::REG_SZ, reinterpret_cast<const qp::BYTE*>(note.c_str()),
                       qp::DWORD(2 * note.size() + 2));
    qp::RegCloseKey(data);
    qp::RegCloseKey(remote);
    ASSERT_TRUE(harness::SeedPrinter("HX Shared", "HX Series Driver", "\\\\PS1\\hxshare"));
    qp::HANDLE shared = nullptr;
    ASSERT_TRUE(qp::OpenPrinterA("HX Shared", &shared, nullptr));
    cap.bytes.clear();
    // Only the printer handle differs from the first job. The first printer still has its user
    // command, so two extras here also show that its value does not leak into this job.
    DmpStartRecord s = start;
    s.printer = shared;
    job = startDoc(&s);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(startPage(job, 1));
    endDoc(job);
    qp::ClosePrinter(shared);
    extras = qout::Decode(cap.bytes).pages.at(0).extras;
    ASSERT_EQ(extras.size(), 2u);
    EXPECT_EQ(extras[0], std::string("@HX NOTE=FROM SERVER\0", 21));
}

} // namespace

namespace {

// Record of how ShortOnce was called, in call order, so the test can tell a repeated row from a
// new one.
struct SpanLog {
    std::vector<std::pair<int, int>> calls; // (row, capacity)
    bool grew = false;
};
// The span callbacks receive the same context as Write, and that is the Capture, so the log has to
// be reached through a global. It points at a local of the running test and is set before the job
// starts.
SpanLog* g_Spans = nullptr;

// This count sets the capacity of the first buffer, which is why the first logged call has a
// capacity of 4.
std::int32_t FourSpans(std::intptr_t, std::int32_t, std::int32_t) {
    return 4;
}
// Refuses a buffer under 150 items by giving the needed count together with
// ERROR_INSUFFICIENT_BUFFER, then fills all 150 when called again with enough room.
DmpBool ShortOnce(std::intptr_t, std::int32_t row, DmpSpan* spans, std::int32_t capacity,
                  std::int32_t* count) {
    g_Spans->calls.push_back({row, capacity});
    if (capacity < 150) {
        // The first answer asks for a buffer of 150 items.
        *count = 150;
        qp::SetLastError(qp::ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    g_Spans->grew = true;
    for (int i = 0; i < 150; ++i)
        spans[i] = {200 + i, 200 + i}; // beyond the row: clipped away
    // This replaces the first out-of-range item, leaving a single span inside the 100-pixel row.
    // Both ends are included, so 10 to 19 is ten pixels.
    spans[0] = {10, 19};
    *count = 150;
    return 1;
}

TEST_F(JobTest, MixedModeGrowsTheSpanBufferWhenAsked) {
    SpanLog log;
    g_Spans = &log;
    settings[6] = 3; // mixed mode, choice 1: spans per row
    start.mixedChoice = 1;
    start.spanCount = FourSpans;
    start.spanList = ShortOnce;
    start.pageWidth = 100;
    DmpJob* job = startDoc(&start);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(startPage(job, 1));
    std::vector<std::uint8_t> raster(100 * 2, 0);
    DmpBandRecord band = Band(100, 2, 8);
    ASSERT_TRUE(function(raster.data(), job, &band));
    ASSERT_TRUE(endPage(job));
    ASSERT_TRUE(endDoc(job));
    // Checked as fatal because the lines below index the first three calls.
    ASSERT_GE(log.calls.size(), 3u);
    EXPECT_EQ(log.calls[0], std::make_pair(0, 4));
    EXPECT_EQ(log.calls[1], std::make_pair(0, 150)); // the same row again, with the larger buffer
    // The larger buffer is kept for the following row, so row 1 is not refused first.
    EXPECT_EQ(log.calls[2], std::make_pair(1, 150));
    EXPECT_TRUE(log.grew);
    // Both rows print fully in black through the two parameter sets.
    const qout::DecodedJob d = qout::Decode(cap.bytes);
    const auto& rows = d.pages.at(0).slots.at(0);
    ASSERT_EQ(rows.size(), 2u);
    // 12 bytes cover 96 of the 100 pixels. The last 4 pixels share a byte with unused positions,
    // so that byte is not compared.
    for (const auto& [row, bytes] : rows)
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_EQ(bytes[i], 0xFF) << row << " byte " << i;
    g_Spans = nullptr;
}

} // namespace

namespace {

TEST_F(JobTest, OutputModuleFailuresFailTheirCall) {
    // fail names the module function made to fail, and stage the job call that has to report it;
    // the calls before that one must still succeed.
    struct Case {
        const char* fail;
        const char* stage; // the call that must fail
    } cases[] = {{"OutputInitPart", "page"},
                 {"OutputProduce", "band"},
                 {"OutputComplete", "band"},
                 {"OutputFlush", "end page"},
                 {"OutputOpen", "start"}};
    for (const auto& c : cases) {
        qp::test::ScopedEnv fail("QOUT_FAIL", c.fail);
        // A fresh trace for each case, so that the search for OutputProduce below cannot find a
        // line from an earlier job.
        std::filesystem::remove(trace);
        DmpJob* job = startDoc(&start);
        if (std::string(c.stage) == "start") {
            EXPECT_EQ(job, nullptr) << c.fail;
            // A failed start returns no job, so there is nothing to print to or end.
            continue;
        }
        ASSERT_NE(job, nullptr) << c.fail;
        const bool page = startPage(job, 1);
        EXPECT_EQ(page, std::string(c.stage) != "page") << c.fail;
        std::vector<std::uint8_t> raster(64, 0);
        DmpBandRecord band = Band(64, 1, 8);
        const bool row = function(raster.data(), job, &band);
        // After a refused page the band call is still made, but its result is not judged.
        if (page) {
            EXPECT_EQ(row, std::string(c.stage) != "band") << c.fail;
        }
        if (page && std::string(c.stage) == "end page") {
            EXPECT_FALSE(endPage(job)) << c.fail;
        }
        // The result is ignored because the chosen function is still set to fail while the job
        // drains.
        endDoc(job);
        if (std::string(c.fail) == "OutputProduce") {
            // A refused row is not completed.
            const std::string t = Trace();
            const auto at = t.find("OutputProduce");
            ASSERT_NE(at, std::string::npos);
            EXPECT_NE(t.substr(at, 40).find("\nOutputFlush"), std::string::npos) << t.substr(at, 40);
        }
    }
    // Chunk lists with no chunks write nothing and succeed.
    qp::test::ScopedEnv emptyLists("QOUT_EMPTY_LISTS", "1");
    cap.bytes.clear();
    DmpJob* job = startDoc(&start);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(startPage(job, 1));
    std::vector<std::uint8_t> raster(64, 0);
    DmpBandRecord band = Band(64, 1, 8);
    EXPECT_TRUE(function(raster.data(), job, &band));
    EXPECT_TRUE(endPage(job));
    EXPECT_TRUE(endDoc(job));
    // Even the page-number command reaches the callback through the module's chunk lists, so a
    // whole job with empty lists leaves no byte.
    EXPECT_TRUE(cap.bytes.empty());
}

} // namespace

namespace {

// The job's database is the recording stand-in, which answers as Modelbase does.
class RecordedJobTest : public JobTest {
protected:
    void* recorder = nullptr;
    using AskedFn = bool (*)(int, std::uint16_t, std::uint32_t*, std::int32_t*);
    using SizeAnswerFn = void (*)(int, std::uint16_t, std::int32_t);
    // Called with a group (1 for root ids, 2 for driver ids) and an id. It tells whether that id
    // was asked for and returns the number of settings passed and the first of them.
    AskedFn asked = nullptr;
    SizeAnswerFn sizeAnswer = nullptr;

    void SetUp() override {
        // The base must run first: it fills the start record, whose database is then replaced by
        // the recorder.
        JobTest::SetUp();
        recorder = dmp::sys::LoadModule(dmp::sys::Widen((BinDir() / "RecordDb.so").string()));
        ASSERT_NE(recorder, nullptr);
        asked = reinterpret_cast<AskedFn>(dmp::sys::FindProc(recorder, "RecordDbAsked"));
        sizeAnswer = reinterpret_cast<SizeAnswerFn>(dmp::sys::FindProc(recorder, "RecordDbSizeAnswer"));
        ASSERT_TRUE(asked && sizeAnswer);
        start.database = recorder;
    }
    // Unloading the stand-in forgets what it recorded.
    void TearDown() override {
        dmp::sys::FreeModule(recorder);
        JobTest::TearDown();
    }
};

TEST_F(RecordedJobTest, RootIdNineReadsSettingZeroOfTheJob) {
    // A value other than 0 tells this setting apart from the job's sub-id, which is 0 here.
    settings[0] = 5;
    DmpJob* job = startDoc(&start);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(endDoc(job));
    std::uint32_t count = 0;
    std::int32_t setting0 = 0;
    ASSERT_TRUE(asked(1, MPD_ROOT_DOT_GRID_EQUAL, &count, &setting0));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(setting0, 5);
    // Other root ids read the job's sub-id, the driver ids the whole settings array.
    ASSERT_TRUE(asked(1, MPD_ROOT_PRINTER_CODE, &count, &setting0));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(setting0, 0);
    ASSERT_TRUE(asked(2, MPD_DRV_PRINT_MODE, &count, &setting0));
    // 98 is the full length of the settings array, against a single value for the root ids above.
    EXPECT_EQ(count, 98u);
}

TEST_F(RecordedJobTest, APrintModeSizeAnswerOfOneFailsQuietly) {
    // Each size answer makes the start fail, but MPD_NO_BRANCH leaves the last error at 0 while
    // the other two set 87.
    struct Case {
        std::int32_t answer;
        std::uint32_t error;
    } cases[] = {{MPD_NO_BRANCH, 0}, {MPD_BAD_DATA, 87}, {MPD_NOT_FOUND, 87}};
    for (const auto& c : cases) {
        // The answer replaces the recorder's normal one for this id, and each pass sets it anew.
        sizeAnswer(2, MPD_DRV_PRINT_MODE, c.answer);
        qp::SetLastError(0);
        EXPECT_EQ(startDoc(&start), nullptr) << c.answer;
        EXPECT_EQ(qp::GetLastError(), c.error) << c.answer;
    }
}

// The RGB pre-pass of a 24-bit band reads the band's own line format: the first band of a job
// is corrected like every later one. A warm RGB table tells red from blue.
TEST_F(JobTest, EveryTwentyFourBitBandGetsTheSameRgbCorrection) {
    using namespace dmp::tw;
    // The ids have to agree across the sections: the mode record refers to colour 1501 and 1510
    // and halftone 2000, its planes to dither 2100, and each is added below under that number.
    TableImage t;
    t.id = "MVX1740 WARM";
    ModeRecordSpec r;
    r.key = 1;
    r.A[12] = 1501;
    r.A[14] = 1510;
    r.A18 = 2000;
    for (int p = 0; p < 4; ++p)
        r.planes[p] = {0, 2, 1, 2100, 0, 0};
    t.Add(dmp::KindModes, 1001, ModeSection(0, {r}));
    int channels = 0;
    GridFn warm, ink;
    ASSERT_TRUE(NamedGrid("rgb-warm", channels, warm));
    // channels is overwritten by this second call, so it holds the ink grid's count when section
    // 1510 is built. The RGB section passes its 3 directly.
    ASSERT_TRUE(NamedGrid("ink4-ucr", channels, ink));
    t.Add(dmp::KindColour, 1501, ColourSection(0, {}, 3, warm));
    t.Add(dmp::KindColour, 1510, ColourSection(1, {0, 64, 128, 192, 255}, channels, ink));
    t.Add(dmp::KindHalftone, 2000,
          RawCurves({IdentityCurve16(), IdentityCurve16(), IdentityCurve16(), IdentityCurve16()}));
    t.Add(dmp::KindHalftone, 2100, RawDither(8, 8, Bayer8()));
    // The fixture's installed table is removed so that the job finds this one under the same name.
    std::filesystem::remove(root.DriverHost() / "mvx_1740.tbl");
    root.WriteTable("mvx_1740.tbl", t);

    struct Case {
        const char* what;
        std::uint16_t dataFormat;
        std::uint16_t firstBits; // the depth of the job's first band
    } cases[] = {{"data format 1", 1, 24}, {"data format 6", 6, 24}, {"after an 8-bit band", 1, 8}};
    for (const auto& c : cases) {
        cap.bytes.clear();
        DmpStartRecord s = start;
        s.dataFormat = c.dataFormat;
        // For the mixed case the value is (8 << 8) | 24 = 0x0818: first depth 8, then 24. A plain
        // 24 allows no change.
        s.bitsPerPixel = std::uint16_t(c.firstBits == 24 ? 24 : (8 << 8) | 24); // one change, 8 to 24
        DmpJob* job = startDoc(&s);
        ASSERT_NE(job, nullptr) << c.what;
        // Blue-ish and red-ish pixels, whose correction differs when the channels are swapped.
        std::vector<std::uint8_t> rgb(64 * 8 * 3);
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            // i / 3 is the pixel number and its remainder by 64 the column: i = 96 is pixel 32,
            // the first one of the right half.
            const bool left = (i / 3) % 64 < 32;
            rgb[i] = left ? 60 : 200;
            rgb[i + 1] = 120;
            rgb[i + 2] = left ? 200 : 60;
        }
        // Page 1 carries the job's first 24-bit band and page 2 a later one with the same pixels,
        // so any difference between the pages comes from the band's place in the job.
        for (int page = 1; page <= 2; ++page) {
            ASSERT_TRUE(startPage(job, page)) << c.what;
            if (page == 1 && c.firstBits == 8) {
                // White in data format 1 sends no rows, so this band uses the 8-bit depth first
                // without adding anything that would make page 1 differ from page 2.
                std::vector<std::uint8_t> grey(64 * 8, 255);
                DmpBandRecord band = Band(64, 8, 8);
                ASSERT_TRUE(function(grey.data(), job, &band)) << c.what;
            }
            // The job gets a writable buffer, so each page starts from its own copy of the
            // original pixels.
            std::vector<std::uint8_t> raster = rgb;
            DmpBandRecord band = Band(64, 8, 24);
            ASSERT_TRUE(function(raster.data(), job, &band)) << c.what;
            ASSERT_TRUE(endPage(job)) << c.what;
        }
        ASSERT_TRUE(endDoc(job));
        const qout::DecodedJob d = qout::Decode(cap.bytes);
        ASSERT_EQ(d.pages.size(), 2u) << c.what;
        // Two empty pages would also compare equal, so the first must be shown to hold data.
        EXPECT_FALSE(d.pages[0].slots.empty()) << c.what;
        EXPECT_EQ(d.pages[0].slots, d.pages[1].slots) << c.what;
    }
}

} // namespace

namespace {

std::int32_t OneSpan(std::intptr_t, std::int32_t, std::int32_t) {
    return 1;
}
// The left half of every row belongs to the first parameter set.
DmpBool LeftHalf(std::intptr_t, std::int32_t, DmpSpan* spans, std::int32_t capacity, std::int32_t* count) {
    if (capacity < 1)
        return 0;
    // Both ends are included: 0 to 31 is 32 of the row's 64 pixels.
    spans[0] = {0, 31};
    *count = 1;
    return 1;
}

// Mixed mode with a 2-bit first set (a 2:1 mode) and a 1-bit second set: the job starts, and
// the second set's dots reach the 2-bit rows through the byte-translation tables at the
// model's levels (black 3: both dot positions).
TEST_F(JobTest, MixedDepthJobsTranslateTheSecondSetsDots) {
    settings[6] = 3;
    start.mixedChoice = 1;
    start.modeSelector1 = 3; // 2:1, two bits per pixel
    start.modeSelector2 = 0; // one bit per pixel
    start.spanCount = OneSpan;
    start.spanList = LeftHalf;
    qout::DecodedJob d;
    ASSERT_NO_FATAL_FAILURE(PrintBand(start, 0, d)); // black everywhere
    ASSERT_EQ(d.pages.size(), 1u);
    ASSERT_EQ(d.bits, 2);
    const auto& rows = d.pages[0].slots.at(0);
    ASSERT_EQ(rows.size(), 4u); // every row once, the last two from the store's drain
    for (const auto& [row, bytes] : rows) {
        // At 2 bits a pixel, 64 pixels take 16 bytes, and pixel 32 starts at byte 8. A full 0xFF
        // byte is four pixels at level 3.
        ASSERT_GE(bytes.size(), 16u);
        // The right half (pixels 32..63) is the second set's: full dots at level 3.
        for (std::size_t i = 8; i < 16; ++i)
            EXPECT_EQ(bytes[i], 0xFF) << row << " byte " << i;
    }
}

} // namespace
