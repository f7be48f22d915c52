// Vellix through its built library: identity, defaults, the file line, the distiller
// parameters and font lists, the distiller commands and the PDF differences of the core.
#include "devicecore.h"
#include "devicehost.h"
#include "pdfdevice.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace devicetest;
using quintrel::device::kCommandGateToken;
using quintrel::device::PdfDevice;

namespace {

// This is a plain substring test, so a short part covers many keys: the absent part "Downsample"
// rules out the colour, grey and mono downsampling keys together.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Plays the console's part towards the device library. SetUp brings the device to the state it has
// before a job, Job sends a title and collects the setup texts, and PostJob ends the job. The
// tests change m_Record between these calls, since the device is handed that record again each
// time.
class Vellix : public ::testing::Test {
protected:
    void SetUp() override {
        m_Machine.ShipDeviceFolder("VELLIX");
        // A fatal failure in SetUp makes gtest skip the test body, so no test calls into a library
        // that did not load.
        ASSERT_TRUE(m_Device.Loaded());
        m_Device.SelectPrinterNum(0);
        // The device keeps working with this record after the call: AdjustRes later shows its
        // result in m_ConsoleStart.
        m_Device.Bind(&m_ConsoleStart);
        m_Device.FillStructForStart(&m_ConsoleStart);
        m_Device.LoadPrinterDefaults(&m_Record, 0);
        // Lets a job titled "Report" come out as plain Report.PDF. AutoRenameAndUserName sets 1
        // instead, which searches for a free name.
        m_Record.specific.pdf.existsPolicy = 2;
    }
    // The title has to reach the device before the setup calls, because the first setup text
    // already names the output file after it. The result holds one entry per setup call: two for a
    // normal job, one when the device asks for a restart instead.
    std::vector<SetupCall> Job(const std::string& title = "Report") {
        const std::string info = std::string("\x01") + title + " 0";
        m_Device.JobInfo(info.c_str(), static_cast<int32_t>(info.size()));
        return RunPrePrep(m_Device, m_Record);
    }
    void PostJob() {
        char buffer[256];
        int32_t length = 0;
        EXPECT_EQ(m_Device.PrinterPostJob(buffer, sizeof buffer, &length, &m_Record), 0);
        // The string is built from the returned length, so the check does not depend on a
        // terminating zero in the buffer.
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "(Vellix PostJob) = \r\n");
    }

    // Members are built in this order and destroyed in reverse, so the machine's folders exist
    // before the library loads and outlast it.
    MachineFolder m_Machine;
    DeviceLibrary m_Device{"Vellix.so"};
    InterpreterStartRecord m_ConsoleStart{};
    DeviceJobSettings m_Record{};
};

} // namespace

TEST_F(Vellix, IdentityDefaultsAndStartRecord) {
    EXPECT_STREQ(m_Device.GetPrinterName(), "PDF File");
    EXPECT_STREQ(m_Device.GetPrinterDir(), "VELLIX");
    EXPECT_EQ(m_Device.GetPrinterID(), 1);
    EXPECT_EQ(m_Device.SelectPrinterNum(1), 0);
    EXPECT_FALSE(m_Device.Exports("NesterCode"));
    EXPECT_STREQ(m_ConsoleStart.startFile, "@ZOBZAB");

    ResolutionPair* pairs = nullptr;
    const int32_t count = m_Device.GetResolutions(&pairs);
    std::vector<float> xs;
    for (int32_t i = 0; i < count; ++i)
        xs.push_back(pairs[i].x);
    // The device allocates the array and the caller frees it, so the values are copied out first.
    std::free(pairs);
    EXPECT_EQ(xs, (std::vector<float>{72, 144, 288, 300, 600, 1200, 2400}));

    const PdfDeviceSettings& s = m_Record.specific.pdf;
    EXPECT_EQ(m_Record.colourMode, 3);
    EXPECT_STREQ(s.userFileName, "Output.PDF");
    // The default folder has no drive letter. The jobs below show it resolved on drive C.
    EXPECT_STREQ(s.outputFolder, "\\NRVL\\PDFOut");
    EXPECT_EQ(s.keepHalftone, 1);
    EXPECT_EQ(s.transferFunctions, 1);
    EXPECT_STREQ(s.rgbSource, "None");
}

TEST_F(Vellix, NormalJobNamesTheFileAndSetsTheDistiller) {
    m_Record.colourMode = 2; // RGB, too, is distilled from CMYK
    const auto calls = Job("Report");
    ASSERT_EQ(calls.size(), 2u);
    // A result of 1 asks to be called again for more text, and 0 marks the last one.
    EXPECT_EQ(calls[0].result, 1);
    EXPECT_EQ(calls[1].result, 0);
    const std::string folder = (m_Machine.DriveC() / "NRVL" / "PDFOut").string();
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // file name is set before anything else in the text.
    EXPECT_EQ(calls[0].text.rfind("\r\n(%os%" + folder + "/Report.PDF) distsetfilename\r\n", 0), 0u)
        << calls[0].text;
    EXPECT_TRUE(Has(calls[0].text, "<</ProcessColorModel /DeviceCMYK>> setpagedevice"));
    const std::string& second = calls[1].text;
    // Once the device's own parameters are set, the operator is redefined to discard its operand.
    // A job that calls setdistillerparams itself therefore changes nothing.
    EXPECT_TRUE(Has(second, ">> setdistillerparams\r\n\r\n/setdistillerparams {pop} bind def"));
    EXPECT_FALSE(Has(second, "SpotCorrect"));
    // The parameters have to come before the line that carries the gate token.
    EXPECT_LT(second.find("setdistillerparams"), second.find(std::string("mark (") + kCommandGateToken));
    // The page is Letter, 612 by 792 points.
    EXPECT_TRUE(Has(second, "<</PageSize [612 792]>> setpagedevice"));
}

TEST_F(Vellix, DistillerParameterTable) {
    struct Case {
        const char* what;
        void (*set)(PdfDeviceSettings&);
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Each row changes the device's defaults and lists the parts that must appear in the text and
    // those that must not. The first row changes nothing, so it pins the defaults themselves.
    const Case cases[] = {
        {"defaults",
         [](PdfDeviceSettings&) {},
         {"/DoThumbnails false", "/PreserveHalftoneInfo true", "/TransferFunctionInfo /Apply",
          "/ColorConversionStrategy /LeaveColorUnchanged", "/EncodeColorImages false",
          "/EncodeMonoImages false", "/UCRandBGInfo /Remove"},
         {"MonoThumbnails", "Downsample"}},
        {"mono thumbnails",
         [](PdfDeviceSettings& s) { s.thumbnails = 1; },
         {"/DoThumbnails true", "/MonoThumbnails true"},
         {}},
        {"colour thumbnails",
         [](PdfDeviceSettings& s) { s.thumbnails = 2; },
         {"/DoThumbnails true"},
         {"MonoThumbnails"}},
        {"downsampling at resolution 1",
         [](PdfDeviceSettings& s) {
             s.downsampling = 1;
             // At 1 downsampling stays on but the resolution keys are left out. The next row uses
             // 150, which is written for colour, grey and mono images alike.
             s.downsamplingResolution = 1;
         },
         {"/DownsampleColorImages true /ColorImageDownsampleType /Subsample",
          "/DownsampleMonoImages true /MonoImageDownsampleType /Subsample"},
         {"ImageResolution"}},
        {"average downsampling to 150",
         [](PdfDeviceSettings& s) {
             s.downsampling = 2;
             s.downsamplingResolution = 150;
         },
         {"/GrayImageDownsampleType /Average", "/ColorImageResolution 150", "/MonoImageResolution 150"},
         {}},
        {"DCT high quality",
         [](PdfDeviceSettings& s) {
             // DCT is used for colour and grey images alone. It cannot encode one-bit images, so
             // the mono filter becomes Flate.
             s.imageCompression = 1;
             s.jpegQuality = 2;
         },
         {"/EncodeColorImages true\r\n/ColorImageFilter /DCTEncode",
          "/ColorImageDict systemdict /distillerstuff get /JpegHiCompression get",
          "/GrayImageDict systemdict /distillerstuff get /JpegHiCompression get",
          "/EncodeMonoImages true /MonoImageFilter /FlateEncode"},
         {"/MonoImageFilter /DCTEncode", "MonoImageDict"}},
        {"Flate",
         [](PdfDeviceSettings& s) { s.imageCompression = 2; },
         {"/ColorImageFilter /FlateEncode", "/ColorImagePredictor true", "/GrayImageFilter /FlateEncode"},
         {"distillerstuff"}},
        {"CCITT for mono images",
         [](PdfDeviceSettings& s) {
             s.imageCompression = 2;
             // Changes the filter for mono images alone, in place of the Flate that compression 2
             // would give them.
             s.ccittMono = 1;
         },
         {"/EncodeMonoImages true /MonoImageFilter /CCITTFaxEncode"},
         {"/MonoImageFilter /FlateEncode"}},
        {"unlisted values fall back",
         [](PdfDeviceSettings& s) {
             // Compression has to be 1 here, since the quality is written only with DCT. The
             // unlisted quality 9 then gives the medium dictionary, and transfer value 7 gives
             // /Apply.
             s.imageCompression = 1;
             s.jpegQuality = 9;
             s.transferFunctions = 7;
         },
         {"/JpegMedCompression", "/TransferFunctionInfo /Apply"},
         {}},
        {"device colours and preserve",
         [](PdfDeviceSettings& s) {
             s.deviceDependentColour = 1;
             s.undercolourRemoval = 1;
             s.transferFunctions = 2;
             s.overprint = 1;
         },
         {"/ColorConversionStrategy /UseDeviceDependentColor", "/UCRandBGInfo /Preserve",
          "/TransferFunctionInfo /Preserve", "/PreserveOverprintSettings true"},
         {}},
    };
    for (const Case& c : cases) {
        // A fresh record for each row keeps one row's settings out of the next.
        DeviceJobSettings record{};
        m_Device.LoadPrinterDefaults(&record, 0);
        c.set(record.specific.pdf);
        // Calls the static function directly, so the text can be checked without running a job.
        const std::string text = PdfDevice::DistillerParameters(record.specific.pdf);
        EXPECT_EQ(text.rfind("\r\n<< ", 0), 0u);
        for (const auto& p : c.present)
            EXPECT_TRUE(Has(text, p)) << c.what << ": " << p;
        for (const auto& a : c.absent)
            EXPECT_FALSE(Has(text, a)) << c.what << ": " << a;
    }
}

TEST_F(Vellix, FontListsTakeEffectDespiteTheLockedOperator) {
    // Only the always list is shipped, so the never list must not be run: a missing file gets no
    // run line.
    m_Machine.Write("VELLIX/DEFAULTALWAYSEMBED.FLS", "/AlwaysEmbed [ /Courier ]\r\n");
    const auto calls = Job();
    ASSERT_EQ(calls.size(), 2u);
    const std::string& second = calls[1].text;
    const auto list = second.find("(%os%VELLIX/DEFAULTALWAYSEMBED.FLS) run");
    ASSERT_NE(list, std::string::npos);
    EXPECT_FALSE(Has(second, "DEFAULTNEVEREMBED"));
    // The list runs after the operator has been redefined, so calling it by its plain name would
    // merely discard the list. The text fetches the original from systemdict and executes that, as
    // the redefinition does not replace the systemdict entry.
    EXPECT_GT(list, second.find("/setdistillerparams {pop} bind def"));
    // Searches from the list onwards, so that nothing earlier in the text can satisfy the check.
    EXPECT_TRUE(Has(second.substr(list), ">> systemdict /setdistillerparams get exec"));
}

TEST_F(Vellix, CompositePassLeavesDistillerAndFontsOut) {
    m_Machine.Write("VELLIX/DEFAULTNEVEREMBED.FLS", "/NeverEmbed [ /Symbol ]\r\n");
    m_Record.specific.pdf.makeComposite = 1;
    // Switching to composite takes two rounds. The first job yields a single text and a restart
    // with another start file, and the same job sent again then gets its two setup texts.
    auto calls = Job();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Calls().restarts, (std::vector<std::string>{"@MCZOBZAB"}));
    calls = Job();
    ASSERT_EQ(calls.size(), 2u);
    // A composite pass produces no PDF through the distiller, so neither its parameters nor the
    // font lists belong in the text.
    EXPECT_FALSE(Has(calls[1].text, "setdistillerparams"));
    EXPECT_FALSE(Has(calls[1].text, ".FLS"));
    // Ends the composite job before the setting changes back.
    PostJob();
    m_Record.specific.pdf.makeComposite = 0;
    calls = Job();
    ASSERT_EQ(calls.size(), 1u);
    // The way back also costs one round: a message, then a restart with the start file that the
    // identity test finds in the start record.
    EXPECT_EQ(calls[0].text, "(%[Switching Back to PDF Mode]%) = \r\n");
    EXPECT_EQ(Calls().restarts.back(), "@ZOBZAB");
}

TEST_F(Vellix, DistillerCommandsAndPdfDifferences) {
    Job();
    // The token that the second setup text carries is sent here by hand, ahead of the commands in
    // the table.
    Command(m_Device, m_Record, std::string(kCommandGateToken) + " 1");
    struct Case {
        const char* text;
        int32_t result;
        const char* out;
    };
    // An accepted setting answers 1 with two spaces, and a command this device does not take
    // answers 0 with no text. SelectScreeningType answers with a file name instead.
    const Case cases[] = {
        {"EmbedAllFonts 1", 1, "  "},   {"JPegRatio 2", 1, "  "},
        {"DownsampleRes 300", 1, "  "}, {"TransferFunctionInfo 0", 1, "  "},
        {"SpotCorrect On", 0, ""},      {"SeparationColor 1", 0, ""},
        {"STCSTCLR Active?", 0, ""},    {"SelectScreeningType Contone", 1, "contonepdf.enc"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Command(m_Device, m_Record, c.text, &out), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    const PdfDeviceSettings& s = m_Record.specific.pdf;
    EXPECT_EQ(s.embedAllFonts, 1);
    EXPECT_EQ(s.jpegQuality, 2);
    EXPECT_EQ(s.downsamplingResolution, 300);
    // The default is 1, so the 0 shows that the command reached the record.
    EXPECT_EQ(s.transferFunctions, 0);
    // SeparationColor was refused above, so its argument must leave no trace here.
    EXPECT_EQ(s.allPlatesInBlack, 0);
}

TEST_F(Vellix, ResolutionOutsideTheListStillBecomesCurrentWithoutAJob) {
    float x = 0, y = 0;
    // 100 is not among the listed resolutions, so the result is 0, yet the value is still handed
    // back and stored in the bound start record. The listed 1200 gives 1.
    EXPECT_EQ(m_Device.AdjustRes(&x, &y, 100, 100), 0);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(m_ConsoleStart.xResolution, 100);
    EXPECT_EQ(m_Device.AdjustRes(&x, &y, 1200, 1200), 1);
}

TEST_F(Vellix, AutoRenameAndUserName) {
    const auto folder = m_Machine.DriveC() / "NRVL" / "PDFOut";
    // No job has run yet, so the test makes the folder itself before putting files in it.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Report.PDF") << "x";
    // With Report.PDF and Report#2.PDF both taken, the first free name is Report#3.PDF.
    std::ofstream(folder / "Report#2.PDF") << "x";
    m_Record.specific.pdf.existsPolicy = 1;
    EXPECT_TRUE(Has(Job()[0].text, "/Report#3.PDF) distsetfilename"));
    PostJob();
    m_Record.specific.pdf.outputNameSource = 2;
    // An empty user name falls back to Output.PDF, which is also written back into the record. The
    // policy is still 1, but no such file exists, so no number is added.
    m_Record.specific.pdf.userFileName[0] = '\0';
    EXPECT_TRUE(Has(Job()[0].text, "(%os%" + folder.string() + "/Output.PDF) distsetfilename"));
    EXPECT_STREQ(m_Record.specific.pdf.userFileName, "Output.PDF");
}

TEST(VellixText, FontListHelper) {
    // The whole run of trailing line ends goes, not just one pair.
    EXPECT_EQ(PdfDevice::FontListText("Courier\r\n\n", 1), "Courier");
    // The bar at position 0 stays and the other two become CR, even the last one with nothing
    // after it.
    EXPECT_EQ(PdfDevice::FontListText("|A|B|", 2), "|A\rB\r");
}
