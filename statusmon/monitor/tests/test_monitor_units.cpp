// The monitor's own rules that need no second process: the command line and port names, the
// remapping of the communication process's replies, the picture placement and the gradient,
// and the settings and resume list in the registry of a test machine.
#include "exchange.h"
#include "models.h"
#include "pictures.h"
#include "request.h"
#include "settings.h"

#include "statusmon/protocol.h"

#include "qp/registry.h"
#include "qp/shelllink.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

using namespace statora;

namespace {

// Stands in for the machine's lookups. One port name, "HXP0001", leads to a USB port and the
// others map to themselves; a model is known when the model table has a row for it.
LineContext Context() {
    return {
        [](std::string_view port) { return port == "HXP0001" ? std::string("USBPRN07") : std::string(port); },
        [](std::string_view model) { return FindMonitorModel(model) != nullptr; }};
}

} // namespace

TEST(MonitorCommandLine, FieldsAndKinds) {
    struct Case {
        const char* line;
        StartKind kind;
        const char* port;
        bool logon;
    };
    // The blanks before a line are dropped and the last ";" may be missing, but a printer line
    // needs three fields. A fourth field of exactly "icon" marks a logon start, and then even a
    // model without a row is accepted; "Icon" has no effect. A lone port is a kind of its own.
    const Case cases[] = {
        {"LPT1:;HX K1 Series;K1 desk;", StartKind::Printer, "LPT1:", false},
        {"  LPT1:;HX K1 Series;K1 desk", StartKind::Printer, "LPT1:", false},
        {"LPT1:;HX Unknown;K1 desk;", StartKind::Invalid, "", false},
        {"LPT1:;HX Unknown;K1 desk;icon", StartKind::Printer, "LPT1:", true},
        {"LPT1:;HX K1 Series;K1 desk;Icon", StartKind::Printer, "LPT1:", false},
        {"HXP0001;HX K1 Series;K1 desk;", StartKind::Printer, "USBPRN07", false},
        {"LPT1:;HX K1 Series", StartKind::Invalid, "", false},
        {"LPT1:", StartKind::BarePort, "", false},
        {"", StartKind::Invalid, "", false},
        {"   ", StartKind::Invalid, "", false},
    };
    for (const Case& c : cases) {
        const ParsedLine p = ParseMonitorCommandLine(c.line, Context());
        EXPECT_EQ(p.kind, c.kind) << c.line;
        // The request is compared for printer lines only; rows of the other kinds leave the port
        // empty.
        if (c.kind == StartKind::Printer) {
            EXPECT_EQ(p.request.port, c.port) << c.line;
            EXPECT_EQ(p.request.printer, "K1 desk") << c.line;
        }
        EXPECT_EQ(p.logon, c.logon) << c.line;
    }
    // A bare port is handed on in raw, without its leading blank.
    EXPECT_EQ(ParseMonitorCommandLine(" LPT2:", Context()).raw, "LPT2:");
    // A field longer than the 256-byte record field is refused, not cut.
    const std::string longName = "LPT1:;HX K1 Series;" + std::string(256, 'x') + ";";
    // 256 bytes are one too many and 255 is the longest name accepted, here also without a closing
    // ";".
    EXPECT_EQ(ParseMonitorCommandLine(longName, Context()).kind, StartKind::Invalid);
    EXPECT_EQ(ParseMonitorCommandLine("LPT1:;HX K1 Series;" + std::string(255, 'x'), Context()).kind,
              StartKind::Printer);
}

TEST(MonitorCommandLine, PortNormalisation) {
    // One digit after "lpt" gives the full form with a colon. "lpt12" is put in capitals but gets
    // no colon, and "lptx" stays as typed. The IEEE prefix includes its underscore, so
    // "mvhx1394-2" does not match and keeps its small letters.
    const std::pair<const char*, const char*> cases[] = {
        {"lpt1", "LPT1:"},
        {"Lpt2:", "LPT2:"},
        {"lptx", "lptx"},
        {"lpt12", "LPT12"},
        {"usbprn03", "USBPRN03"},
        {"mvhx1394_2", "MVHX1394_2"},
        {"mvhx1394-2", "mvhx1394-2"},
        {"Mvhx1394_", "MVHX1394_"},
        {"COM1:", "COM1:"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(NormalizePortName(in), out) << in;
}

TEST(MonitorExchange, RepliesAreRemappedBeforeTheAnalysis) {
    struct Case {
        int16_t from;
        bool busyModel;
        std::optional<int16_t> to;
        bool receiving;
    };
    // An empty target means that the reply is dropped. The busy flag changes the result for 257
    // and 258, which become 268 instead of 257. Only reply 1 reports receiving.
    const Case cases[] = {
        {1, false, 4096, true},   {257, false, 257, false}, {258, false, 257, false},
        {257, true, 268, false},  {258, true, 268, false},  {259, false, 257, false},
        {260, false, 287, false}, {261, false, 286, false}, {262, false, 264, false},
        {263, false, 277, false}, {264, false, 278, false}, {265, false, 265, false},
        {268, false, 268, false}, {269, false, 279, false}, {270, false, 270, false},
        {266, false, {}, false},  {267, false, {}, false},  {769, false, {}, false},
        {770, false, {}, false},  {2454, false, {}, false},
    };
    for (const Case& c : cases) {
        const auto r = RemapReply(c.from, c.busyModel);
        // Must be an ASSERT: when just one side has a value, the comparisons below would read an
        // empty optional.
        ASSERT_EQ(r.has_value(), c.to.has_value()) << c.from;
        if (r) {
            EXPECT_EQ(r->command, *c.to) << c.from;
            EXPECT_EQ(r->receiving, c.receiving) << c.from;
        }
    }
}

TEST(MonitorExchange, ModelRecordCarriesTheRowAndTheRequest) {
    const MonitorModelRow* row = FindMonitorModel("HX K1 Series");
    ASSERT_TRUE(row);
    // The record joins two sources: the printer name comes from the request, the flags and request
    // keys from the model's row. The model name is the short "K1", not the full name used for the
    // lookup.
    const auto m = BuildModelRecord({"LPT1:", "HX K1 Series", "K1 desk", {}}, *row);
    EXPECT_EQ(m.pollPeriod, 2000u);
    EXPECT_EQ(m.flags, row->modelFlags);
    EXPECT_EQ(m.printer, "K1 desk");
    EXPECT_EQ(m.modelName, "K1");
    const auto text = statusmon::StatusFrameText(m.frame);
    // The frame must decode again before its text is compared, so this also checks that it was
    // built in a readable form.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, row->requestKeys);
    // A record that would pass the 524-byte buffer is refused whole.
    EXPECT_FALSE(WriteSmToCom(1, std::string(300, 'm'), std::string(300, 'p')));
}

TEST(MonitorModels, OwnRowByFileName) {
    // The number selects which program the row is for, and the name has to belong to it:
    // "STATORA.EXE" is found under 0 but not under 2.
    EXPECT_TRUE(FindOwnModelRow("STATORA.EXE", 0));
    EXPECT_FALSE(FindOwnModelRow("statora.exe", 0)) << "the comparison is case-sensitive";
    EXPECT_FALSE(FindOwnModelRow("", 0));
    EXPECT_TRUE(FindOwnModelRow("STATLYZE.DLL", 1));
    EXPECT_TRUE(FindOwnModelRow("LISTORA.EXE", 2));
    EXPECT_FALSE(FindOwnModelRow("STATORA.EXE", 2));
}

TEST(MonitorPictures, PlacementInHalfSteps) {
    struct Case {
        int w, h, bw, bh, alignment;
        Placement at;
    };
    // The picture grows in steps of one half as far as it fits: 64 times 1.5 is 96, which fits 100
    // and 127, and at 128 the factor 2 fits. Alignment shares out what is left: 1 puts it at the
    // top left, 3 at the top right, 9 at the bottom right, and 0 acts like 5, the centre. For 127
    // the spare 31 halves to 15.
    const Case cases[] = {
        {100, 100, 64, 64, 5, {2, 2, 96, 96}},
        {127, 127, 64, 64, 5, {15, 15, 96, 96}},
        {128, 128, 64, 64, 5, {0, 0, 128, 128}},
        {100, 100, 64, 64, 1, {0, 0, 96, 96}},
        {100, 100, 64, 64, 9, {4, 4, 96, 96}},
        {100, 100, 64, 64, 3, {4, 0, 96, 96}},
        {100, 100, 64, 64, 0, {2, 2, 96, 96}},
        // Larger than the control: shrunk keeping proportions, at the top-left corner.
        {50, 100, 100, 100, 5, {0, 0, 50, 50}},
        {100, 40, 100, 80, 5, {0, 0, 50, 40}},
    };
    for (const Case& c : cases) {
        const Placement p = PlaceBitmap(0, 0, c.w, c.h, c.bw, c.bh, c.alignment);
        EXPECT_EQ(p.x, c.at.x) << c.w << " " << c.alignment;
        EXPECT_EQ(p.y, c.at.y) << c.w << " " << c.alignment;
        EXPECT_EQ(p.width, c.at.width) << c.w << " " << c.alignment;
        EXPECT_EQ(p.height, c.at.height) << c.w << " " << c.alignment;
    }
}

TEST(MonitorPictures, GradientRows) {
    // The arguments are the kind of gradient, the row and the height. Results are COLORREFs with
    // red in the low byte, so 0x0080FF is red 255, green 128 and blue 0.
    EXPECT_EQ(GradientRow(1, 0, 100), 0x808000u); // (0, 128, 128)
    EXPECT_EQ(GradientRow(1, 1, 100), 0x808000u) << "row 1 takes the colour computed for row 0";
    EXPECT_EQ(GradientRow(2, 0, 10), 0x0080FFu);
    EXPECT_EQ(GradientRow(3, 0, 10), 0x0000C0u);
    // Row 10 takes the colour of row 9, which is 4 rows into a second half of 5. Integer division
    // gives red 128 + 51 = 179 (0xB3), and green and blue 128 - 102 = 26 (0x1A).
    EXPECT_EQ(GradientRow(3, 10, 10), 0x1A1AB3u)
        << "row 9 of the second half: red 128 + 4 * 64 / 5, 128 - 4 * 128 / 5";
}

TEST(MonitorSettings, DefaultsAndRoundTrip) {
    // The machine starts without the monitor's values, so the first load shows the defaults. It
    // must exist before any registry call of the test.
    qp::test::Machine machine("win98");
    MonitorSettingsRecord s = LoadMonitorSettings();
    EXPECT_EQ(s.printing, 0);
    EXPECT_EQ(s.alwaysTop, 0);
    EXPECT_EQ(s.bannerGuide, 1);
    EXPECT_EQ(s.popupInkWarning, 1);
    EXPECT_EQ(s.orgX, -1);
    EXPECT_EQ(s.orgY, -1);
    EXPECT_EQ(s.startUp, 0);
    s.printing = 1;
    s.orgX = 40;
    s.orgY = 50;
    s.startUpList = 1; // read only: never written
    SaveMonitorSettings(s);
    const std::string key = SettingsKey();
    EXPECT_EQ(key, "Software\\Mervan\\QVPDRV\\Monitors\\HX Language Monitor 550\\HX Status");
    // The default of 9 differs from every value saved, so reading 9 proves that a value is absent,
    // as with StartUpLST below.
    EXPECT_EQ(qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, key, "Printing", 9), 1u);
    EXPECT_EQ(qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, key, "StatusMonitor OrgX", 9), 40u);
    EXPECT_EQ(qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, key, "StartUpLST", 9), 9u);
    const MonitorSettingsRecord back = LoadMonitorSettings();
    EXPECT_EQ(back.printing, 1);
    EXPECT_EQ(back.orgY, 50);
    // The 1 set in the record never reached the registry, so loading falls back to 0.
    EXPECT_EQ(back.startUpList, 0);
}

TEST(MonitorSettings, ResumeListOrderAndValues) {
    qp::test::Machine machine("win98");
    ResumeList list;
    // Added out of order on purpose: USB port 2 comes before port 1, and "lpt1" still needs
    // normalising. COM1: is a kind of port the list does not keep, so five additions leave three
    // entries.
    list.Add({"lpt1", "HX K1 Series", "K1 par", {}});
    list.Add({"USBPRN02", "HX K1 Series", "K1 two", {}});
    list.Add({"USBPRN01", "HX K1 Series", "K1 one", {}});
    list.Add({"COM1:", "HX K1 Series", "K1 serial", {}});
    list.Add({"USBPRN02", "HX K2 Photo", "K2 two", {}}); // same port: replaced
    MonitorSettingsRecord s = LoadMonitorSettings();
    s.startUp = 1;
    SaveResumeList(list, s, "WAKORA.EXE");
    const std::string key = SettingsKey();
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "ResParams"), "LPT1:;HX K1 Series;K1 par;");
    // Port 1 moved ahead of port 2, and the K2 text took over the place of the K1 text for port 2.
    // A missing fourth value shows that nothing else was written.
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "ResParams2"), "USBPRN01;HX K1 Series;K1 one;");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "ResParams3"), "USBPRN02;HX K2 Photo;K2 two;");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "ResParams4", "none"), "none");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "ResTitle"), "HX Status Monitor 550.lnk");
    // The logon shortcut starts the restarter for this monitor's resume list.
    const std::string link = GetStartupFolder() + "\\HX Status Monitor 550.lnk";
    ASSERT_FALSE(GetStartupFolder().empty());
    const auto shortcut = qp::shell::ReadShortcut(link);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->target, "C:\\WINDOWS\\SYSTEM\\WAKORA.EXE");
    EXPECT_EQ(shortcut->arguments, "ExecSM;HX Status Monitor 550.lnk;");

    // StartUp 0 with the list monitor starting at logon: the values go, the title stays.
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, key, "StartUpLST", 1);
    s.startUp = 0;
    // The list still holds its texts after the first save, so it is StartUp 0 alone that stops
    // them from being written again.
    SaveResumeList(list, s, "WAKORA.EXE");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "ResParams", "none"), "none");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "ResTitle"), "HX Status Monitor 550.lnk");
    EXPECT_TRUE(qp::shell::ReadShortcut(link)) << "the list monitor keeps the shortcut";
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, key, "StartUpLST", 0);
    // With StartUpLST back at 0 nothing else needs the shortcut, so the same call now removes both
    // the title and the link.
    SaveResumeList(list, s, "WAKORA.EXE");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "ResTitle", "none"), "none");
    EXPECT_FALSE(qp::shell::ReadShortcut(link));
}
