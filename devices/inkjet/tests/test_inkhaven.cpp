// The printer device through the built Inkhaven.so, loaded by file name and bound entry by entry
// as the console binds it: its five models, its set-up texts and commands, the end of a document
// job's set-up, the page and resolution requests and the port list.
#include "devicecore.h"
#include "devicehost.h"
#include "qp/spool.h"
#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace devicetest;

namespace {

// Drives the printer device library through its exported entries and checks the texts it writes
// and the records it changes. A test selects a model, binds the console's start record, loads a
// job record with defaults and then passes that same record through set-up calls, commands and
// page requests. State carries over between these calls: the command gate, the one restart a
// document job may ask for, and the console record the device keeps using after it is bound. The
// order of calls in a test is therefore part of what it checks. Expected texts are compared whole,
// line ends included.
const std::string kGate = quintrel::device::kCommandGateToken;
// Sends the gate token with 1. ExternalCommand leaves a boolean, and when that is true also a
// string, which the pop removes so that the operand stack stays balanced.
const std::string kGateOpen = "\r\n(" + kGate + " 1) ExternalCommand {pop} if\r\n";
// The mark and cleartomark pair clears whatever the command leaves, with or without a string, so
// no test of the boolean is needed.
const std::string kGateClose = "\r\nmark (" + kGate + " 0) ExternalCommand cleartomark\r\n";
// Saves the system's setpagedevice, then wraps it so that resolution and colour model are taken
// out of a request before it is passed on. A request of << /HWResolution [300 300] >> ends up
// empty and is popped; one that also holds /PageSize still goes through with the page size.
const std::string kLocked = "/CHsetpagedevice {systemdict /setpagedevice get exec} def/setpagedevice {dup "
                            "/HWResolution undef dup /ProcessColorModel undef dup length 0 gt "
                            "{CHsetpagedevice}{pop}ifelse} def\r\n";

class Inkhaven : public ::testing::Test {
protected:
    void SetUp() override {
        // All five folders are shipped because a model without its INI reports no name, which
        // would upset the tests that walk the models.
        for (const char* model : {"MERVANK1", "MERVANK2", "MERVANK3", "MERVANK4", "MERVANK5"})
            folder.ShipDeviceFolder(model);
        // A fatal failure here makes the test framework skip the test body, so no test calls into
        // a library that did not load.
        ASSERT_TRUE(device.Loaded());
    }
    // A job record with the device's defaults, bound as the console binds the device.
    DeviceJobSettings DefaultJob(int model = 0) {
        // EXPECT is used because ASSERT can only stand in a function returning void. Model numbers
        // start at zero, so 0 selects MERVANK1.
        EXPECT_EQ(device.SelectPrinterNum(model), 1);
        // The device keeps the address of this record: tests change the console's media size after
        // this call and the device sees it, and the device writes its own resolution back into it.
        device.Bind(&console);
        DeviceJobSettings record{};
        device.LoadPrinterDefaults(&record, 0);
        return record;
    }

    // Declared before the library so that the folder exists when the library is loaded and is
    // still there when it is unloaded.
    MachineFolder folder;
    DeviceLibrary device{"Inkhaven.so"};
    InterpreterStartRecord console{};
};

TEST_F(Inkhaven, OffersFiveModelsAsDevicesZeroToFour) {
    // The number passed is one less than the digit in the names: 2 selects "Mervan K3" in the
    // folder MERVANK3.
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(device.SelectPrinterNum(n), 1);
        const std::string suffix = std::to_string(n + 1);
        EXPECT_STREQ(device.GetPrinterName(), ("Mervan K" + suffix).c_str());
        EXPECT_STREQ(device.GetPrinterDir(), ("MERVANK" + suffix).c_str());
        // The ID is the same for all five, so only the name and the folder tell the models apart.
        EXPECT_EQ(device.GetPrinterID(), 16);
    }
    EXPECT_EQ(device.SelectPrinterNum(5), 0);
    EXPECT_EQ(device.SelectPrinterNum(-1), 0);
    EXPECT_STREQ(device.GetPrinterDir(), "MERVANK5"); // a refused number leaves the model
    EXPECT_EQ(device.DisablePM(0), 1);

    // A model whose INI is missing is hidden from the console.
    std::filesystem::remove(folder.Work() / "MERVANK5" / "MERVANK5.INI");
    // The fifth model is still the current one after the refused numbers. Removing its INI shows
    // at the next request for the name, without a new selection, and the answer is the text "-1",
    // not a null pointer.
    EXPECT_STREQ(device.GetPrinterName(), "-1");
}

TEST_F(Inkhaven, StartsTheInterpreterAt600DpiWithTheModelsMediaSize) {
    ASSERT_EQ(device.SelectPrinterNum(2), 1);
    // Replaces the INI after the model has been selected, so these values only reach the start
    // record if the INI is read when that record is filled.
    folder.Write("MERVANK3/MERVANK3.INI",
                 "[InterPreterConfig]\nStartFile=@K3\nMediawidth=954\nMedialength=1386\n");
    InterpreterStartRecord start{};
    EXPECT_EQ(device.FillStructForStart(&start), 1);
    // The INI written above names no resolution; the 600 comes from the device itself.
    EXPECT_EQ(start.xResolution, 600);
    EXPECT_EQ(start.yResolution, 600);
    EXPECT_EQ(start.mediaWidth, 954);
    EXPECT_EQ(start.mediaLength, 1386);
    EXPECT_STREQ(start.startFile, "@K3");

    ResolutionPair* pairs = nullptr;
    // Must be fatal, since the lines below read through the pointer the call fills in. The array
    // belongs to the caller, who releases it with free.
    ASSERT_EQ(device.GetResolutions(&pairs), 1);
    EXPECT_EQ(pairs[0].x, 600);
    EXPECT_EQ(pairs[0].y, 600);
    std::free(pairs);
}

TEST_F(Inkhaven, DefaultsArePlainPaperInColourAtNormalQuality) {
    DeviceJobSettings record{};
    // Fills the record with a value no default has. A field the loader skipped would read
    // 0x7F7F7F7F instead of 0 or 3, so each check below proves that the field was written.
    std::memset(&record, 0x7F, sizeof record);
    device.SelectPrinterNum(0);
    DeviceSpecificSettings* part = device.LoadPrinterDefaults(&record, 0);
    // The returned part lies inside the caller's record and must not be freed on its own.
    EXPECT_EQ(part, &record.specific);
    const PrinterDeviceSettings& s = record.specific.printer;
    EXPECT_EQ(record.colourMode, 3);
    EXPECT_EQ(record.screening, 3);
    EXPECT_EQ(record.screenQuality, 1);
    EXPECT_STREQ(record.media, "Plain Paper");
    EXPECT_STREQ(s.cmykSource, "Default");
    EXPECT_STREQ(s.rgbSource, "Default");
    for (int32_t field : {s.renderingIntent, s.makeComposite, s.makeSeparations, s.mirror, s.negative,
                          s.pureBlacks, s.nestingOn, s.nestingOverride, s.trueSpotColours, s.reserved364})
        EXPECT_EQ(field, 0);
    EXPECT_EQ(s.nestingMediaWidth, 0);
    EXPECT_EQ(s.nestingPercent, 0);
}

TEST_F(Inkhaven, ANormalJobGetsItsWholeSetUpInTwoCalls) {
    DeviceJobSettings record = DefaultJob(2);
    record.screenQuality = 0; // the third model prints its lowest quality as NQ
    record.specific.printer.negative = 1;
    record.specific.printer.trueSpotColours = 1;
    std::strcpy(record.specific.printer.cmykSource, "x"); // too short a name: the default source
    const auto calls = RunPrePrep(device, record);
    // A call answers 1 while more text is to follow and 0 with the last one, so the two results
    // below also show where the set-up ends.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, 1);
    // The order matters: the resolution and colour model are set before the wrapped setpagedevice
    // is defined, which would otherwise strip both. The negative flag set above appears as
    // NegativePrint true.
    EXPECT_EQ(calls[0].text,
              "(Inkhaven PrePrep) = \r\n" + kGateOpen +
                  "\r\n<</ProcessColorModel /DeviceCMYK>> setpagedevice\r\n<< /HWResolution [600 "
                  "600] >> setpagedevice\r\n" +
                  "\r\n<</NegativePrint true>> setpagedevice\r\n<< /MirrorPrint false >> "
                  "setpagedevice\r\n" +
                  kLocked);
    EXPECT_EQ(record.xResolution, 600); // the record's 72 dpi of the defaults became the device's
    EXPECT_EQ(calls[1].result, 0);
    // The gate is opened again for these commands and closed at the end. The record's values show
    // up as names here: quality 0 becomes NQ, screening 3 becomes Contone, and the spot colour
    // flag adds the SpotCorrect line.
    EXPECT_EQ(calls[1].text,
              "(Inkhaven PrePrep) = \r\n\r\n" + kGateOpen +
                  "\r\nOrvidDeviceInfoDict /PureBlacks false put\r\n"
                  "\r\nOrvidDeviceInfoDict /OrvidDEFGFile (Default) put\r\n"
                  "\r\nOrvidDeviceInfoDict /OrvidDEFFile (Default) put\r\n"
                  "\r\nOrvidDeviceInfoDict /OrvidICCFile () put\r\n"
                  "\r\nOrvidDeviceInfoDict /OrvidColorMode 3 put\r\n"
                  "\r\nOrvidDeviceInfoDict /PrintQuality (NQ) put\r\n"
                  "\r\nOrvidDeviceInfoDict /OrvidRenderingIntent 0 put\r\n"
                  "\r\nOrvidDeviceInfoDict /PaperType (Plain Paper) put\r\n"
                  "\r\n(SelectMediaType Plain Paper) ExternalCommand { run } if \r\n"
                  "\r\n(SelectScreeningType Contone) OrvidDeviceInfoDict /OrvidSendCommand3 get "
                  "exec\r\n"
                  "\r\n(SpotCorrect On) OrvidDeviceInfoDict /OrvidSendCommand3 get exec\r\n" +
                  kGateClose);
    std::vector<char> buffer(DEVICE_FEED_BUFFER_SIZE);
    // Starts at -1 so that a length the call never set cannot pass for an empty text.
    int32_t length = -1;
    EXPECT_EQ(device.PrinterPostPrep(buffer.data(), DEVICE_FEED_BUFFER_SIZE, &length, &record), 0);
    // The text is cut by the reported length, so a wrong length fails even when the characters are
    // right.
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(length)), "(Inkhaven PostPrep) = \r\n");
}

TEST_F(Inkhaven, FirstCallSelectsTheModeOfTheJob) {
    struct Case {
        const char* label;
        int32_t composite, separations, mirror;
        // What comes before the gate is opened; it differs between the modes, while the rest of
        // the text keeps one shape.
        std::string head;
        std::string colourModel;
        std::string mirrorText;
    };
    // In separation mode these lines stand in place of the usual echo line. The output device is
    // chosen first, at the same 600 dpi that the later resolution request names.
    const std::string bandSeparation =
        "\r\n<</OutputDevice (prbandsep;roll;bits=32;dpi=600)>> setpagedevice\r\n"
        "<</PageSize [612 792] >> setpagedevice\r\n";
    // The three numbers are composite, separations and mirror. The last row gives mirror the value
    // 2 and still expects false, so the flag is compared with 1 and not merely tested for being
    // nonzero.
    const Case cases[] = {
        {"composite plates render in gray", 1, 0, 0, "(Inkhaven PrePrep) = \r\n", "/DeviceGray", "false"},
        {"separations take the band-separation device", 0, 1, 0, bandSeparation, "/DeviceCMYK", "false"},
        {"mirror", 0, 0, 1, "(Inkhaven PrePrep) = \r\n", "/DeviceCMYK", "true"},
        {"only 1 is on", 0, 0, 2, "(Inkhaven PrePrep) = \r\n", "/DeviceCMYK", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new record for each row, so a mode set by one row cannot leak into the next.
        DeviceJobSettings record = DefaultJob();
        record.specific.printer.makeComposite = c.composite;
        record.specific.printer.makeSeparations = c.separations;
        record.specific.printer.mirror = c.mirror;
        const auto calls = RunPrePrep(device, record);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].text, c.head + kGateOpen + "\r\n<</ProcessColorModel " + c.colourModel +
                                     ">> setpagedevice\r\n<< /HWResolution [600 600] >> setpagedevice\r\n" +
                                     "\r\n<</NegativePrint false>> setpagedevice\r\n<< /MirrorPrint " +
                                     c.mirrorText + " >> setpagedevice\r\n" + kLocked);
        EXPECT_TRUE(Calls().restarts.empty()); // no mode switch restarts of its own
    }
}

// Sends a command as the job's PostScript does, with the record the console passes.
struct CommandCase {
    std::string text;
    // This is the boolean the PostScript side tests. It does not say whether the value was stored:
    // some commands answer 0 and still change the record.
    int32_t result;
    // The text handed back. For a media type it is the file that the set-up's { run } then
    // executes, hence a path when the media is known and nothing when it is not.
    std::string out;
};

TEST_F(Inkhaven, CommandsSetTheJobsRecordBehindTheGate) {
    DeviceJobSettings record = DefaultJob();
    RunPrePrep(device, record);
    // Refused commands answer 0 and leave the record as it was, which the colour mode check on the
    // next line confirms.
    EXPECT_EQ(Command(device, record, "SetColorMode 0"), 0); // the gate is closed
    EXPECT_EQ(record.colourMode, 3);
    EXPECT_EQ(Command(device, record, "HDRCMD anything"), 0);
    // The token itself answers 0, just like a refused command. Only the commands accepted below
    // show that the gate is now open.
    EXPECT_EQ(Command(device, record, kGate + " 1"), 0);

    // All rows work on one record, so their order counts. "No Such Media" follows a known media
    // and "Dots" follows "Halftone", and the checks after the loop show that the refused values
    // did not replace the earlier ones.
    const CommandCase cases[] = {
        {"SelectPaperTray 2", 1, "  "},
        {"SelectPureBlacks 1", 0, ""},
        {"SelectMediaType Photo Glossy", 1, "MERVANK1/GLOSSY.MDF"},
        {"SelectMediaType No Such Media", 0, ""},
        {"SetRGBSource sRGB Profile", 1, "  "},
        {"SetCMYKSource SWOP", 1, "  "},
        {"SetOutputProfile K1 Glossy.icm", 1, "  "},
        {"SelectSeparationMode 1", 0, ""},
        {"SelectMakeComposite 1", 1, "  "},
        {"SelectMirror 1", 1, "  "},
        {"SelectNegative 1", 1, "  "},
        {"SelectIntent 2", 1, "  "},
        {"SelectQualityMode 4", 0, "  "},
        {"setcolormode 0", 1, "  "}, // names without regard to case
        {"SpotCorrect On", 1, "compsptcor.enc"},
        {"SelectScreeningType Halftone", 1, "halftone.enc"},
        {"SelectScreeningType Dots", 0, ""},
        {"HDRCMD anything", 0, ""},
        {"SeparationColor 1", 0, ""},
        {"SelectMediaTypeICM x.icm", 0, ""},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        EXPECT_EQ(Command(device, record, c.text, &out), c.result);
        EXPECT_EQ(out, c.out);
    }
    const PrinterDeviceSettings& s = record.specific.printer;
    EXPECT_EQ(s.paperTray, 2);
    // Pure blacks and separation mode are stored although their commands answered 0 with no text.
    EXPECT_EQ(s.pureBlacks, 1);
    EXPECT_STREQ(record.media, "Photo Glossy");
    EXPECT_STREQ(s.rgbSource, "sRGB Profile");
    EXPECT_STREQ(s.cmykSource, "SWOP");
    EXPECT_STREQ(s.outputProfile, "K1 Glossy.icm");
    EXPECT_EQ(s.makeSeparations, 1);
    EXPECT_EQ(s.makeComposite, 1);
    EXPECT_EQ(s.mirror, 1);
    EXPECT_EQ(s.negative, 1);
    EXPECT_EQ(s.renderingIntent, 2);
    EXPECT_EQ(record.screenQuality, 4); // stored although the command answers 0
    EXPECT_EQ(record.colourMode, 0);
    EXPECT_EQ(s.trueSpotColours, 1);
    EXPECT_EQ(record.screening, 1); // an unknown screening leaves it

    // A job cannot carry another resolution than the device's.
    record.xResolution = 300;
    // Mirror has nothing to do with resolution, yet running the command puts the 300 back to 600.
    Command(device, record, "SelectMirror 0");
    EXPECT_EQ(record.xResolution, 600);
}

TEST_F(Inkhaven, LoadCurveReportsAFileItCannotOpen) {
    DeviceJobSettings record = DefaultJob();
    // Without the open gate LoadCurve would be refused before it looked at a file.
    Command(device, record, kGate + " 1");
    // The file is written with forward slashes and asked for with backslashes; both must lead to
    // the same curve.
    folder.Write("MERVANK1/CURVES/LINEAR.ICV", "Name: linear\nCyanNumValues: 2\nCyanXvalues: 0 1\n"
                                               "CyanDotValues: 0 1\n");
    // Starts non-empty so that the check below proves the command clears the text.
    std::string out = "x";
    EXPECT_EQ(Command(device, record, "LoadCurve MERVANK1\\CURVES\\LINEAR.ICV", &out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Command(device, record, "LoadCurve MERVANK1\\CURVES\\MISSING.ICV", &out), 0);
    // Exactly one message means that the successful load reported nothing and that the entry read
    // below belongs to the missing file.
    ASSERT_EQ(Calls().messages.size(), 1u);
    EXPECT_EQ(Calls().messages[0].level, 1);
    EXPECT_EQ(Calls().messages[0].text, "%%[--- Can't open MERVANK1\\CURVES\\MISSING.ICV---]%%\n");
}

// A job with document settings announces itself, sets itself up with its own commands, and the
// end of its set-up fills in what it left out.
TEST_F(Inkhaven, DocumentJobsGetTheDefaultsOfWhatTheyDidNotSend) {
    DeviceJobSettings record = DefaultJob();
    // Makes the device leave the set-up to the document: both set-up calls then send only their
    // echo lines.
    record.useDocumentSettings = 1;
    // These three record values differ from the defaults on purpose. None of them may turn up in
    // the text written at the end of set-up.
    std::strcpy(record.media, "Matte Paper");
    record.specific.printer.pureBlacks = 1;
    record.specific.printer.mirror = 1;
    const auto calls = RunPrePrep(device, record);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "(Inkhaven PrePrep) = \r\n");
    EXPECT_EQ(calls[0].result, 1);
    EXPECT_EQ(calls[1].text, "(Inkhaven PrePrep) = \r\n\r\n");
    EXPECT_EQ(calls[1].result, 0);

    // The job's own set-up: pure blacks and the screening; then its end of set-up.
    EXPECT_EQ(Command(device, record, "SelectPureBlacks 1"), 0);
    // Accepted although this test sends no gate token, unlike the job without document settings in
    // the command test.
    EXPECT_EQ(Command(device, record, "SelectScreeningType Stochastic"), 1);
    char end[DEVICE_OUT_TEXT_CAPACITY] = {};
    // No record is passed here; the device works from what the earlier calls gave it.
    device.ParserFunc(PARSER_END_SETUP, end);
    // The media falls back to Plain Paper although the record held Matte Paper, while the
    // screening repeats what the job sent.
    EXPECT_EQ(std::string(end),
              "\r\nOrvidDeviceInfoDict /PureBlacks false put\r\n"
              "\r\nOrvidDeviceInfoDict /PaperType (Plain Paper) put\r\n"
              "\r\n(SelectMediaType Plain Paper) ExternalCommand { run } if \r\n"
              "\r\n(SelectScreeningType Stochastic) OrvidDeviceInfoDict /OrvidSendCommand3 get "
              "exec\r\n");
    EXPECT_TRUE(Calls().restarts.empty()); // neither mode chosen: no restart
}

TEST_F(Inkhaven, ADocumentJobThatChoosesCompositeRunsOnceMoreWithTheFullSetUp) {
    DeviceJobSettings record = DefaultJob();
    record.useDocumentSettings = 1;
    RunPrePrep(device, record);
    ASSERT_EQ(Command(device, record, "SelectMakeComposite 1"), 1);
    char end[DEVICE_OUT_TEXT_CAPACITY] = {};
    device.ParserFunc(PARSER_END_SETUP, end);
    // One restart has been asked for, with an empty text as its argument.
    ASSERT_EQ(Calls().restarts, std::vector<std::string>{""});

    // After the restart the set-up calls write the full set-up, and no second restart is asked.
    const auto again = RunPrePrep(device, record);
    ASSERT_EQ(again.size(), 2u);
    // The composite flag is still set in the record, so the second run renders in gray. The
    // document flag is also still set, yet the full set-up is written instead of the bare echo
    // lines.
    EXPECT_NE(again[0].text.find("/ProcessColorModel /DeviceGray"), std::string::npos);
    EXPECT_NE(again[1].text.find("/PaperType"), std::string::npos);
    device.ParserFunc(PARSER_END_SETUP, end);
    EXPECT_EQ(Calls().restarts.size(), 1u);

    // The next job asks again.
    std::vector<char> buffer(DEVICE_FEED_BUFFER_SIZE);
    int32_t length = 0;
    // The end of the job is what lets the device ask for a restart again; the repeated set-up
    // alone did not.
    EXPECT_EQ(device.PrinterPostJob(buffer.data(), DEVICE_FEED_BUFFER_SIZE, &length, &record), 0);
    RunPrePrep(device, record);
    Command(device, record, "SelectMakeComposite 1");
    device.ParserFunc(PARSER_END_SETUP, end);
    // The count goes from 1 to 2, so the second job asked once.
    EXPECT_EQ(Calls().restarts.size(), 2u);
}

// The nesting library's code for the job goes out before the set-up, in calls of its own; in Make
// Composite it waits for the composite job, and the call that takes it writes nothing.
TEST_F(Inkhaven, NestingCodeGoesOutFirstOrWaitsForTheCompositeJob) {
    // The device looks for the nesting library under this name in the work folder, so the test
    // library is copied there before any nesting code is requested.
    std::filesystem::copy_file(QUINTREL_TEST_TESSARAY, folder.Work() / "Tessaray.so");
    qp::test::ScopedEnv bytes("QUINTREL_TEST_NEST_BYTES", "50000"); // more than one feed buffer
    for (const int composite : {0, 1}) {
        SCOPED_TRACE(composite);
        DeviceJobSettings record = DefaultJob();
        record.specific.printer.nestingOn = 1;
        record.specific.printer.makeComposite = composite;
        // This call only prepares the code; its text comes out of the set-up calls that follow.
        ASSERT_EQ(device.NesterCode("C:\\QUINTREL\\QNDOC3.P_", &record), 1);
        const auto calls = RunPrePrep(device, record);
        // 50000 bytes do not fit one feed buffer and take two calls. In composite mode a single
        // call takes the code and writes nothing, but still answers 1 so that the set-up goes on.
        // The totals are 4 and 3 calls.
        const std::size_t codeCalls = composite ? 1 : 2;
        ASSERT_EQ(calls.size(), codeCalls + 2);
        std::string code;
        for (std::size_t i = 0; i < codeCalls; ++i) {
            EXPECT_EQ(calls[i].result, 1);
            // The code is joined before it is checked, because the buffer may end in the middle of
            // a line.
            code += calls[i].text;
        }
        if (composite) {
            EXPECT_EQ(code, "");
        } else {
            // Searching backwards from position 0 can only match at the start, so this tests for a
            // prefix.
            EXPECT_EQ(code.rfind("%%NestingBegin C:\\QUINTREL\\QNDOC3.P_\r\n", 0), 0u);
            EXPECT_GT(code.size(), std::size_t{DEVICE_FEED_BUFFER_SIZE});
            // The end line is 14 characters long: 12 visible ones and the line end.
            EXPECT_EQ(code.substr(code.size() - 14), "%%NestingEnd\r\n");
        }
        EXPECT_EQ(calls[codeCalls].text.rfind("(Inkhaven PrePrep) = \r\n", 0), 0u);
        EXPECT_EQ(calls.back().result, 0);
    }
}

// Page sizes, margins and offsets are in points; the printable width and the margin lines are in
// pixels at 600 dpi.
struct PageCase {
    const char* label;
    float width, height;
    int32_t screening;
    int32_t result;
    float left, bottom, xOffset, yOffset;
    int32_t printableWidth, marginLines;
    int32_t largePaper;
};

TEST_F(Inkhaven, PagesAreFittedToThePaperTablesMargins) {
    // Paper margins in points: top 6.75, bottom 13.5 (vertical), left 15.75, right 18 (horizontal);
    // at 600 dpi 56, 112, 131 and 150 pixels.
    const PageCase cases[] = {
        {"A4", 595, 842, 3, 1, 15.75f, 13.5f, -15.75f, -6.75f, 4958 - 281, 168, 0},
        {"A4 landscape", 842, 595, 3, 1, 15.75f, 13.5f, -15.75f, -6.75f, 7016 - 281, 168, 0},
        {"no paper of that size: row 6's margins", 700, 700, 3, 1, 15.75f, 13.5f, -15.75f, -6.75f, 5833 - 281,
         168, 0},
        {"halftone doubles the margin lines", 612, 792, 1, 1, 15.75f, 13.5f, -15.75f, 13.5f, 5100 - 281, 336,
         0},
        {"borderless Letter", 630, 810, 3, 1, 0, 0, 0, 0, 5250, 0, 1},
        {"wider than the media", 1000, 1200, 3, 0, -1, -1, -1, -1, -1, -1, 0},
    };
    // A4 traced: 595 points give 595 * 600 / 72 = 4958 pixels, less 131 + 150 for the sides leaves
    // 4677, and the margin lines are 56 + 112 = 168. The borderless page is Letter plus 18 points
    // each way and keeps its full 5250 pixels. A width of 1000 exceeds the media's 954 and is
    // refused.
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.label);
        DeviceJobSettings record = DefaultJob();
        record.screening = c.screening;
        console.mediaWidth = 954;
        console.mediaLength = 1386;
        RunPrePrep(device, record);
        // AdjustPage takes no job record, so the device must be given its address first. It reads
        // the screening there and writes the large paper flag back.
        device.ReceiveCAptr(&record);
        PageAdjustInfo page{};
        page.pageWidth = c.width;
        page.pageHeight = c.height;
        page.xResolution = page.yResolution = 600;
        page.sourceValue = 42;
        // The -1 marks outputs that were not written: a refused page must leave them all as they
        // are.
        page.printableWidth = page.marginLines = page.copiedValue = page.offsetValue = -1;
        float left = -1, bottom = -1, x = -1, y = -1;
        EXPECT_EQ(device.AdjustPage(1, &page, &left, &bottom, &x, &y), c.result);
        EXPECT_FLOAT_EQ(left, c.left);
        EXPECT_FLOAT_EQ(bottom, c.bottom);
        EXPECT_FLOAT_EQ(x, c.xOffset);
        EXPECT_FLOAT_EQ(y, c.yOffset);
        EXPECT_EQ(page.printableWidth, c.printableWidth);
        EXPECT_EQ(page.marginLines, c.marginLines);
        EXPECT_EQ(page.copiedValue, c.result ? 42 : -1);
        EXPECT_EQ(record.specific.printer.largePaper, c.largePaper);
        // Each page reports one status, the refused one included, and nothing is left over from
        // the rows before.
        EXPECT_EQ(Calls().statuses, std::vector<int>{4});
    }
}

TEST_F(Inkhaven, RollPagesAreTakenAsTheyAre) {
    DefaultJob();
    console.mediaWidth = 954;
    console.mediaLength = 1386;
    // In inches these are 18 x 99 and 44 x 144. Both are wider than the bound media, yet they are
    // accepted where the 1000 point page of the previous test is refused.
    for (const auto& [w, h] : {std::pair{1296.0f, 7128.0f}, std::pair{3168.0f, 10368.0f}}) {
        PageAdjustInfo page{};
        page.pageWidth = w;
        page.pageHeight = h;
        page.xResolution = page.yResolution = 600;
        page.printableWidth = -1;
        float left = -1;
        // The null outputs can be passed because this path writes none of them, as the untouched
        // left margin shows.
        EXPECT_EQ(device.AdjustPage(1, &page, &left, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(page.printableWidth, -1);
        EXPECT_EQ(left, -1);
    }
}

TEST_F(Inkhaven, TakesOnly600DpiAndNotWhileAJobRunsBehindAClosedGate) {
    DeviceJobSettings record = DefaultJob();
    // A value other than 600, so that the check below shows the device wrote into the bound
    // record.
    console.xResolution = console.yResolution = 72;
    float x = 0, y = 0;
    EXPECT_EQ(device.AdjustRes(&x, &y, 300, 300), 0);
    EXPECT_EQ(x, 0);
    // Accepted with the gate closed, since no job is running yet.
    EXPECT_EQ(device.AdjustRes(&x, &y, 600, 600), 1);
    EXPECT_EQ(x, 600);
    EXPECT_EQ(console.xResolution, 600); // the start record went into the console's

    RunPrePrep(device, record);
    std::vector<char> buffer(DEVICE_FEED_BUFFER_SIZE);
    int32_t length = 0;
    // Completes the set-up and leaves the job running, which is the state in which a closed gate
    // blocks the request.
    device.PrinterPostPrep(buffer.data(), DEVICE_FEED_BUFFER_SIZE, &length, &record);
    // Cleared so that a value left from the earlier accepted request cannot hide a write by the
    // refused one.
    x = y = 0;
    EXPECT_EQ(device.AdjustRes(&x, &y, 600, 600), 0); // the job runs, the gate is closed
    EXPECT_EQ(x, 0);
    Command(device, record, kGate + " 1");
    EXPECT_EQ(device.AdjustRes(&x, &y, 600, 600), 1);
    EXPECT_EQ(y, 600);
}

TEST_F(Inkhaven, OffersEveryPortButOnlyTheFirstFilePort) {
    // Lower case and without a colon, yet it counts as a file port, so the list must leave it out
    // in favour of "FILE:".
    ASSERT_TRUE(qp::spool::AddLocalPort("file"));
    ASSERT_TRUE(qp::spool::AddLocalPort("K1USB"));
    device.SelectPrinterNum(0);
    PortNode* first = nullptr;
    // The list is handed over to the caller, who has to free it node by node.
    const int32_t count = device.GetPorts(&first);
    std::vector<std::string> names;
    for (PortNode* node = first; node;) {
        names.emplace_back(node->name);
        // Read before the node is freed, because the link goes with it.
        PortNode* next = node->next;
        std::free(node);
        node = next;
    }
    EXPECT_EQ(count, static_cast<int32_t>(names.size()));
    // The comparison is exact, so the two spellings of the file port are counted separately. The
    // added K1USB port shows that other local ports are kept.
    EXPECT_EQ(std::count(names.begin(), names.end(), "FILE:"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "file"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "LPT1:"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM1:"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "K1USB"), 1);
}

} // namespace
