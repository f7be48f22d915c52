// The Mervan K driver as the printer device uses it: installed by `Qmachine install`, driven
// through the platform's printer DCs with pages drawn as runs of bottom-up 24-bit DIB rows, its
// command bytes despooled to the printer's port and read back with the stream decoder.
#include "qout_stream.h"

#include "qp/despool.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/gdi.h"
#include "qp/printdrv.h"
#include "qp/profile.h"
#include "qp/spool.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qp;

constexpr const char* kDataFile = "C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\MERVANK.INI";
// 1.5 x 1 inch at 600 dpi: 900 x 600 device pixels.
constexpr short kPaperWidth = 381, kPaperLength = 254;
constexpr int kWidth = 900, kHeight = 600;
// The printer device draws bands of this many lines, each as runs of its non-white rows.
constexpr int kDeviceBand = 50;

constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0), kCyan = RGB(0, 255, 255),
                   kRed = RGB(255, 0, 0);

struct Block {
    int x0, y0, x1, y1;
    COLORREF colour;
};
using Page = std::vector<Block>;

// Dot coverage of the black, yellow, magenta and cyan slots that a colour prints with.
struct Inks {
    COLORREF colour;
    double slot[4];
};
constexpr Inks kInks[] = {
    {kBlack, {1, 0, 0, 0}}, {kCyan, {0, 0, 0, 1}}, {kRed, {0, 1, 1, 0}}, {kWhite, {0, 0, 0, 0}}};

const Page kSquares = {{100, 100, 300, 300, kBlack}, {500, 100, 700, 300, kCyan}};
const Page kBar = {{50, 400, 850, 520, kRed}};

COLORREF At(const Page& page, int x, int y) {
    for (const Block& b : page)
        if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1)
            return b.colour;
    return kWhite;
}

bool BlankRow(const Page& page, int y) {
    return std::none_of(page.begin(), page.end(), [&](const Block& b) { return y >= b.y0 && y < b.y1; });
}

// One run of rows [top, top + rows) as a bottom-up 24-bit DIB at its page line.
int DrawRun(HDC dc, const Page& page, int top, int rows) {
    const int stride = (kWidth * 3 + 3) / 4 * 4;
    std::vector<BYTE> bits(std::size_t(stride) * std::size_t(rows), 0xFF);
    for (int r = 0; r < rows; ++r) {
        BYTE* row = bits.data() + std::size_t(stride) * std::size_t(rows - 1 - r);
        for (int x = 0; x < kWidth; ++x) {
            const COLORREF c = At(page, x, top + r);
            row[3 * x] = GetBValue(c);
            row[3 * x + 1] = GetGValue(c);
            row[3 * x + 2] = GetRValue(c);
        }
    }
    BITMAPINFO bmi{};
    bmi.bmiHeader = {40, kWidth, rows, 1, 24, BI_RGB, DWORD(bits.size()), 23617, 23617, 0, 0};
    return StretchDIBits(dc, 0, top, kWidth, rows, 0, 0, kWidth, rows, bits.data(), &bmi, DIB_RGB_COLORS,
                         SRCCOPY);
}

// Draws a page as the printer device does: band by band, each band's runs of non-white rows.
bool DrawPage(HDC dc, const Page& page) {
    for (int band = 0; band < kHeight; band += kDeviceBand)
        for (int y = band, end = std::min(kHeight, band + kDeviceBand); y < end;) {
            if (BlankRow(page, y)) {
                ++y;
                continue;
            }
            int run = y;
            while (run < end && !BlankRow(page, run))
                ++run;
            if (DrawRun(dc, page, y, run - y) == GDI_ERROR)
                return false;
            y = run;
        }
    return true;
}

// The printer's DEVMODE with the small test paper.
std::vector<BYTE> SmallPaper(const std::string& printer) {
    spool::Printer handle(printer);
    const LONG size = DocumentPropertiesA(0, handle.get(), nullptr, nullptr, nullptr, 0);
    std::vector<BYTE> bytes(std::size_t(std::max<LONG>(size, LONG(sizeof(DEVMODEA)))));
    auto& dm = *reinterpret_cast<DEVMODEA*>(bytes.data());
    EXPECT_EQ(DocumentPropertiesA(0, handle.get(), nullptr, &dm, nullptr, DM_OUT_BUFFER), DOCPROPERTIES_IDOK);
    dm.dmFields = (dm.dmFields | DM_PAPERWIDTH | DM_PAPERLENGTH) & ~DM_FORMNAME;
    dm.dmPaperWidth = kPaperWidth;
    dm.dmPaperLength = kPaperLength;
    return bytes;
}

// A printer DC of the model on the test paper, deleted with the object.
struct Dc {
    std::vector<BYTE> devMode;
    HDC dc;
    Dc(const std::string& printer, const std::string& model)
        : devMode(SmallPaper(printer)), dc(CreateDCA(model.c_str(), printer.c_str(), nullptr,
                                                     reinterpret_cast<DEVMODEA*>(devMode.data()))) {}
    ~Dc() {
        if (dc)
            DeleteDC(dc);
    }
};

// Prints the pages as one document; false at the first call that fails.
bool PrintDocument(HDC dc, const std::vector<Page>& pages, const char* output = nullptr) {
    DOCINFOA doc{int(sizeof(DOCINFOA)), "Test page", output, nullptr, 0};
    if (StartDocA(dc, &doc) <= 0)
        return false;
    for (const Page& page : pages)
        if (StartPage(dc) <= 0 || !DrawPage(dc, page) || EndPage(dc) <= 0)
            return false;
    return EndDoc(dc) > 0;
}

qout::DecodedJob Decoded(const std::filesystem::path& port) {
    const std::string bytes = test::ReadHostFile(port);
    return qout::Decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Each block's inks, a few pixels inside its edges, and no ink in the white margin.
void ExpectInks(const qout::DecodedPage& printed, const Page& page) {
    Page regions = page;
    regions.push_back({0, 0, kWidth, 60, kWhite});
    for (const Block& b : regions) {
        const Inks& inks = *std::find_if(std::begin(kInks), std::end(kInks),
                                         [&](const Inks& i) { return i.colour == b.colour; });
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_NEAR(qout::DotCoverage(printed, slot, b.x0 + 4, b.y0 + 4, b.x1 - 4, b.y1 - 4),
                        inks.slot[slot], 0.07)
                << "block at " << b.x0 << "," << b.y0 << " slot " << slot;
    }
}

std::vector<std::string> LogLines(std::string_view prefix) {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadHostFile(spool::LogFile()));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

std::string Quote(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

class MervanDriver : public ::testing::Test {
protected:
    test::Machine machine;

    // The driver and the dump module go in as a user installs them.
    void SetUp() override {
        const auto manifests = test::SourceDir() / "data" / "manifest.d";
        ASSERT_FALSE(test::BuiltFile("Qmachine").empty());
        const std::string command = Quote(test::BuiltFile("Qmachine")) + " install --bin " +
                                    Quote(test::BinDir()) + " --source " + Quote(test::SourceDir()) + " " +
                                    Quote(manifests / "dump.manifest") + " " +
                                    Quote(manifests / "mervan.manifest") + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // A printer of the model on a port; a port that names a file is added to the local monitor.
    static void AddPrinter(const std::string& name, const std::string& port, const std::string& model) {
        if (port != "FILE:") {
            ASSERT_TRUE(spool::AddLocalPort(port.c_str())) << GetLastError();
        }
        ASSERT_TRUE(spool::AddLocalPrinter(name, port, model)) << GetLastError();
    }

    static std::filesystem::path PortFile(const std::string& port) {
        return MapPath(SystemDirectory() + "\\" + port);
    }
};

// Every model name is installed: a printer of each, on its own port file, prints the page.
TEST_F(MervanDriver, EachModelPrintsToItsPortFile) {
    for (int k = 1; k <= 5; ++k) {
        const std::string model = "Mervan K" + std::to_string(k),
                          port = "MERVANK" + std::to_string(k) + ".PRN";
        ASSERT_NO_FATAL_FAILURE(AddPrinter(model + " on file", port, model));
        Dc dc(model + " on file", model);
        ASSERT_NE(dc.dc, nullptr) << model;
        EXPECT_TRUE(PrintDocument(dc.dc, {kSquares})) << model << " " << GetLastError();
    }
    EXPECT_EQ(spool::Pump(), 5u);
    for (int k = 1; k <= 5; ++k) {
        const qout::DecodedJob job = Decoded(PortFile("MERVANK" + std::to_string(k) + ".PRN"));
        EXPECT_EQ(job.error, "");
        EXPECT_EQ(job.xres, 600);
        ASSERT_EQ(job.pages.size(), 1u) << k;
        EXPECT_TRUE(job.pages[0].ended);
        ExpectInks(job.pages[0], kSquares);
    }
}

// One document per page, as the printer device prints: each is one job in the spooler's log,
// and the port file takes them one after the other. A document of two pages is one job.
TEST_F(MervanDriver, DocumentsReachThePortInOrder) {
    ASSERT_NO_FATAL_FAILURE(AddPrinter("K1", "K1.PRN", "Mervan K1"));
    {
        Dc dc("K1", "Mervan K1");
        ASSERT_TRUE(PrintDocument(dc.dc, {kSquares}));
        ASSERT_TRUE(PrintDocument(dc.dc, {kBar}));
        ASSERT_TRUE(PrintDocument(dc.dc, {kBar, kSquares}));
    }
    EXPECT_EQ(spool::Pump(), 3u);
    const auto printed = LogLines("printed ");
    ASSERT_EQ(printed.size(), 3u);
    for (std::size_t i = 0; i < printed.size(); ++i) {
        EXPECT_NE(printed[i].find(i < 2 ? ": 1 page(s)" : ": 2 page(s)"), std::string::npos) << printed[i];
        EXPECT_NE(printed[i].find("of \"K1\""), std::string::npos) << printed[i];
        EXPECT_NE(printed[i].find("to K1.PRN"), std::string::npos) << printed[i];
    }
    const qout::DecodedJob job = Decoded(PortFile("K1.PRN"));
    ASSERT_EQ(job.pages.size(), 4u);
    const Page expected[] = {kSquares, kBar, kBar, kSquares};
    for (std::size_t i = 0; i < 4; ++i)
        ExpectInks(job.pages[i], expected[i]);
    // Sent jobs leave the queue; a second pump has nothing to send.
    EXPECT_EQ(spool::Pump(), 0u);
}

// FILE: takes the document's output file, else the job's capture folder; a port file in the
// system folder takes the bytes as they are.
TEST_F(MervanDriver, PortsTakeTheCommandBytes) {
    ASSERT_NO_FATAL_FAILURE(AddPrinter("On file", "FILE:", "Mervan K2"));
    DWORD job = 0;
    {
        Dc dc("On file", "Mervan K2");
        ASSERT_TRUE(PrintDocument(dc.dc, {kBar}, "C:\\OUT\\BAR.PRN"));
        DOCINFOA doc{int(sizeof(DOCINFOA)), "Captured", nullptr, nullptr, 0};
        job = DWORD(StartDocA(dc.dc, &doc));
        ASSERT_GT(int(job), 0);
        ASSERT_GT(StartPage(dc.dc), 0);
        ASSERT_TRUE(DrawPage(dc.dc, kSquares));
        ASSERT_GT(EndDoc(dc.dc), 0);
    }
    EXPECT_EQ(spool::Pump(), 2u);
    const qout::DecodedJob toOutput = Decoded(machine.Host("C:\\OUT\\BAR.PRN"));
    ASSERT_EQ(toOutput.pages.size(), 1u);
    ExpectInks(toOutput.pages[0], kBar);
    const qout::DecodedJob captured =
        Decoded(std::filesystem::path(print::CaptureFolder("On file", job)) / "output.prn");
    ASSERT_EQ(captured.pages.size(), 1u);
    ExpectInks(captured.pages[0], kSquares);
}

// A model the driver has no library for, a library that does not load, and a job cancelled while
// its bands go out end the document with the error the DC reports; the next document prints.
TEST_F(MervanDriver, FailuresEndTheDocumentWithTheirError) {
    ASSERT_NO_FATAL_FAILURE(AddPrinter("K3", "K3.PRN", "Mervan K3"));
    const std::string models = machine.Read(kDataFile);
    struct Case {
        const char* name;
        const char* library; // the model's [Models] entry; null keeps the installed one
        bool cancelInPage;
        DWORD error;
    };
    const Case cases[] = {
        {"no library for the model", "", false, ERROR_UNKNOWN_PRINTER_DRIVER},
        {"library missing", "NoSuchModel.DLL", false, ERROR_MOD_NOT_FOUND},
        {"job cancelled while printing", nullptr, true, ERROR_PRINT_CANCELLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.library) {
            ASSERT_TRUE(WriteProfileValue(kDataFile, "Models", "Mervan K3", c.library));
        }
        Dc dc("K3", "Mervan K3");
        ASSERT_NE(dc.dc, nullptr);
        DOCINFOA doc{int(sizeof(DOCINFOA)), "Failing", nullptr, nullptr, 0};
        const int job = StartDocA(dc.dc, &doc);
        if (!c.cancelInPage) {
            EXPECT_EQ(job, SP_ERROR);
            EXPECT_EQ(GetLastError(), c.error);
        } else {
            ASSERT_GT(job, 0);
            ASSERT_GT(StartPage(dc.dc), 0);
            ASSERT_TRUE(DrawPage(dc.dc, kSquares));
            spool::Printer printer("K3");
            ASSERT_TRUE(SetJobA(printer.get(), DWORD(job), 0, nullptr, JOB_CONTROL_CANCEL));
            EXPECT_EQ(EndPage(dc.dc), SP_ERROR);
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(EndDoc(dc.dc), SP_ERROR);
        }
        machine.Write(kDataFile, models);
        EXPECT_TRUE(PrintDocument(dc.dc, {kBar})) << GetLastError();
    }
    EXPECT_EQ(spool::Pump(), 3u);
    EXPECT_EQ(Decoded(PortFile("K3.PRN")).pages.size(), 3u);
}

// A page drawn as top-down 32-bit DIBs of half the size, stretched twice as wide and high,
// prints exactly as the same page drawn as unscaled bottom-up 24-bit runs.
TEST_F(MervanDriver, StretchedDibsPrintAsTheirPixels) {
    ASSERT_NO_FATAL_FAILURE(AddPrinter("K5", "K5.PRN", "Mervan K5"));
    {
        Dc dc("K5", "Mervan K5");
        ASSERT_TRUE(PrintDocument(dc.dc, {kSquares}));
        DOCINFOA doc{int(sizeof(DOCINFOA)), "Stretched", nullptr, nullptr, 0};
        ASSERT_GT(StartDocA(dc.dc, &doc), 0);
        ASSERT_GT(StartPage(dc.dc), 0);
        constexpr int kHalf = kWidth / 2, kRows = 10;
        for (int top = 0; top < kHeight; top += 2 * kRows) {
            std::vector<std::uint32_t> bits(std::size_t(kHalf) * kRows);
            for (int r = 0; r < kRows; ++r)
                for (int x = 0; x < kHalf; ++x) {
                    const COLORREF c = At(kSquares, 2 * x, top + 2 * r);
                    bits[std::size_t(r) * kHalf + std::size_t(x)] =
                        std::uint32_t(GetRValue(c)) << 16 | std::uint32_t(GetGValue(c)) << 8 | GetBValue(c);
                }
            BITMAPINFO bmi{};
            bmi.bmiHeader = {40, kHalf, -kRows, 1, 32, BI_RGB, DWORD(bits.size() * 4), 0, 0, 0, 0};
            ASSERT_NE(StretchDIBits(dc.dc, 0, top, kWidth, 2 * kRows, 0, 0, kHalf, kRows, bits.data(), &bmi,
                                    DIB_RGB_COLORS, SRCCOPY),
                      GDI_ERROR);
        }
        ASSERT_GT(EndDoc(dc.dc), 0);
    }
    ASSERT_EQ(spool::Pump(), 2u);
    const qout::DecodedJob job = Decoded(PortFile("K5.PRN"));
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(job.pages[0].slots, job.pages[1].slots);
    ExpectInks(job.pages[1], kSquares);
}

// Drawing goes down the page: a run above the bands already handed on is refused, as those rows
// are with the printer.
TEST_F(MervanDriver, DrawingAboveFinishedBandsIsRefused) {
    ASSERT_NO_FATAL_FAILURE(AddPrinter("K4", "K4.PRN", "Mervan K4"));
    Dc dc("K4", "Mervan K4");
    DOCINFOA doc{int(sizeof(DOCINFOA)), "Upwards", nullptr, nullptr, 0};
    ASSERT_GT(StartDocA(dc.dc, &doc), 0);
    ASSERT_GT(StartPage(dc.dc), 0);
    EXPECT_NE(DrawRun(dc.dc, kBar, 400, 100), GDI_ERROR);
    EXPECT_EQ(DrawRun(dc.dc, kSquares, 100, 50), GDI_ERROR);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Rows still held take more drawing.
    EXPECT_NE(DrawRun(dc.dc, kBar, 450, 70), GDI_ERROR);
    EXPECT_GT(EndDoc(dc.dc), 0);
}

} // namespace
