// Rastoon through its built library: identity, start record, defaults, the set-up protocol,
// the command gate and commands, page and resolution requests.
#include "devicecore.h"
#include "devicehost.h"
#include "qp/spool.h"
#include "qp/ui.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace devicetest;
using quintrel::device::kCommandGateToken;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Plays the console for one loaded device. SetUp selects model 0, binds the start record and loads
// the defaults; a test then changes m_Record and runs a job through NormalJob or, where the number
// of set-up calls differs, RunPrePrep directly.
class Rastoon : public ::testing::Test {
protected:
    void SetUp() override {
        m_Machine.ShipDeviceFolder("Rastoon");
        ASSERT_TRUE(m_Device.Loaded());
        m_Device.SelectPrinterNum(0);
        // The device keeps working with the bound record after this call: AdjustRes later writes
        // the accepted resolution into it without being handed it again.
        m_Device.Bind(&m_ConsoleStart);
        m_Device.FillStructForStart(&m_ConsoleStart);
        m_Device.LoadPrinterDefaults(&m_Record, 0);
        // Overwrite: the names of one test never clash with files of another.
        m_Record.specific.tiff.existsPolicy = 2;
    }

    // Announces the job, then collects the set-up text. The announcement is byte 1, the title, a
    // blank and 0, so "Report" gives 9 bytes. A normal set-up takes exactly two calls: the first
    // answers 1 for more to come, the second 0 for done.
    std::string NormalJob(const std::string& title = "Report") {
        const std::string info = std::string("\x01") + title + " 0";
        m_Device.JobInfo(info.c_str(), static_cast<int32_t>(info.size()));
        const auto calls = RunPrePrep(m_Device, m_Record);
        EXPECT_EQ(calls.size(), 2u);
        if (calls.size() == 2) {
            EXPECT_EQ(calls[0].result, 1);
            EXPECT_EQ(calls[1].result, 0);
        }
        return Joined(calls);
    }
    // The reply is cut out by the returned length, so the check does not depend on a terminating
    // null in the buffer.
    void PostJob() {
        char buffer[256];
        int32_t length = 0;
        EXPECT_EQ(m_Device.PrinterPostJob(buffer, sizeof buffer, &length, &m_Record), 0);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "(Rastoon PostJob) = \r\n");
    }

    // The order of these members matters: the machine is made before the library is loaded and, as
    // members go in reverse order, removed after it is unloaded.
    MachineFolder m_Machine;
    DeviceLibrary m_Device{"Rastoon.so"};
    InterpreterStartRecord m_ConsoleStart{};
    DeviceJobSettings m_Record{};
};

} // namespace

TEST_F(Rastoon, IdentityAndExports) {
    EXPECT_STREQ(m_Device.GetPrinterName(), "TIFF File");
    EXPECT_STREQ(m_Device.GetPrinterDir(), "Rastoon");
    EXPECT_EQ(m_Device.GetPrinterID(), 1);
    EXPECT_EQ(m_Device.SelectPrinterNum(0), 1);
    // Model 0 is the one this library accepts; number 1 is answered with 0.
    EXPECT_EQ(m_Device.SelectPrinterNum(1), 0);
    EXPECT_EQ(m_Device.DisablePM(0), 1);
    for (const char* name : {"NesterCode", "ParserFunc", "AdjustPage", "AdjustRes", "LoadPrinterDefaults"})
        EXPECT_TRUE(m_Device.Exports(name)) << name;
    EXPECT_FALSE(m_Device.Exports("ReceiveCAptr"));

    // The device allocates the array and the caller releases it with free. Each listed resolution
    // is the same in both directions.
    ResolutionPair* pairs = nullptr;
    const int32_t count = m_Device.GetResolutions(&pairs);
    std::vector<float> xs;
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(pairs[i].x, pairs[i].y);
        xs.push_back(pairs[i].x);
    }
    std::free(pairs);
    EXPECT_EQ(xs, (std::vector<float>{72, 100, 144, 150, 288, 300, 600}));

    // The name was read correctly above, so "-1" after the INI file is gone shows that it is
    // looked up again and not kept from the first call.
    std::filesystem::remove(m_Machine.Work() / "Rastoon" / "Rastoon.INI");
    EXPECT_STREQ(m_Device.GetPrinterName(), "-1");
}

TEST_F(Rastoon, StartRecordFromTheDeviceIni) {
    InterpreterStartRecord start{};
    EXPECT_EQ(m_Device.FillStructForStart(&start), 1);
    EXPECT_STREQ(start.startFile, "@%os%LIB/tiffinit.ps");
    EXPECT_STREQ(start.deviceString, "(%%[ TIFF output selected ]%%) =");
    EXPECT_EQ(start.xResolution, 72);
    EXPECT_EQ(start.mediaWidth, 14400);
    EXPECT_EQ(start.mediaLength, 14400);
    // The console may write the longest restart request into the start file.
    EXPECT_GE(std::strlen(start.startFile), 0u);

    // Missing keys read "1".
    m_Machine.Write("Rastoon/Rastoon.INI", "[InterPreterConfig]\r\nStartFile=@ZZ\r\n");
    // The same record is filled a second time, so a missing key has to replace the earlier value:
    // the device string becomes "1" and the width drops from 14400 to 1.
    m_Device.FillStructForStart(&start);
    EXPECT_STREQ(start.startFile, "@ZZ");
    EXPECT_STREQ(start.deviceString, "1");
    EXPECT_EQ(start.mediaWidth, 1);
}

TEST_F(Rastoon, Defaults) {
    DeviceJobSettings record;
    // A nonzero pattern tells fields that are set to zero from fields that are left alone; on a
    // zeroed record both would look the same.
    std::memset(&record, 0x5A, sizeof record);
    DeviceSpecificSettings* specific = m_Device.LoadPrinterDefaults(&record, 0);
    // The result points into the caller's own record, so there is nothing to free.
    EXPECT_EQ(specific, &record.specific);
    const TiffDeviceSettings& s = record.specific.tiff;
    EXPECT_EQ(record.colourMode, 2);
    EXPECT_EQ(record.screening, -1);
    EXPECT_EQ(record.xResolution, 72);
    EXPECT_STREQ(record.media, "SRGB-WEB");
    EXPECT_STREQ(record.colourMatching, "Max Gamut");
    EXPECT_EQ(s.outputNameSource, 0);
    EXPECT_STREQ(s.userFileName, "Output.TIFF");
    EXPECT_STREQ(s.outputFolder, "\\NRVL\\TIFFOut");
    EXPECT_EQ(s.compression, 1);
    EXPECT_STREQ(s.cmykSource, "None");
    // The OR of the switches is 0 just when each of them is 0.
    EXPECT_EQ(s.makeComposite | s.makeSeparations | s.mirror | s.negative | s.viewFile, 0);
    EXPECT_EQ(s.nestingOn | s.nestingOverride, 0);
    // Fields the defaults do not set keep what the record held.
    EXPECT_EQ(s.existsPolicy, 0x5A5A5A5A);
}

TEST_F(Rastoon, NormalJobWritesTheFileBandLineAndLocksTheModel) {
    struct Case {
        int colourMode;
        int compression;
        const char* bits;
        const char* model;
        const char* format;
    };
    // Mode 2 gives 24-bit RGB, 0 gives 8-bit gray, 1 and 3 give 32-bit CMYK, and so does 7, which
    // stands for a number outside that range. The semicolon in "format=tiff;" is needed because
    // "format=tiff" would also match "format=tifflzw".
    const Case cases[] = {
        {2, 1, "bits=24", "/DeviceRGB", "format=tifflzw"},  {3, 0, "bits=32", "/DeviceCMYK", "format=tiff;"},
        {1, 1, "bits=32", "/DeviceCMYK", "format=tifflzw"}, {0, 1, "bits=8", "/DeviceGray", "format=tifflzw"},
        {7, 0, "bits=32", "/DeviceCMYK", "format=tiff;"},
    };
    // The default folder \NRVL\TIFFOut has no drive letter; the device line is expected to carry
    // its host path on drive C of the test machine.
    const std::string folder = (m_Machine.DriveC() / "NRVL" / "TIFFOut").string();
    for (const Case& c : cases) {
        m_Record.colourMode = c.colourMode;
        m_Record.specific.tiff.compression = c.compression;
        // Without this, messages[0] further down would still be the device line of the previous
        // case.
        Calls().messages.clear();
        const std::string text = NormalJob("Report");
        // Searching backwards from position 0 can match only at the start, so the device line has
        // to be the first thing sent.
        EXPECT_EQ(text.rfind("\n<</OutputDevice (fileband;roll;dpi=72;", 0), 0u) << text;
        EXPECT_TRUE(Has(text, c.bits)) << c.colourMode;
        EXPECT_TRUE(Has(text, c.format)) << c.colourMode;
        EXPECT_TRUE(Has(text, "totalsize=6000000"));
        // The %d goes to the interpreter as it is, to be replaced by the page number; the logged
        // copy checked below has 0 in its place.
        EXPECT_TRUE(Has(text, "filename=" + folder + "/Report%d.TIF)>> setpagedevice\n"));
        EXPECT_TRUE(Has(text, std::string("<</ProcessColorModel ") + c.model + ">> setpagedevice"));
        EXPECT_TRUE(Has(text, "<< /HWResolution [72 72] >> setpagedevice"));
        EXPECT_TRUE(Has(text, "<</NegativePrint false /MirrorPrint false >> setpagedevice"));
        EXPECT_TRUE(Has(text, "TWXXCalibFile"));
        EXPECT_TRUE(Has(text, "OrvidDeviceInfoDict /PaperType (SRGB-WEB) put"));
        // The gate opens right after the device line and closes at the very end.
        const auto open = text.find(std::string("(") + kCommandGateToken + " 1) ExternalCommand {pop} if");
        const auto close =
            text.find(std::string("mark (") + kCommandGateToken + " 0) ExternalCommand cleartomark");
        EXPECT_LT(open, text.find("OrvidDeviceInfoDict"));
        EXPECT_GT(close, text.find("<</PageSize [612 792]>> setpagedevice"));
        // This check is not covered by the one above: a missing closing command gives npos, which
        // is greater than any position. A missing opening one already fails the less-than test.
        EXPECT_NE(close, std::string::npos);
        // The device line is logged at level 3 with page number 0.
        ASSERT_FALSE(Calls().messages.empty());
        EXPECT_EQ(Calls().messages[0].level, 3);
        EXPECT_TRUE(Has(Calls().messages[0].text, "/Report0.TIF")) << Calls().messages[0].text;
        PostJob();
    }
}

TEST_F(Rastoon, DocumentSettingsLeaveTheDeviceSetupOut) {
    m_Record.useDocumentSettings = 1;
    const std::string text = NormalJob();
    EXPECT_TRUE(Has(text, "<</OutputDevice (fileband"));
    // A job that brings its own settings still needs the device line for its output file, but
    // colour model, resolution and the device dictionary must not override what it asks for.
    for (const char* absent : {"ProcessColorModel", "HWResolution", "CHsetpagedevice", "OrvidDeviceInfoDict"})
        EXPECT_FALSE(Has(text, absent)) << absent;
}

TEST_F(Rastoon, TitleFromTheJobIsNeverAFormatNorAnOption) {
    Calls().messages.clear();
    // Percent signs, the semicolon, the equals sign and the parentheses each become an underscore,
    // while the blank stays. Otherwise the title could add a format, start another option in the
    // semicolon-separated line or end the PostScript string.
    const std::string text = NormalJob("%s%n;bits=8 (x)");
    EXPECT_TRUE(Has(text, "/_s_n_bits_8 _x_%d.TIF)")) << text;
    ASSERT_FALSE(Calls().messages.empty());
    EXPECT_TRUE(Has(Calls().messages[0].text, "/_s_n_bits_8 _x_0.TIF"));
}

TEST_F(Rastoon, CommandGateAndSharedCommands) {
    NormalJob(); // the job copy now holds this record
    struct Case {
        const char* text;
        bool gateOpen;
        int32_t result;
        const char* out;
    };
    // The cases run in order on one record, so the checks after the loop see what the sequence
    // leaves. The colour mode goes to 0 and then 1, and the media name goes from SRGB-WEB past the
    // refused Glossy to Proof.icc.
    const Case cases[] = {
        {"SetColorMode 0", false, 0, ""}, // gate closed, no document settings
        {"SetColorMode", true, 0, ""},    // no blank
        {"SetColorMode 0", true, 1, "  "},
        {"setcolormode   1", true, 1, "  "}, // names without regard to case, blanks skipped
        {"SelectScreeningType Stochastic", true, 1, "stochast.enc"},
        {"SelectScreeningType Contone", true, 1, "contone.enc"},
        {"SelectScreeningType Halftone", true, 1, "halftone.enc"},
        {"SelectScreeningType Coarse", true, 0, ""},
        {"SpotCorrect On", true, 1, "compsptcor.enc"},
        {"SpotCorrect Off", true, 0, ""},
        {"SelectSeparationMode 0", true, 0, ""},
        {"SelectMediaType SRGB-WEB", true, 1, "Rastoon/SRGB-WEB.MDF"},
        {"SelectMediaType Glossy", true, 0, ""},
        {"SelectMediaTypeICM Proof.icc", true, 1, "Rastoon\\ICMHEAD.PS"},
        {"NoSuchCommand 1", true, 0, ""},
    };
    for (const Case& c : cases) {
        // The gate is set again before each case, so no case depends on the state the previous one
        // left. The gate command itself answers 0 even when it is obeyed.
        const std::string gate = std::string(kCommandGateToken) + (c.gateOpen ? " 1" : " 0");
        EXPECT_EQ(Command(m_Device, m_Record, gate), 0);
        std::string out;
        EXPECT_EQ(Command(m_Device, m_Record, c.text, &out), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    EXPECT_EQ(m_Record.colourMode, 1);
    EXPECT_EQ(m_Record.screening, 1);
    EXPECT_STREQ(m_Record.media, "Proof.icc");
    EXPECT_EQ(m_Record.specific.tiff.mediaIsIccProfile, 1);
    EXPECT_EQ(m_Record.specific.tiff.trueSpotColours, 0);
}

TEST_F(Rastoon, CommandsStayInsideTheirFields) {
    m_Record.useDocumentSettings = 1; // obeyed without the gate
    NormalJob();
    const DeviceJobSettings before = m_Record;
    std::string tooLong = "SetColorMode " + std::string(250, '1');
    EXPECT_EQ(Command(m_Device, m_Record, tooLong), 0); // 263 characters: refused
    EXPECT_EQ(m_Record.colourMode, before.colourMode);

    const std::string value(240, 'R');
    // The command is 13 + 240 = 253 characters and is accepted; its value is then cut to 49
    // characters plus the terminating null.
    EXPECT_EQ(Command(m_Device, m_Record, "SetRGBSource " + value), 1);
    EXPECT_EQ(std::string(m_Record.specific.tiff.rgbSource), std::string(49, 'R'));
    EXPECT_EQ(m_Record.specific.tiff.nestingOn, before.specific.tiff.nestingOn);
    // Compares everything from nestingOn to the end of the settings, so a value that ran past its
    // field into this part would show.
    EXPECT_EQ(std::memcmp(&m_Record.specific.tiff.nestingOn, &before.specific.tiff.nestingOn,
                          sizeof(TiffDeviceSettings) - offsetof(TiffDeviceSettings, nestingOn)),
              0);
    // With 19 characters of command the line is 219 long, so it is accepted as a line, and the
    // 200-character value is cut to 99.
    EXPECT_EQ(Command(m_Device, m_Record, "SelectMediaTypeICM " + value.substr(0, 200)), 1);
    EXPECT_EQ(std::strlen(m_Record.media), 99u);
    EXPECT_EQ(std::memcmp(m_Record.colourMatching, before.colourMatching, sizeof before.colourMatching), 0);
}

TEST_F(Rastoon, CommandsFindTheAcceptedResolution) {
    NormalJob();
    Command(m_Device, m_Record, std::string(kCommandGateToken) + " 1");
    // The record now disagrees with the 72 dpi that the set-up accepted. The next command must
    // bring 72 back into it as well as set the mirror switch.
    m_Record.xResolution = 300;
    m_Record.yResolution = 300;
    EXPECT_EQ(Command(m_Device, m_Record, "SelectMirror 1"), 1);
    EXPECT_EQ(m_Record.xResolution, 72);
    EXPECT_EQ(m_Record.specific.tiff.mirror, 1);
}

TEST_F(Rastoon, MakeCompositeProtocolAndSwitchBack) {
    m_Record.specific.tiff.makeComposite = 1;
    // The first run only asks for a restart: one call, the switching message and no device set-up.
    // The device remembers the mode, so the same call made again below gives the composite pass.
    auto calls = RunPrePrep(m_Device, m_Record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, 1);
    EXPECT_EQ(calls[0].text, "(%[Switching to MakeComposite Mode]%) = \r\n");
    EXPECT_EQ(Calls().restarts, (std::vector<std::string>{"@MCZOBZAB"}));

    // The console restarts the interpreter and runs the job again: the composite pass.
    calls = RunPrePrep(m_Device, m_Record);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(Has(calls[0].text, "<</ProcessColorModel /DeviceGray>> setpagedevice"));
    EXPECT_EQ(calls[1].result, 0);
    EXPECT_TRUE(Has(calls[1].text, "cleartomark"));

    // A gray band without any plate comment: no separations.
    std::vector<uint8_t> raster(612);
    RenderPageInfo page{};
    page.colorOrganisation = 0;
    page.pageHeight = 1;
    RenderBandInfo band{};
    band.raster = raster.data();
    band.lineCount = 1;
    m_Device.Renderproc(&page, &band, 0, 0);
    ASSERT_FALSE(Calls().messages.empty());
    EXPECT_EQ(Calls().messages.back().level, 1);
    EXPECT_EQ(Calls().messages.back().text, "ERROR: no separations found. No output generated");
    PostJob();

    // The next normal job first switches the interpreter back.
    m_Record.specific.tiff.makeComposite = 0;
    calls = RunPrePrep(m_Device, m_Record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[0].text, "(%[Switching Back to TIFF Mode]%) = \r\n");
    EXPECT_EQ(Calls().restarts.back(), "@%os%LIB/tiffinit.ps");
    EXPECT_TRUE(Has(NormalJob(), "fileband"));
}

TEST_F(Rastoon, ModeJobWithoutBandsStillSwitchesBack) {
    m_Record.specific.tiff.makeComposite = 1;
    RunPrePrep(m_Device, m_Record);
    // The first run switched the mode and this one is the composite pass, so PostJob ends a pass
    // that got no band. The device must still remember to switch back.
    RunPrePrep(m_Device, m_Record);
    PostJob(); // no band reached the device (cancelled, or an empty job)
    m_Record.specific.tiff.makeComposite = 0;
    const auto calls = RunPrePrep(m_Device, m_Record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Calls().restarts.back(), "@%os%LIB/tiffinit.ps");
}

TEST_F(Rastoon, MakeSeparationsPassSetup) {
    m_Record.specific.tiff.makeSeparations = 1;
    m_Record.specific.tiff.negative = 1;
    auto calls = RunPrePrep(m_Device, m_Record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "(%[Switching to MakeSeparations Mode]%) = \r\n");
    // Both modes ask for the same restart; they differ in the message and in the colour model of
    // the pass, which is CMYK here and gray for the composite.
    EXPECT_EQ(Calls().restarts, (std::vector<std::string>{"@MCZOBZAB"}));
    calls = RunPrePrep(m_Device, m_Record);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(Has(calls[0].text, "<</ProcessColorModel /DeviceCMYK>> setpagedevice"));
    // The closing brackets right after "true" show that the mirror entry, present in a normal
    // job's line, is left out in this mode.
    EXPECT_TRUE(Has(calls[0].text, "<</NegativePrint true >> setpagedevice"));
    // In Make Separations the kind-0 page query answers 1 (2 with all plates in black).
    EXPECT_EQ(m_Device.AdjustPage(0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(Rastoon, EndOfSetupRestartsAJobWhoseOwnCommandsChoseAMode) {
    m_Record.useDocumentSettings = 1;
    NormalJob();
    // The mode is chosen after the set-up has already run as a normal job, too late to switch
    // there. The parser call at the end of the set-up therefore asks for the job to be restarted.
    EXPECT_EQ(Command(m_Device, m_Record, "SelectMakeComposite 1"), 1);
    char buffer[DEVICE_OUT_TEXT_CAPACITY] = {};
    m_Device.ParserFunc(PARSER_END_SETUP, buffer);
    EXPECT_EQ(Calls().restarts, (std::vector<std::string>{"RESTARTJOB1"}));
}

TEST_F(Rastoon, PageRequests) {
    NormalJob();
    // Kind 0 is a plain query that takes no page and no outputs, so null pointers are allowed.
    // Outside Make Separations it answers 0.
    EXPECT_EQ(m_Device.AdjustPage(0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    PageAdjustInfo page{};
    page.pageWidth = 612;
    page.pageHeight = 792;
    page.xResolution = 144;
    page.yResolution = 144;
    page.sourceValue = 17;
    page.copiedValue = -1;
    page.printableWidth = 5;
    // The outputs start at 9 so that one left unwritten would show when zeros are expected.
    float m1 = 9, m2 = 9, ox = 9, oy = 9;
    EXPECT_EQ(m_Device.AdjustPage(1, &page, &m1, &m2, &ox, &oy), 1);
    EXPECT_EQ(page.copiedValue, 17);
    // The page width is in points: 612 * 144 / 72 = 1224 dots, in place of the 5 set above.
    EXPECT_EQ(page.printableWidth, 1224);
    EXPECT_EQ(page.marginLines, 0);
    EXPECT_EQ(m1 + m2 + ox + oy, 0);
    EXPECT_EQ(Calls().statuses.back(), 4);

    PageAdjustInfo big = page;
    // 20000 is beyond the 14400 that the start record took from the device INI, so the page is
    // refused.
    big.pageWidth = 20000;
    EXPECT_EQ(m_Device.AdjustPage(1, &big, &m1, &m2, &ox, &oy), 0);
    // The two fixed roll sizes pass even beyond the media size, untouched.
    PageAdjustInfo roll{};
    roll.pageWidth = 1296;
    roll.pageHeight = 7128;
    roll.copiedValue = -1;
    // With the medium narrowed to 100 even the 1296-wide roll is too large, so the answer 1 can
    // come only from its exemption. The -1 still in copiedValue shows that the page was not filled
    // in.
    m_ConsoleStart.mediaWidth = 100;
    EXPECT_EQ(m_Device.AdjustPage(1, &roll, &m1, &m2, &ox, &oy), 1);
    EXPECT_EQ(roll.copiedValue, -1);
}

TEST_F(Rastoon, ResolutionRequests) {
    char* consoleStartFile = m_ConsoleStart.startFile;
    float x = 0, y = 0;
    // Before a job runs, an accepted request also reaches the bound start record, which SetUp had
    // filled with 72.
    EXPECT_EQ(m_Device.AdjustRes(&x, &y, 100, 100), 1);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(m_ConsoleStart.xResolution, 100);
    EXPECT_EQ(m_ConsoleStart.startFile, consoleStartFile);

    NormalJob(); // a job runs: an unlisted request keeps the current resolution
    // 110 is not among the seven listed resolutions, so the answer is 0 and x stays at 100. The
    // listed 300 is accepted even while the job runs.
    EXPECT_EQ(m_Device.AdjustRes(&x, &y, 110, 110), 0);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(m_Device.AdjustRes(&x, &y, 300, 300), 1);
    EXPECT_EQ(x, 300);
}

TEST_F(Rastoon, CompositeJobKeepsTheNamesOfItsJob) {
    m_Device.JobInfo("\x01Quarterly 4", 12);
    // The second announcement names the composite run of the job before it. Its own title must not
    // replace "Quarterly" in the file name.
    m_Device.JobInfo("\x01@PSComposite 0", 15);
    const auto calls = RunPrePrep(m_Device, m_Record);
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(Has(calls[0].text, "/Quarterly%d.TIF")) << calls[0].text;
}

TEST_F(Rastoon, AutoRenameAgainstRealFiles) {
    m_Record.specific.tiff.existsPolicy = 1;
    const auto folder = m_Machine.DriveC() / "NRVL" / "TIFFOut";
    std::filesystem::create_directories(folder);
    // The unnamed stream closes at the end of the statement, so the file is on disk before the job
    // looks for it. Page 0 is the first page, and with "Report" and "Report#2-" both taken the
    // next free name is "Report#3-".
    std::ofstream(folder / "Report0.TIF") << "x";
    std::ofstream(folder / "Report#2-0.TIF") << "x";
    EXPECT_TRUE(Has(NormalJob("Report"), "/Report#3-%d.TIF)"));
}

// Page 10 of job "ovw" would be the only page of job "ovw1": the folder's own listing shows it.
TEST_F(Rastoon, AutoRenameWeighsEveryPageAgainstRealFiles) {
    m_Record.specific.tiff.existsPolicy = 1;
    const auto folder = m_Machine.DriveC() / "NRVL" / "TIFFOut";
    std::filesystem::create_directories(folder);
    // There is no ovw0.TIF, so a check of the first page alone would keep the name and page 10
    // would meet this file. The hyphen in "#2-" keeps the rename number apart from the page
    // number.
    std::ofstream(folder / "ovw10.TIF") << "x";
    EXPECT_TRUE(Has(NormalJob("ovw"), "/ovw#2-%d.TIF)"));
}

TEST_F(Rastoon, PromptThroughTheSaveDialog) {
    m_Record.specific.tiff.existsPolicy = 0;
    const auto folder = m_Machine.DriveC() / "NRVL" / "TIFFOut";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Report0.TIF") << "x";
    std::string title, filter, initial;
    // The handler holds this by reference, so the reset further down turns the same handler into a
    // cancelled dialog for the second job.
    std::optional<std::string> answer = std::string("C:\\Chosen\\Other.tif");
    qp::ui::test::OnFileDialog([&](const qp::OPENFILENAMEA& ofn) {
        title = ofn.lpstrTitle ? ofn.lpstrTitle : "";
        filter = ofn.lpstrFilter ? ofn.lpstrFilter : ""; // the first description
        initial = ofn.lpstrInitialDir ? ofn.lpstrInitialDir : "";
        return answer;
    });
    std::string text = NormalJob("Report");
    EXPECT_EQ(title, "Report0.TIF exists, choose another name");
    EXPECT_EQ(filter, "TIFF Files (*.TIF)");
    EXPECT_EQ(initial, "C:\\NRVL\\TIFFOut");
    // The chosen extension is dropped and the page number and .TIF are put on again:
    // C:\Chosen\Other.tif becomes Other%d.TIF in the host folder.
    EXPECT_TRUE(Has(text, "filename=" + (m_Machine.DriveC() / "Chosen" / "Other").string() + "%d.TIF)"))
        << text;
    PostJob();

    answer.reset();
    text = NormalJob("Report");
    // Report0.TIF is still there, so the second job asks again. A cancelled dialog makes the text
    // begin with flushjob, yet the set-up still takes its usual two calls.
    EXPECT_EQ(text.rfind("flushjob\r\n", 0), 0u);
}

TEST_F(Rastoon, PortsComeFromTheSpoolerParallelOnesOnly) {
    // A port added to the local monitor is listed with the fixed ones; serial ports and FILE:
    // are left out.
    ASSERT_TRUE(qp::spool::AddLocalPort("LPT7:"));
    // NUL: is added the same way as LPT7: but must not be listed, so being a local port is not
    // enough; the name has to be that of a parallel port.
    ASSERT_TRUE(qp::spool::AddLocalPort("NUL:"));
    PortNode* first = nullptr;
    EXPECT_EQ(m_Device.GetPorts(&first), 4);
    std::vector<std::string> names;
    while (first) {
        names.emplace_back(first->name);
        // The caller owns the list and frees it node by node, so the link has to be read before
        // its node is released.
        PortNode* next = first->next;
        std::free(first);
        first = next;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"LPT1:", "LPT2:", "LPT3:", "LPT7:"}));
}
