// The file devices with the real interpreter library: the device's start record and set-up
// PostScript drive jawsnt.so as the console does, and the TIFF and PDF files that come out are
// read back with libtiff and pdfinfo.
#include "devicehost.h"
#include "jaws_api.h"
#include "qp/shell.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>

using namespace devicetest;

namespace {

// What the interpreter's callbacks reach: the bound device and the running job's record.
struct Console {
    DeviceLibrary* device = nullptr;
    DeviceJobSettings* record = nullptr;
    RenderPageInfo page{};
    RenderBandInfo band{};
    std::string text;
    int bands = 0;
};
Console& TheConsole() {
    static Console console;
    return console;
}

extern "C" void TextOut(const char* text, int32_t length) {
    TheConsole().text.append(text, length);
}
extern "C" void Unused() {}
extern "C" void BandReady(int32_t, int32_t, void*) {
    auto& c = TheConsole();
    ++c.bands;
    c.device->Renderproc(&c.page, &c.band, 0, 0);
}
extern "C" int32_t External(int32_t context, const char* text, int32_t length, char* out, int32_t* outLength,
                            DeviceJobSettings*) {
    auto& c = TheConsole();
    return c.device->ExternalCommand(context, text, length, out, outLength, c.record);
}
extern "C" void Geometry(const RenderPageInfo* page, const RenderBandInfo* band) {
    TheConsole().page = *page;
    TheConsole().band = *band;
}
extern "C" int32_t Page(int32_t kind, PageAdjustInfo* request, float* a, float* b, float* c, float* d) {
    return TheConsole().device->AdjustPage(kind, request, a, b, c, d);
}
extern "C" int32_t Res(float* x, float* y, float rx, float ry) {
    return TheConsole().device->AdjustRes(x, y, rx, ry);
}

// A job of `pages` Letter pages, each with a black box from (100,100) to (300,300) points.
std::string BoxJob(const std::string& title, int pages) {
    std::string ps =
        "%!PS-Adobe-3.0\n%%Title: " + title + "\n%%Pages: " + std::to_string(pages) + "\n%%EndComments\n";
    for (int i = 1; i <= pages; ++i)
        ps += "%%Page: " + std::to_string(i) + " " + std::to_string(i) +
              "\n0 setgray 100 100 200 200 rectfill showpage\n";
    return ps + "%%EOF\n";
}

class Interpreter {
public:
    Interpreter() {
        if (!m_Library.Loaded())
            return;
        startup = reinterpret_cast<JawsStartupFn>(m_Library.Symbol("postscript_dll_startup"));
        finish = reinterpret_cast<JawsFinishFn>(m_Library.Symbol("postscript_dll_finish"));
        input = reinterpret_cast<JawsInputFn>(m_Library.Symbol("postscript_dll_input"));
        eof = reinterpret_cast<JawsEofFn>(m_Library.Symbol("postscript_dll_eof"));
        banner = reinterpret_cast<JawsBannerFn>(m_Library.Symbol("postscript_dll_banner"));
        auto callbacks = reinterpret_cast<JawsCallbacksFn>(m_Library.Symbol("postscript_dll_callbacks"));
        if (callbacks)
            callbacks(TextOut, TextOut, Unused, Unused, Unused, BandReady, External, Geometry, Page, Res);
    }
    ~Interpreter() {
        if (finish)
            finish();
    }
    bool Loaded() const { return m_Library.Loaded() && startup && input && eof; }
    void Send(const std::string& text) {
        EXPECT_EQ(input(text.data(), static_cast<int32_t>(text.size())), 0);
    }

    JawsStartupFn startup = nullptr;
    JawsFinishFn finish = nullptr;
    JawsInputFn input = nullptr;
    JawsEofFn eof = nullptr;
    JawsBannerFn banner = nullptr;

private:
    qp::test::BuiltLibrary m_Library{"jawsnt.so"}; // built not to unload
};

class DevicesWithInterpreter : public ::testing::Test {
protected:
    struct DistilledCase {
        const char* title;
        const char* pageSetup;
        int pageHeight;
        int dpi; // 0: the device's default
    };
    void CheckDistilledBoxes(std::initializer_list<DistilledCase> cases);

    void ShipInterpreterFolder() {
        const char* source = std::getenv("QUINTREL_SOURCE_DIR");
#ifdef QUINTREL_DEVICES_SOURCE_DIR
        if (!source)
            source = QUINTREL_DEVICES_SOURCE_DIR;
#endif
        fs::copy(fs::path(source) / "data" / "LIB", m_Machine.Work() / "LIB", fs::copy_options::recursive);
    }

    // One job through the device and the interpreter, as the console runs it.
    void RunJob(DeviceLibrary& device, DeviceJobSettings& record, const std::string& title,
                const std::string& job) {
        auto& console = TheConsole();
        console.device = &device;
        console.record = &record;
        InterpreterStartRecord start{};
        device.Bind(&start);
        device.FillStructForStart(&start);
        ASSERT_EQ(start.startFile[0], '@');
        m_Interpreter.banner(0);
        ASSERT_EQ(m_Interpreter.startup(0, start.startFile + 1, ""), 0) << console.text;

        const std::string info = "\x01" + title + " 0";
        device.JobInfo(info.c_str(), static_cast<int32_t>(info.size()));
        const auto calls = RunPrePrep(device, record);
        ASSERT_EQ(calls.size(), 2u);
        for (const auto& call : calls)
            m_Interpreter.Send(call.text);
        std::array<char, 64> post{};
        int32_t length = 0;
        device.PrinterPostPrep(post.data(), post.size(), &length, &record);
        m_Interpreter.Send(std::string(post.data(), static_cast<std::size_t>(length)));
        m_Interpreter.Send(job);
        EXPECT_EQ(m_Interpreter.eof(), 0);
        device.PrinterPostJob(post.data(), post.size(), &length, &record);
        m_Interpreter.finish();
    }

    // A Make Composite or Make Separations job up to its bands: the restart into band mode,
    // then the pass's set-up.
    void StartPass(DeviceLibrary& device, DeviceJobSettings& record, const std::string& title) {
        device.Bind(&m_PassStart);
        device.FillStructForStart(&m_PassStart);
        const std::string info = "\x01" + title + " 0";
        device.JobInfo(info.c_str(), static_cast<int32_t>(info.size()));
        RunPrePrep(device, record);
        ASSERT_EQ(Calls().restarts, std::vector<std::string>{"@MCZOBZAB"});
        ASSERT_EQ(RunPrePrep(device, record).back().result, 0);
    }
    // A Make Composite job on Rastoon (uncompressed TIFF), up to its bands.
    void StartTiffComposite(DeviceLibrary& device, DeviceJobSettings& record, const std::string& title) {
        device.LoadPrinterDefaults(&record, 0);
        record.specific.tiff.makeComposite = 1;
        record.specific.tiff.compression = 0;
        StartPass(device, record, title);
    }
    // The pass's end, then the composite job it queued, as the console runs it next: the switch
    // back to the normal mode, and the job. `queued` gets what the device queued.
    void RunComposite(DeviceLibrary& device, DeviceJobSettings& record, QueuedFile& queued) {
        std::array<char, 64> post{};
        int32_t length = 0;
        device.PrinterPostJob(post.data(), post.size(), &length, &record);
        ASSERT_EQ(Calls().queued.size(), 1u);
        queued = Calls().queued[0];
        std::string path = queued.path;
        std::replace(path.begin(), path.end(), '\\', '/');
        const std::string text = qp::test::ReadHostFile(m_Machine.Work() / path);
        ASSERT_NE(text.find("%%Title: @PSComposite"), std::string::npos);
        DeviceJobSettings composite = queued.settings;
        const auto back = RunPrePrep(device, composite);
        ASSERT_EQ(back.size(), 1u);
        ASSERT_EQ(back[0].result, 0);
        RunJob(device, composite, "@PSComposite", text);
    }

    MachineFolder m_Machine;
    Interpreter m_Interpreter;
    InterpreterStartRecord m_PassStart{};
};

struct TiffFacts {
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0, compression = 0;
    float xdpi = 0;
    int darkInBox = -1, darkOutside = -1; // first sample at a point inside / outside the box
};

TiffFacts ReadTiff(const fs::path& path, int sample) {
    TiffFacts f;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f.xdpi);
    std::vector<uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    const double scale = f.width / 612.0;
    const auto inside = static_cast<uint32_t>(f.height - 200 * scale); // 200 pt from the bottom
    const auto outside = static_cast<uint32_t>(f.height - 500 * scale);
    for (uint32_t y = 0; y < f.height; ++y) {
        if (TIFFReadScanline(tif, row.data(), y) < 0)
            break;
        const std::size_t at =
            static_cast<std::size_t>(200 * scale) * f.samples + static_cast<std::size_t>(sample);
        if (y == inside)
            f.darkInBox = row[at];
        if (y == outside)
            f.darkOutside = row[at];
    }
    TIFFClose(tif);
    return f;
}

std::string RunCommand(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::array<char, 512> buf{};
    while (fgets(buf.data(), buf.size(), pipe.get()))
        out += buf.data();
    return out;
}

} // namespace

TEST_F(DevicesWithInterpreter, RastoonWritesOneTiffPerPage) {
    ASSERT_TRUE(m_Interpreter.Loaded());
    ShipInterpreterFolder();
    m_Machine.ShipDeviceFolder("Rastoon");
    struct Case {
        int colourMode;
        int compression;
        uint16_t samples;
        uint16_t tiffCompression;
        int sample; // the sample looked at: black in RGB and gray is 0, in CMYK it is K
        int inside;
        int outside;
        int dpi;
    };
    const Case cases[] = {
        {2, 1, 3, COMPRESSION_LZW, 0, 0, 255, 72},
        {0, 0, 1, COMPRESSION_NONE, 0, 0, 255, 72},
        {3, 1, 4, COMPRESSION_LZW, 3, 255, 0, 150},
    };
    int run = 0;
    for (const Case& c : cases) {
        DeviceLibrary device("Rastoon.so");
        ASSERT_TRUE(device.Loaded());
        DeviceJobSettings record{};
        device.LoadPrinterDefaults(&record, 0);
        record.colourMode = c.colourMode;
        record.specific.tiff.compression = c.compression;
        record.xResolution = record.yResolution = static_cast<float>(c.dpi);
        record.specific.tiff.existsPolicy = 1; // the second run must not overwrite the first
        RunJob(device, record, "Box Test", BoxJob("Box Test", 2));
        const fs::path folder = m_Machine.DriveC() / "NRVL" / "TIFFOut";
        const std::string stem = run == 0 ? "Box Test" : "Box Test#" + std::to_string(run + 1) + "-";
        for (int page = 0; page < 2; ++page) {
            const fs::path file = folder / (stem + std::to_string(page) + ".TIF");
            ASSERT_TRUE(fs::exists(file)) << file << "\n" << TheConsole().text;
            const TiffFacts f = ReadTiff(file, c.sample);
            EXPECT_EQ(f.width, 612u * c.dpi / 72);
            EXPECT_EQ(f.height, 792u * c.dpi / 72);
            EXPECT_EQ(f.xdpi, c.dpi);
            EXPECT_EQ(f.samples, c.samples);
            EXPECT_EQ(f.bits, 8);
            EXPECT_EQ(f.compression, c.tiffCompression);
            EXPECT_EQ(f.darkInBox, c.inside);
            EXPECT_EQ(f.darkOutside, c.outside);
        }
        EXPECT_FALSE(fs::exists(folder / (stem + "2.TIF")));
        ++run;
    }
}

TEST_F(DevicesWithInterpreter, RastoonViewFileOpensTheFirstPage) {
    ASSERT_TRUE(m_Interpreter.Loaded());
    ShipInterpreterFolder();
    m_Machine.ShipDeviceFolder("Rastoon");
    for (const int viewFile : {0, 1}) {
        SCOPED_TRACE(viewFile);
        DeviceLibrary device("Rastoon.so");
        ASSERT_TRUE(device.Loaded());
        DeviceJobSettings record{};
        device.LoadPrinterDefaults(&record, 0);
        record.specific.tiff.viewFile = viewFile;
        record.specific.tiff.existsPolicy = 2;
        RunJob(device, record, "View Test", BoxJob("View Test", 2));
        ASSERT_TRUE(fs::exists(m_Machine.DriveC() / "NRVL" / "TIFFOut" / "View Test0.TIF"))
            << TheConsole().text;
    }
    // Only the job with view file on reached the shell, with its first page's file.
    const auto opened = qp::shell::OpenedFiles();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].verb, "open");
    EXPECT_EQ(opened[0].file, "C:\\NRVL\\TIFFOut\\View Test0.TIF");
    EXPECT_EQ(opened[0].parameters, "");
    EXPECT_EQ(opened[0].show, 1);
}

TEST_F(DevicesWithInterpreter, VellixWritesOnePdf) {
    ASSERT_TRUE(m_Interpreter.Loaded());
    ShipInterpreterFolder();
    m_Machine.ShipDeviceFolder("VELLIX");
    DeviceLibrary device("Vellix.so");
    ASSERT_TRUE(device.Loaded());
    DeviceJobSettings record{};
    device.LoadPrinterDefaults(&record, 0);
    record.specific.pdf.existsPolicy = 2;
    RunJob(device, record, "Quarterly", BoxJob("Quarterly", 3));
    const fs::path file = m_Machine.DriveC() / "NRVL" / "PDFOut" / "Quarterly.PDF";
    ASSERT_TRUE(fs::exists(file)) << TheConsole().text;
    const std::string info = RunCommand("pdfinfo '" + file.string() + "' 2>&1");
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
}

// The distilled page looks like the job, also when the job picks its own page size the way
// document writers do: the box is found where the job drew it.
TEST_F(DevicesWithInterpreter, VellixPageShowsTheJobWhereItDrewIt) {
    CheckDistilledBoxes({{"Letter", "", 792, 0},
                         {"OwnA4", "<< /PageSize [ 595 842 ] /ImagingBBox null >> setpagedevice\n", 842, 0}});
}

// The job resolution is no scale of the distilled page.
TEST_F(DevicesWithInterpreter, VellixPageKeepsItsScaleAtTheJobResolution) {
    CheckDistilledBoxes({{"Letter300", "", 792, 300}, {"Letter600", "", 792, 600}});
}

void DevicesWithInterpreter::CheckDistilledBoxes(std::initializer_list<DistilledCase> cases) {
    ASSERT_TRUE(m_Interpreter.Loaded());
    ShipInterpreterFolder();
    m_Machine.ShipDeviceFolder("VELLIX");
    DeviceLibrary device("Vellix.so");
    ASSERT_TRUE(device.Loaded());
    for (const DistilledCase& c : cases) {
        DeviceJobSettings record{};
        device.LoadPrinterDefaults(&record, 0);
        record.specific.pdf.existsPolicy = 2;
        if (c.dpi)
            record.xResolution = record.yResolution = static_cast<float>(c.dpi);
        std::string job = std::string("%!PS-Adobe-3.0\n%%Title: ") + c.title + "\n%%EndComments\n" +
                          c.pageSetup + "0 setgray 100 100 200 200 rectfill showpage\n%%EOF\n";
        RunJob(device, record, c.title, job);
        const fs::path file = m_Machine.DriveC() / "NRVL" / "PDFOut" / (std::string(c.title) + ".PDF");
        ASSERT_TRUE(fs::exists(file)) << TheConsole().text;
        // 9 dpi: the box spans pixels 12.5..37.5 from the left and bottom.
        const fs::path pgm = file.string() + ".pgm";
        const std::string rendered =
            RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r9 -sOutputFile='" + pgm.string() +
                       "' '" + file.string() + "' 2>&1");
        std::ifstream in(pgm, std::ios::binary);
        // Header tokens, with the comment line Ghostscript writes after the magic skipped.
        auto token = [&in] {
            std::string word;
            while (in >> word && word[0] == '#')
                std::getline(in, word);
            return word;
        };
        std::string magic = token();
        int width = std::atoi(token().c_str()), height = std::atoi(token().c_str());
        token(); // maximum value
        in.get();
        std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(magic, "P5") << c.title << rendered;
        ASSERT_EQ(height, (c.pageHeight * 9 + 36) / 72) << c.title;
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * height) << c.title;
        auto at = [&](int xPoints, int yPoints) {
            int x = xPoints * 9 / 72, y = height - 1 - yPoints * 9 / 72;
            return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * width + x]);
        };
        EXPECT_LT(at(200, 200), 64) << c.title << ": the box's middle is black";
        EXPECT_GT(at(400, 200), 192) << c.title << ": right of the box is white";
        EXPECT_GT(at(200, 500), 192) << c.title << ": above the box is white";
    }
}

namespace {

// One gray plate page of Letter at 72 dpi, in bands as the composite pass delivers them: ink
// `value` where `inked(x, y)` holds (y from the top).
template <typename Inked>
void SendPlate(DeviceLibrary& device, const char* name, uint8_t value, Inked inked) {
    std::string plate = name;
    device.ParserFunc(PARSER_PLATE_COLOR, plate.data());
    constexpr int kWidth = 612, kHeight = 792, kLines = 100;
    RenderPageInfo page{};
    page.colorOrganisation = 0;
    page.bitsPerComponent = 8;
    page.planeMode = 2;
    page.pixelsPerLine = kWidth;
    page.pageHeight = kHeight;
    page.bytesPerLine = kWidth;
    page.bandBufferLines = kLines;
    for (int first = 0; first < kHeight; first += kLines) {
        const int lines = std::min(kLines, kHeight - first);
        std::vector<uint8_t> data(static_cast<std::size_t>(kWidth * lines), 0);
        for (int y = 0; y < lines; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (inked(x, first + y))
                    data[static_cast<std::size_t>(y * kWidth + x)] = value;
        RenderBandInfo band{};
        band.raster = data.data();
        band.byteCount = kWidth * lines;
        band.firstLine = first;
        band.lineCount = lines;
        band.lastBand = first + lines >= kHeight ? 1 : 0;
        device.Renderproc(&page, &band, 0, 0);
    }
}

// A pre-separated job of two pages: page 1 Cyan (top half), Magenta (left half) and the spot
// colour Rubine of its %%CMYKCustomColor, half inked (bottom right); page 2 Cyan (bottom
// half) and Black (left half).
void SendPreSeparatedJob(DeviceLibrary& device) {
    std::string custom = "0 1 0 0 (Rubine)";
    device.ParserFunc(PARSER_CMYK_CUSTOM_COLOR, custom.data());
    SendPlate(device, "Cyan", 255, [](int, int y) { return y < 396; });
    SendPlate(device, "Magenta", 255, [](int x, int) { return x < 306; });
    SendPlate(device, "Rubine", 128, [](int x, int y) { return x >= 306 && y >= 396; });
    SendPlate(device, "Cyan", 255, [](int, int y) { return y >= 396; });
    SendPlate(device, "Black", 255, [](int x, int) { return x < 306; });
    std::string none;
    device.ParserFunc(PARSER_EOF, none.data());
}

// The same colours painted by a CMYK job.
const char kPreSeparatedReference[] = "%!PS-Adobe-3.0\n%%Title: Reference\n%%Pages: 2\n%%EndComments\n"
                                      "1 1 0 0 setcmykcolor 0 396 306 396 rectfill\n"
                                      "1 0 0 0 setcmykcolor 306 396 306 396 rectfill\n"
                                      "0 1 0 0 setcmykcolor 0 0 306 396 rectfill\n"
                                      "0 0.50196 0 0 setcmykcolor 306 0 306 396 rectfill showpage\n"
                                      "0 0 0 1 setcmykcolor 0 396 306 396 rectfill\n"
                                      "1 0 0 1 setcmykcolor 0 0 306 396 rectfill\n"
                                      "1 0 0 0 setcmykcolor 306 0 306 396 rectfill showpage\n%%EOF\n";

// The points of a composite page and its reference page compared, ink by ink.
void ExpectSameInks(const fs::path& composed, const fs::path& expected);

// C, M, Y and K of a CMYK TIFF at a point (y from the top).
std::array<int, 4> CmykAt(const fs::path& file, uint32_t x, uint32_t y) {
    std::array<int, 4> ink{-1, -1, -1, -1};
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif)
        return ink;
    std::vector<uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (uint32_t line = 0; line <= y; ++line)
        if (TIFFReadScanline(tif, row.data(), line) < 0)
            break;
    for (std::size_t k = 0; k < 4; ++k)
        ink[k] = row[x * 4 + k];
    TIFFClose(tif);
    return ink;
}

void ExpectSameInks(const fs::path& composed, const fs::path& expected) {
    ASSERT_TRUE(fs::exists(composed)) << composed;
    ASSERT_TRUE(fs::exists(expected)) << expected;
    for (const auto& [x, y] : {std::pair{100u, 100u}, {500u, 100u}, {100u, 600u}, {500u, 600u}}) {
        const auto ink = CmykAt(composed, x, y);
        const auto want = CmykAt(expected, x, y);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(ink[k], want[k], 3) << composed.filename() << " " << x << "," << y << " ink " << k;
    }
}

} // namespace

// A pre-separated two-page job with a spot plate, through the Make Composite pass of Rastoon;
// the composite job it queues then runs through the interpreter into CMYK TIFF pages.
TEST_F(DevicesWithInterpreter, RastoonComposesPlatesIntoCmykPages) {
    ASSERT_TRUE(m_Interpreter.Loaded());
    ShipInterpreterFolder();
    m_Machine.ShipDeviceFolder("Rastoon");
    DeviceLibrary device("Rastoon.so");
    ASSERT_TRUE(device.Loaded());
    DeviceJobSettings record{};
    StartTiffComposite(device, record, "Plates");

    SendPreSeparatedJob(device);
    QueuedFile queued;
    RunComposite(device, record, queued);
    EXPECT_EQ(queued.source, 3);
    EXPECT_EQ(queued.settings.colourMode, 3);
    EXPECT_EQ(queued.settings.specific.tiff.makeComposite, 0);

    // The same colours painted by a CMYK job with the composite job's settings.
    const std::string reference = kPreSeparatedReference;
    DeviceJobSettings direct = queued.settings;
    RunJob(device, direct, "Reference", reference);

    const fs::path folder = m_Machine.DriveC() / "NRVL" / "TIFFOut";
    ASSERT_TRUE(fs::exists(folder / "Plates0.TIF")) << TheConsole().text;
    ASSERT_TRUE(fs::exists(folder / "Plates1.TIF"));
    EXPECT_FALSE(fs::exists(folder / "Plates2.TIF")) << "one composite page per page of plates";
    ASSERT_TRUE(fs::exists(folder / "Reference1.TIF"));
    for (const int page : {0, 1})
        ExpectSameInks(folder / ("Plates" + std::to_string(page) + ".TIF"),
                       folder / ("Reference" + std::to_string(page) + ".TIF"));
    for (const auto& e : fs::directory_iterator(m_Machine.Work() / "COMPOSITEPS"))
        EXPECT_NE(e.path().extension(), ".img") << "the composite job deletes its image files";
}

namespace {

// The planes of one CMYK Letter page at 72 dpi as the separations pass delivers them, Black,
// Cyan, Magenta, Yellow; plane p is inked (255) in the p-th quarter of the page from the left.
void SendPlanes(DeviceLibrary& device) {
    static const char* const kNames[] = {"Black", "Cyan", "Magenta", "Yellow"};
    static const JawsPlateTable kTable{4, kNames};
    static const int32_t kCount = 4;
    constexpr int kWidth = 612, kHeight = 792, kLines = 200;
    RenderPageInfo page{};
    page.colorOrganisation = 3;
    page.bitsPerComponent = 8;
    page.planeMode = 2;
    page.pixelsPerLine = kWidth;
    page.pageHeight = kHeight;
    page.bytesPerLine = kWidth;
    page.bandBufferLines = kLines;
    page.planeCount = &kCount;
    page.plateTable = &kTable;
    for (int p = 0; p < 4; ++p) {
        for (int first = 0; first < kHeight; first += kLines) {
            const int lines = std::min(kLines, kHeight - first);
            std::vector<uint8_t> data(static_cast<std::size_t>(kWidth * lines), 0);
            for (int y = 0; y < lines; ++y)
                for (int x = p * 153; x < (p + 1) * 153; ++x)
                    data[static_cast<std::size_t>(y * kWidth + x)] = 255;
            RenderBandInfo band{};
            band.raster = data.data();
            band.byteCount = kWidth * lines;
            band.plateName = kNames[p];
            band.firstLine = first;
            band.lineCount = lines;
            band.lastBand = p == 3 && first + lines >= kHeight ? 1 : 0;
            device.Renderproc(&page, &band, 0, 0);
        }
    }
}

} // namespace

// Make Separations of CMYK pages: one composite page per plate, in the plate's colour or in
// black; the pages of a two-page job keep their own plates.
TEST_F(DevicesWithInterpreter, RastoonSeparatesPagesIntoPlatePages) {
    ASSERT_TRUE(m_Interpreter.Loaded());
    ShipInterpreterFolder();
    m_Machine.ShipDeviceFolder("Rastoon");
    int run = 0;
    for (const int inBlack : {0, 1}) {
        DeviceLibrary device("Rastoon.so");
        ASSERT_TRUE(device.Loaded());
        DeviceJobSettings record{};
        device.LoadPrinterDefaults(&record, 0);
        record.specific.tiff.makeSeparations = 1;
        record.specific.tiff.allPlatesInBlack = inBlack;
        record.specific.tiff.compression = 0;
        const std::string title = "Seps" + std::to_string(run++);
        StartPass(device, record, title);
        SendPlanes(device);
        SendPlanes(device);
        QueuedFile queued;
        RunComposite(device, record, queued);
        DeviceJobSettings composite = queued.settings;
        EXPECT_EQ(composite.specific.tiff.makeSeparations, 0);

        // Each plate's quarter painted in the plate's colour (or in black) by a CMYK job.
        static const char* const kColours[] = {"0 0 0 1", "1 0 0 0", "0 1 0 0", "0 0 1 0"};
        std::string reference = "%!PS-Adobe-3.0\n%%Title: " + title + "Ref\n%%EndComments\n";
        for (int plane = 0; plane < 4; ++plane)
            reference += std::string(inBlack ? "0 0 0 1" : kColours[plane]) + " setcmykcolor " +
                         std::to_string(plane * 153) + " 0 153 792 rectfill showpage\n";
        RunJob(device, composite, title + "Ref", reference + "%%EOF\n");

        const fs::path folder = m_Machine.DriveC() / "NRVL" / "TIFFOut";
        for (int page = 0; page < 8; ++page) {
            const fs::path file = folder / (title + std::to_string(page) + ".TIF");
            const fs::path expected = folder / (title + "Ref" + std::to_string(page % 4) + ".TIF");
            ASSERT_TRUE(fs::exists(file)) << file << TheConsole().text;
            ASSERT_TRUE(fs::exists(expected)) << expected;
            for (const uint32_t x : {70u, 223u, 376u, 529u}) {
                const auto ink = CmykAt(file, x, 400);
                const auto want = CmykAt(expected, x, 400);
                for (std::size_t k = 0; k < 4; ++k)
                    EXPECT_NEAR(ink[k], want[k], 3) << file.filename() << " x " << x << " ink " << k;
            }
        }
        EXPECT_FALSE(fs::exists(folder / (title + "8.TIF")));
    }
}

// A cancelled Make Composite job queues nothing and leaves no composite file behind.
TEST_F(DevicesWithInterpreter, ACancelledCompositeJobQueuesNothing) {
    m_Machine.ShipDeviceFolder("Rastoon");
    DeviceLibrary device("Rastoon.so");
    ASSERT_TRUE(device.Loaded());
    DeviceJobSettings record{};
    InterpreterStartRecord start{};
    StartTiffCompositePass(device, record, start);
    SendPlate(device, "Cyan", 255, [](int, int) { return true; });
    SendPlate(device, "Cyan", 255, [](int, int) { return true; }); // page 1 is composed
    device.ReceiveHandle(HOST_CANCEL, nullptr);
    std::array<char, 64> post{};
    int32_t length = 0;
    device.PrinterPostJob(post.data(), post.size(), &length, &record);
    EXPECT_TRUE(Calls().queued.empty());
    for (const auto& e : fs::directory_iterator(m_Machine.Work() / "COMPOSITEPS"))
        ADD_FAILURE() << "left behind: " << e.path().filename();
}

// The same pre-separated job through Vellix: the composite job becomes a PDF whose pages,
// rendered by Ghostscript, carry the colours the same CMYK painted directly carries.
TEST_F(DevicesWithInterpreter, VellixComposesPlatesIntoPdfPages) {
    ASSERT_TRUE(m_Interpreter.Loaded());
    ShipInterpreterFolder();
    m_Machine.ShipDeviceFolder("VELLIX");
    DeviceLibrary device("Vellix.so");
    ASSERT_TRUE(device.Loaded());
    DeviceJobSettings record{};
    device.LoadPrinterDefaults(&record, 0);
    record.specific.pdf.makeComposite = 1;
    StartPass(device, record, "Plates");
    SendPreSeparatedJob(device);
    QueuedFile queued;
    RunComposite(device, record, queued);
    EXPECT_EQ(queued.settings.specific.pdf.makeComposite, 0);
    EXPECT_EQ(queued.settings.specific.pdf.compressPages, 1);
    DeviceJobSettings direct = queued.settings;
    RunJob(device, direct, "Reference", kPreSeparatedReference);

    const fs::path folder = m_Machine.DriveC() / "NRVL" / "PDFOut";
    for (const char* name : {"Plates", "Reference"}) {
        const fs::path pdf = folder / (std::string(name) + ".PDF");
        ASSERT_TRUE(fs::exists(pdf)) << TheConsole().text;
        EXPECT_NE(RunCommand("pdfinfo '" + pdf.string() + "' 2>&1").find("Pages:           2"),
                  std::string::npos);
        const std::string pages = (m_Machine.Work() / (std::string(name) + "%d.tif")).string();
        RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiff32nc -r72 -sOutputFile='" + pages + "' '" +
                   pdf.string() + "' 2>&1");
    }
    for (const int page : {1, 2})
        ExpectSameInks(m_Machine.Work() / ("Plates" + std::to_string(page) + ".tif"),
                       m_Machine.Work() / ("Reference" + std::to_string(page) + ".tif"));
}

// A spot plate whose library colour is RGB goes into the spot layer, which the composite page
// paints under the masked process image: green where only the spot has ink, process colour
// where a process plate has.
TEST_F(DevicesWithInterpreter, RastoonPaintsAnRgbSpotUnderTheProcessInks) {
    ASSERT_TRUE(m_Interpreter.Loaded());
    ShipInterpreterFolder();
    m_Machine.ShipDeviceFolder("Rastoon");
    m_Machine.Write("Rastoon/SPOTCOLOR.CFG", "Leaf|0.000|255.000|0.000|0.000|R\r\n");
    DeviceLibrary device("Rastoon.so");
    ASSERT_TRUE(device.Loaded());
    DeviceJobSettings record{};
    StartTiffComposite(device, record, "Leaves");
    SendPlate(device, "Leaf", 255, [](int x, int) { return x >= 306; });
    SendPlate(device, "Black", 255, [](int, int y) { return y < 396; });
    std::string none;
    device.ParserFunc(PARSER_EOF, none.data());
    QueuedFile queued;
    RunComposite(device, record, queued);
    EXPECT_EQ(TheConsole().text.find("Error"), std::string::npos) << TheConsole().text;
    const fs::path file = m_Machine.DriveC() / "NRVL" / "TIFFOut" / "Leaves0.TIF";
    ASSERT_TRUE(fs::exists(file)) << TheConsole().text;
    const auto spot = CmykAt(file, 500, 600), process = CmykAt(file, 500, 100),
               paper = CmykAt(file, 100, 600);
    EXPECT_GT(spot[0], 100) << "green takes cyan";
    EXPECT_GT(spot[2], 100) << "and yellow";
    EXPECT_LT(spot[1], spot[0]) << "but less magenta";
    EXPECT_EQ(process[3], 255) << "the process ink covers the spot";
    EXPECT_EQ(paper, (std::array<int, 4>{0, 0, 0, 0}));
}
