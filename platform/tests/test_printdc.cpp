// Printer DCs and the driver side of the spooler: forms, the driver's DEVMODE, documents made of
// StretchDIBits calls as the printer device draws bands (runs of rows as bottom-up 24-bit DIBs),
// the recording the stand-in driver keeps, and the failure points of the print calls.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/gdi.h"
#include "qp/printdrv.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"
#include "qp/version.h"

#include "helpers/test_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qp;

constexpr const char* kPrinter = "Proof";
constexpr const char* kDriver = "Proof Driver";
constexpr const char* kDescriptionFile = "C:\\PROOFDRV.INI";
// 10 dpi keeps Letter at 85 x 110 device pixels.
constexpr const char* kDescription = "[Driver]\nXResolution=10\nDriverVersion=0x0804\nDriverExtra=1200\n"
                                     "Form=Letter\n[Forms]\n13 x 19=329000 483000\n";
constexpr int kLetterWidth = 85, kLetterHeight = 110;

// Installs the proof driver of this family with its description (and library) and adds a printer
// on FILE: that uses it.
// The proof driver's spooler key in this family's environment.
std::string DriverKey() {
    return std::string("System\\CurrentControlSet\\Control\\Print\\Environments\\") +
           (IsWin9x() ? "Windows 4.0\\Drivers\\" : "Windows NT x86\\Drivers\\Version-3\\") + kDriver;
}

void InstallPrinter(const std::string& description = kDescription, const std::string& library = {}) {
    ASSERT_TRUE(WriteFileAtomic(kDescriptionFile, description));
    const std::string key = DriverKey();
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, key, "Data File", kDescriptionFile), 0);
    if (!library.empty()) {
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, key, "Driver", library), 0);
    }
    ASSERT_TRUE(spool::AddLocalPrinter(kPrinter, "FILE:", kDriver));
}

std::vector<BYTE> DriverDevMode() {
    spool::Printer printer(kPrinter);
    const LONG size = DocumentPropertiesA(0, printer.get(), nullptr, nullptr, nullptr, 0);
    EXPECT_GT(size, LONG(sizeof(DEVMODEA)));
    std::vector<BYTE> bytes(std::size_t(std::max(size, LONG(sizeof(DEVMODEA)))));
    EXPECT_EQ(DocumentPropertiesA(0, printer.get(), nullptr, reinterpret_cast<DEVMODEA*>(bytes.data()),
                                  nullptr, DM_OUT_BUFFER),
              DOCPROPERTIES_IDOK);
    return bytes;
}

DEVMODEA& Public(std::vector<BYTE>& devMode) {
    return *reinterpret_cast<DEVMODEA*>(devMode.data());
}

struct Page {
    int width = 0, height = 0;
    std::vector<BYTE> rgb;
    COLORREF At(int x, int y) const {
        const BYTE* p = &rgb[(std::size_t(y) * width + x) * 3];
        return RGB(p[0], p[1], p[2]);
    }
};

Page ReadPage(DWORD job, int page) {
    const std::string bytes =
        test::ReadHostFile(print::CaptureFolder(kPrinter, job) + "/page" + std::to_string(page) + ".ppm");
    std::istringstream in(bytes);
    std::string magic;
    int depth = 0;
    Page result;
    in >> magic >> result.width >> result.height >> depth;
    in.get();
    EXPECT_EQ(magic, "P6");
    result.rgb.assign(bytes.begin() + std::ptrdiff_t(in.tellg()), bytes.end());
    EXPECT_EQ(result.rgb.size(), std::size_t(result.width) * result.height * 3);
    return result;
}

std::vector<std::string> Lines(const std::string& text, std::string_view prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

std::string Record(DWORD job) {
    return test::ReadHostFile(print::CaptureFolder(kPrinter, job) + "/job.rec");
}

// A printer DC deleted with the test.
struct PrinterDc {
    HDC dc;
    explicit PrinterDc(const DEVMODEA* devMode = nullptr)
        : dc(CreateDCA(kDriver, kPrinter, nullptr, devMode)) {}
    ~PrinterDc() {
        if (dc)
            DeleteDC(dc);
    }
};

DOCINFOA DocInfo(const char* name) {
    return {int(sizeof(DOCINFOA)), name, nullptr, nullptr, 0};
}

// Pixel rows as the printer device hands them: 4 bytes per pixel, R G B x.
struct Band {
    int width;
    std::vector<COLORREF> rows; // one colour per row; white rows are blank
};

// Draws a band the way the printer device does: each run of non-blank rows as one bottom-up
// 24-bit DIB at its page line (the run's first row is the DIB's last in memory).
int DrawBand(HDC dc, const Band& band, int firstLine) {
    const int stride = (band.width * 3 + 3) / 4 * 4;
    int calls = 0;
    auto send = [&](int start, int rows) {
        std::vector<BYTE> bits(std::size_t(stride) * rows, 255);
        for (int r = 0; r < rows; ++r) {
            const COLORREF c = band.rows[std::size_t(start + r)];
            BYTE* line = &bits[std::size_t(rows - 1 - r) * stride];
            for (int x = 0; x < band.width; ++x) {
                line[x * 3] = GetBValue(c);
                line[x * 3 + 1] = GetGValue(c);
                line[x * 3 + 2] = GetRValue(c);
            }
        }
        BITMAPINFO bmi{};
        bmi.bmiHeader = {40, band.width, rows, 1, 24, BI_RGB, DWORD(bits.size()), 23617, 23617, 0, 0};
        EXPECT_EQ(StretchDIBits(dc, 0, firstLine + start, band.width, rows, 0, 0, band.width, rows,
                                bits.data(), &bmi, DIB_RGB_COLORS, SRCCOPY),
                  rows);
        ++calls;
    };
    int start = -1;
    for (int r = 0; r <= int(band.rows.size()); ++r) {
        const bool blank = r == int(band.rows.size()) || band.rows[std::size_t(r)] == RGB(255, 255, 255);
        if (!blank && start < 0)
            start = r;
        if (blank && start >= 0) {
            send(start, r - start);
            start = -1;
        }
    }
    return calls;
}

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(200, 10, 20), kBlue = RGB(5, 40, 220), kGreen = RGB(0, 160, 30);

// The Part's example: a band of white, two coloured rows, white, one coloured row gives exactly
// two DIB calls; the page raster holds the source rows (converted from BGR) at their page lines
// and white elsewhere; every page is its own document, a job of the printer.
TEST(PrinterDc, TwoRunsOfRowsComposeThePageAndEachPageIsADocument) {
    test::Machine machine;
    InstallPrinter();
    PrinterDc printer;
    ASSERT_NE(printer.dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(printer.dc, HORZRES), kLetterWidth);
    EXPECT_EQ(GetDeviceCaps(printer.dc, VERTRES), kLetterHeight);
    EXPECT_EQ(GetDeviceCaps(printer.dc, LOGPIXELSY), 10);
    const Band band{kLetterWidth, {kWhite, kRed, kBlue, kWhite, kGreen}};
    constexpr int kFirstLine = 20;
    std::vector<DWORD> jobs;
    for (const char* name : {"page one", "page two"}) {
        DOCINFOA doc = DocInfo(name);
        const int job = StartDocA(printer.dc, &doc);
        ASSERT_GT(job, 0);
        jobs.push_back(DWORD(job));
        ASSERT_GT(StartPage(printer.dc), 0);
        EXPECT_EQ(DrawBand(printer.dc, band, kFirstLine), 2);
        ASSERT_GT(EndPage(printer.dc), 0);
        ASSERT_GT(EndDoc(printer.dc), 0);
    }
    ASSERT_NE(jobs[0], jobs[1]);
    const std::string record = Record(jobs[0]);
    EXPECT_EQ(Lines(record, "Document=page one").size(), 1u);
    const auto calls = Lines(record, "StretchDIBits ");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("StretchDIBits dst=0,21,85,23 src=0,0,85,2 header=40,85,2,1,24,0,", 0), 0u);
    EXPECT_EQ(calls[1].rfind("StretchDIBits dst=0,24,85,25 src=0,0,85,1 ", 0), 0u);
    const Page page = ReadPage(jobs[0], 1);
    ASSERT_EQ(page.width, kLetterWidth);
    ASSERT_EQ(page.height, kLetterHeight);
    for (int y = 0; y < page.height; ++y) {
        const int row = y - kFirstLine;
        const COLORREF want = row >= 0 && row < int(band.rows.size()) ? band.rows[std::size_t(row)] : kWhite;
        for (int x : {0, kLetterWidth / 2, kLetterWidth - 1})
            ASSERT_EQ(page.At(x, y), want) << "x " << x << " y " << y;
    }
    // Both documents are jobs of the printer, each holding its recording as its spool file.
    spool::Printer queue(kPrinter);
    DWORD need = 0, count = 0;
    EnumJobsA(queue.get(), 0, 10, 1, nullptr, 0, &need, &count);
    std::vector<BYTE> buffer(need);
    ASSERT_TRUE(EnumJobsA(queue.get(), 0, 10, 1, buffer.data(), need, &need, &count));
    ASSERT_EQ(count, 2u);
    const auto* info = reinterpret_cast<const JOB_INFO_1A*>(buffer.data());
    EXPECT_STREQ(info[0].pDocument, "page one");
    EXPECT_STREQ(info[1].pDocument, "page two");
}

// A bottom-up and a top-down DIB of the same image compose the same page; a source rectangle
// counts its rows from the bottom of a bottom-up DIB.
TEST(PrinterDc, BottomUpAndTopDownDibsComposeTheSamePage) {
    test::Machine machine;
    InstallPrinter();
    constexpr int kWidth = 3, kRows = 4;
    constexpr COLORREF kGray = RGB(90, 90, 90);
    const COLORREF rows[kRows] = {kRed, kBlue, kGreen, kGray}; // top to bottom
    constexpr int kStride = 12;
    std::vector<std::vector<BYTE>> pages;
    for (const bool bottomUp : {true, false}) {
        std::vector<BYTE> bits(kStride * kRows, 0);
        for (int r = 0; r < kRows; ++r) {
            const int memoryRow = bottomUp ? kRows - 1 - r : r;
            for (int x = 0; x < kWidth; ++x) {
                BYTE* p = &bits[std::size_t(memoryRow * kStride + x * 3)];
                p[0] = GetBValue(rows[r]), p[1] = GetGValue(rows[r]), p[2] = GetRValue(rows[r]);
            }
        }
        BITMAPINFO bmi{};
        bmi.bmiHeader = {40, kWidth, bottomUp ? kRows : -kRows, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        // The last two rows: a bottom-up DIB counts them from its bottom (0), a top-down one from its
        // top (2).
        const int sy = bottomUp ? 0 : 2;
        PrinterDc printer;
        DOCINFOA doc = DocInfo("orientation");
        const int job = StartDocA(printer.dc, &doc);
        ASSERT_GT(job, 0);
        ASSERT_GT(StartPage(printer.dc), 0);
        EXPECT_EQ(StretchDIBits(printer.dc, 10, 30, kWidth, 2, 0, sy, kWidth, 2, bits.data(), &bmi,
                                DIB_RGB_COLORS, SRCCOPY),
                  2);
        ASSERT_GT(EndPage(printer.dc), 0);
        ASSERT_GT(EndDoc(printer.dc), 0);
        const Page page = ReadPage(DWORD(job), 1);
        EXPECT_EQ(page.At(10, 30), kGreen);
        EXPECT_EQ(page.At(12, 31), kGray);
        EXPECT_EQ(page.At(10, 29), kWhite);
        EXPECT_EQ(page.At(10, 32), kWhite);
        pages.push_back(page.rgb);
    }
    EXPECT_EQ(pages[0], pages[1]);
}

// StartDoc fails while its fault point fires and succeeds on the next try; the page and end
// calls outside a document fail with 3004 and leave no job behind.
TEST(PrinterDc, FailingStartDocIsRetriedAndCallsOutsideADocumentChangeNothing) {
    test::Machine machine;
    InstallPrinter();
    PrinterDc printer;
    ASSERT_NE(printer.dc, nullptr);
    EXPECT_EQ(EndDoc(printer.dc), SP_ERROR);
    EXPECT_EQ(GetLastError(), ERROR_SPL_NO_STARTDOC);
    EXPECT_EQ(StartPage(printer.dc), SP_ERROR);
    EXPECT_EQ(AbortDoc(printer.dc), SP_ERROR);
    BYTE pixel[4] = {0, 0, 0, 0};
    BITMAPINFO bmi{};
    bmi.bmiHeader = {40, 1, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    EXPECT_EQ(StretchDIBits(printer.dc, 0, 0, 1, 1, 0, 0, 1, 1, pixel, &bmi, DIB_RGB_COLORS, SRCCOPY),
              GDI_ERROR);
    // The block's size: at least its own; the printer device passes a zero-filled 1044-byte block.
    struct SizeCase {
        int cbSize;
        bool starts;
    };
    for (const SizeCase& c : {SizeCase{int(sizeof(DOCINFOA)) - 1, false}, SizeCase{1044, true}}) {
        std::vector<BYTE> block(1044, 0);
        auto* doc = reinterpret_cast<DOCINFOA*>(block.data());
        doc->cbSize = c.cbSize;
        doc->lpszDocName = "sized";
        const int job = StartDocA(printer.dc, doc);
        EXPECT_EQ(job > 0, c.starts) << c.cbSize;
        if (c.starts) {
            EXPECT_GT(EndDoc(printer.dc), 0);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
    {
        test::ScopedFault fault("gdi.StartDoc", ERROR_NOT_READY, 3);
        DOCINFOA doc = DocInfo("retried");
        for (int attempt = 0; attempt < 3; ++attempt) {
            EXPECT_EQ(StartDocA(printer.dc, &doc), SP_ERROR);
            EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
        }
        spool::Printer queue(kPrinter);
        DWORD need = 0, count = 0;
        EnumJobsA(queue.get(), 0, 10, 1, nullptr, 0, &need, &count);
        std::vector<BYTE> jobs(need);
        EXPECT_TRUE(EnumJobsA(queue.get(), 0, 10, 1, jobs.data(), need, &need, &count));
        EXPECT_EQ(count, 1u) << "only the sized document";
        EXPECT_GT(StartDocA(printer.dc, &doc), 0);
        EXPECT_EQ(StartDocA(printer.dc, &doc), SP_ERROR);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_GT(EndDoc(printer.dc), 0);
    }
    // The page's fault points.
    for (const char* point : {"gdi.StartPage", "gdi.StretchDIBits"}) {
        test::ScopedFault fault(point, ERROR_OUT_OF_PAPER, 1);
        DOCINFOA doc = DocInfo(point);
        ASSERT_GT(StartDocA(printer.dc, &doc), 0);
        const bool pageFails = std::string_view(point) == "gdi.StartPage";
        EXPECT_EQ(StartPage(printer.dc) == SP_ERROR, pageFails) << point;
        if (!pageFails) {
            EXPECT_EQ(StretchDIBits(printer.dc, 0, 0, 1, 1, 0, 0, 1, 1, pixel, &bmi, DIB_RGB_COLORS, SRCCOPY),
                      GDI_ERROR);
            EXPECT_EQ(GetLastError(), ERROR_OUT_OF_PAPER);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_OUT_OF_PAPER);
        }
        EXPECT_GT(AbortDoc(printer.dc), 0);
    }
}

// An unknown printer gives no DC and 1801; a failing CreateDC gives its fault's error.
TEST(PrinterDc, CreateDcNeedsAPrinter) {
    test::Machine machine;
    InstallPrinter();
    EXPECT_EQ(CreateDCA(kDriver, "No Such Printer", nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    test::ScopedFault fault("gdi.CreateDC", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(CreateDCA(kDriver, kPrinter, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    PrinterDc printer;
    EXPECT_NE(printer.dc, nullptr);
}

// The driver's DEVMODE: its version and private area from the description, the public part of the
// family's size, and private byte n written at dmSize + n reaching the recording at n.
TEST(PrinterDc, TheDriversDevModeAndItsPrivateAreaReachTheRecording) {
    struct Case {
        const char* preset;
        WORD publicSize;
    };
    for (const Case& c : {Case{"winxp", 156}, Case{"win98", 148}}) {
        SCOPED_TRACE(c.preset);
        test::Machine machine(c.preset);
        InstallPrinter();
        std::vector<BYTE> devMode = DriverDevMode();
        ASSERT_EQ(devMode.size(), std::size_t(c.publicSize) + 1200);
        DEVMODEA& dm = Public(devMode);
        EXPECT_EQ(dm.dmSize, c.publicSize);
        EXPECT_EQ(dm.dmDriverExtra, 1200);
        EXPECT_EQ(dm.dmDriverVersion, 0x0804);
        EXPECT_STREQ(reinterpret_cast<const char*>(dm.dmFormName), "Letter");
        EXPECT_EQ(dm.dmPaperSize, DMPAPER_LETTER);
        EXPECT_EQ(dm.dmPaperWidth, 2159);
        EXPECT_EQ(dm.dmPaperLength, 2794);
        const std::pair<std::size_t, BYTE> bytes[] = {{0, 0x11}, {500, 3}, {1136, 1}, {1199, 0xFE}};
        for (const auto& [n, value] : bytes)
            devMode[dm.dmSize + n] = value;
        PrinterDc printer(&dm);
        ASSERT_NE(printer.dc, nullptr);
        DOCINFOA doc = DocInfo("devmode");
        const int job = StartDocA(printer.dc, &doc);
        ASSERT_GT(job, 0);
        ASSERT_GT(EndDoc(printer.dc), 0);
        const auto lines = Lines(Record(DWORD(job)), "Private=");
        ASSERT_EQ(lines.size(), 1u);
        const std::string hex = lines[0].substr(std::strlen("Private="));
        ASSERT_EQ(hex.size(), 2400u);
        for (const auto& [n, value] : bytes)
            EXPECT_EQ(std::stoul(hex.substr(n * 2, 2), nullptr, 16), value) << n;
        EXPECT_EQ(hex.substr(2, 2), "00");
    }
}

// The page size of a DC comes from the DEVMODE's own sizes, else its form name, else its paper
// code, else the driver's default form; landscape turns it.
TEST(PrinterDc, ThePageSizeFollowsTheDevMode) {
    test::Machine machine;
    InstallPrinter();
    const std::vector<BYTE> base = DriverDevMode();
    struct Case {
        const char* what;
        DWORD fields;
        short paper, width, length, orientation;
        const char* form;
        int horz, vert;
    };
    const Case cases[] = {
        {"own sizes", DM_PAPERWIDTH | DM_PAPERLENGTH | DM_FORMNAME, 0, 1000, 2000, 1, "A4", 39, 78},
        {"form name", DM_FORMNAME, 0, 0, 0, 1, "a4", 82, 116},
        {"driver form", DM_FORMNAME, 0, 0, 0, 1, "13 x 19", 129, 190},
        {"paper code", DM_PAPERSIZE, DMPAPER_A4, 0, 0, 1, "", 82, 116},
        {"default form", 0, 0, 0, 0, 1, "", kLetterWidth, kLetterHeight},
        {"landscape", DM_FORMNAME | DM_ORIENTATION, 0, 0, 0, 2, "A4", 116, 82},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> devMode = base;
        DEVMODEA& dm = Public(devMode);
        dm.dmFields = c.fields;
        dm.dmPaperSize = c.paper;
        dm.dmPaperWidth = c.width;
        dm.dmPaperLength = c.length;
        dm.dmOrientation = c.orientation;
        std::memset(dm.dmFormName, 0, sizeof dm.dmFormName);
        std::strcpy(reinterpret_cast<char*>(dm.dmFormName), c.form);
        PrinterDc printer(&dm);
        ASSERT_NE(printer.dc, nullptr) << c.what;
        EXPECT_EQ(GetDeviceCaps(printer.dc, HORZRES), c.horz) << c.what;
        EXPECT_EQ(GetDeviceCaps(printer.dc, VERTRES), c.vert) << c.what;
    }
}

// EnumForms: the built-in sizes then the driver's forms, with the size probe of the level calls.
TEST(PrinterForms, BuiltInFormsThenTheDriversWithTheSizeProbe) {
    test::Machine machine;
    InstallPrinter();
    spool::Printer printer(kPrinter);
    DWORD need = 0, count = 0;
    EXPECT_FALSE(EnumFormsA(printer.get(), 1, nullptr, 0, &need, &count));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> shortBuffer(need - 1);
    DWORD needAgain = 0;
    EXPECT_FALSE(EnumFormsA(printer.get(), 1, shortBuffer.data(), need - 1, &needAgain, &count));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needAgain, need);
    std::vector<BYTE> buffer(need);
    ASSERT_TRUE(EnumFormsA(printer.get(), 1, buffer.data(), need, &need, &count));
    const auto* forms = reinterpret_cast<const FORM_INFO_1A*>(buffer.data());
    struct Want {
        const char* name;
        DWORD flags;
        LONG width, length;
    };
    for (const Want& want :
         {Want{"Letter", FORM_BUILTIN, 215900, 279400}, Want{"A4", FORM_BUILTIN, 210000, 297000},
          Want{"13 x 19", FORM_PRINTER, 329000, 483000}}) {
        const auto* form = std::find_if(forms, forms + count, [&](const FORM_INFO_1A& f) {
            return std::string_view(f.pName) == want.name;
        });
        ASSERT_NE(form, forms + count) << want.name;
        EXPECT_EQ(form->Flags, want.flags) << want.name;
        EXPECT_EQ(form->Size.cx, want.width) << want.name;
        EXPECT_EQ(form->Size.cy, want.length) << want.name;
        EXPECT_EQ(form->ImageableArea.right, want.width) << want.name;
    }
    EXPECT_STREQ(forms[count - 1].pName, "13 x 19");
    EXPECT_FALSE(EnumFormsA(printer.get(), 2, buffer.data(), need, &need, &count));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
}

// DocumentProperties merges the fields the caller's DEVMODE names, and its private area when it
// has the driver's size.
TEST(PrinterForms, DocumentPropertiesMergesTheCallersDevMode) {
    test::Machine machine;
    InstallPrinter();
    std::vector<BYTE> in = DriverDevMode();
    DEVMODEA& dm = Public(in);
    dm.dmFields = DM_COLOR | DM_PRINTQUALITY;
    dm.dmColor = DMCOLOR_MONOCHROME;
    dm.dmPrintQuality = 300;
    dm.dmCopies = 9; // not named: stays
    in[dm.dmSize + 7] = 0x5A;
    spool::Printer printer(kPrinter);
    std::vector<BYTE> out(in.size());
    ASSERT_EQ(DocumentPropertiesA(0, printer.get(), nullptr, reinterpret_cast<DEVMODEA*>(out.data()), &dm,
                                  DM_IN_BUFFER | DM_OUT_BUFFER),
              DOCPROPERTIES_IDOK);
    const DEVMODEA& merged = Public(out);
    EXPECT_EQ(merged.dmColor, DMCOLOR_MONOCHROME);
    EXPECT_EQ(merged.dmPrintQuality, 300);
    EXPECT_EQ(merged.dmCopies, 1);
    EXPECT_EQ(out[merged.dmSize + 7], 0x5A);
    EXPECT_EQ(DocumentPropertiesA(0, nullptr, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// An installed driver library receives the DC's calls in order and writes the job's spool file;
// its failure is the call's; ScopedRecording records its documents as well; a library that does
// not load gives no DC.
TEST(PrinterDc, AnInstalledDriverReceivesTheCallsAndWritesTheJob) {
    test::Machine machine;
    const std::string library = "C:\\PRINTDRV.DLL";
    std::filesystem::copy_file(qpt::Fixture("printdrv.so"), MapPath(library));
    InstallPrinter(kDescription, library);
    auto spoolFile = [](int job) { return MapPath(spool::SpoolFolder() + fmt("\\%05d.SPL", job)); };
    {
        PrinterDc printer;
        ASSERT_NE(printer.dc, nullptr);
        DOCINFOA doc = DocInfo("driven");
        const int job = StartDocA(printer.dc, &doc);
        ASSERT_GT(job, 0);
        ASSERT_GT(StartPage(printer.dc), 0);
        EXPECT_EQ(DrawBand(printer.dc, {kLetterWidth, {kWhite, kRed, kBlue, kWhite, kGreen}}, 20), 2);
        ASSERT_GT(EndPage(printer.dc), 0);
        ASSERT_GT(EndDoc(printer.dc), 0);
        EXPECT_EQ(test::ReadHostFile(spoolFile(job)),
                  "StartDoc driven 85x110\nStartPage\nDib 21 2\nDib 24 1\nEndPage\nEndDoc\n");
        EXPECT_FALSE(std::filesystem::exists(print::CaptureFolder(kPrinter, DWORD(job))));
    }
    {
        print::ScopedRecording recording;
        PrinterDc printer;
        DOCINFOA doc = DocInfo("recorded");
        const int job = StartDocA(printer.dc, &doc);
        ASSERT_GT(job, 0);
        ASSERT_GT(StartPage(printer.dc), 0);
        BYTE pixel[4] = {0, 0, 0, 0};
        BITMAPINFO bmi{};
        bmi.bmiHeader = {40, 1, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        auto drawAt = [&](int line) {
            return StretchDIBits(printer.dc, 0, line, 1, 1, 0, 0, 1, 1, pixel, &bmi, DIB_RGB_COLORS, SRCCOPY);
        };
        EXPECT_EQ(drawAt(665), 1) << "beyond the page: clipped, not refused";
        EXPECT_EQ(drawAt(666), GDI_ERROR);
        EXPECT_EQ(GetLastError(), ERROR_OUT_OF_PAPER);
        ASSERT_GT(EndPage(printer.dc), 0);
        ASSERT_GT(EndDoc(printer.dc), 0);
        EXPECT_EQ(Lines(Record(DWORD(job)), "StretchDIBits ").size(), 1u) << "the refused call is not drawn";
        EXPECT_EQ(test::ReadHostFile(spoolFile(job)),
                  "StartDoc recorded 85x110\nStartPage\nDib 665 1\nEndPage\nEndDoc\n");
    }
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, DriverKey(), "Driver", "C:\\NOPE.DLL"), 0);
    EXPECT_EQ(CreateDCA(kDriver, kPrinter, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

} // namespace
