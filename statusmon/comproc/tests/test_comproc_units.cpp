// The communication process's rules that need no second process: port kinds, device IDs,
// reply tables, admission, the command line and the registry it publishes.
#include "comproc.h"
#include "deviceid.h"
#include "fetch.h"
#include "portkind.h"
#include "replytable.h"
#include "statusreg.h"

#include "statusmon/names.h"

#include "qp/registry.h"
#include "qp/sync.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

using namespace linkora;
using namespace statusmon;

namespace {

constexpr const char* kPrinters = "System\\CurrentControlSet\\Control\\Print\\Printers\\";

// A present IrDA device whose port name is `port` (without ':').
void SeedIrDAPort(std::string_view port, std::string_view driver = "ircomm.vxd") {
    // The same path serves twice: as the HardWareKey value of the running device node and as the
    // key below Enum that describes the device. From there, Driver leads to the class key that
    // holds PortDriver. Every call reuses node C1000001 and class key Ports\0001, so a newly
    // seeded port replaces the previous one as the present device.
    const std::string hw = "IRDA\\PORT\\" + std::string(port);
    qp::RegWriteString(qp::HKEY_DYN_DATA, "Config Manager\\Enum\\C1000001", "HardWareKey", hw);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, "Enum\\" + hw, "Class", "Ports");
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, "Enum\\" + hw, "PortName", port);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, "Enum\\" + hw, "Driver", "Ports\\0001");
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Ports\\0001",
                       "PortDriver", driver);
}

std::string PrinterStatus(std::string_view sub) {
    return PrinterStatusKey() + "\\" + std::string(sub);
}

} // namespace

TEST(LinkoraPorts, ClassifyByNameAndDevices) {
    qp::test::Machine machine("win98");
    struct Case {
        const char* port;
        int hint;
        int kind;
    };
    // No IrDA device is seeded yet. Case is ignored (usbprn01), but USBPRN1 and MVHX1394_01 have
    // too few digits, and MVHX1394_000 is refused although its length is right. LPT-USB1 has its
    // own kind in spite of starting like a parallel port.
    const Case plain[] = {{"LPT1:", 0, kPortParallel},         {"COM1:", 0, kPortUnwatched},
                          {"usbprn01", 0, kPortUsb},           {"USBPRN1", 0, kPortUnwatched},
                          {"MVHX1394_000", 0, kPortUnwatched}, {"MVHX1394_001", 0, kPortIeee1394},
                          {"MVHX1394_01", 0, kPortUnwatched},  {"LPT-USB1", 0, kPortLptUsb},
                          {"LPT1:", 2, kPortUnwatched},        {"FILE:", 0, kPortUnwatched}};
    for (const Case& c : plain)
        EXPECT_EQ(ClassifyPort(c.port, c.hint), c.kind) << c.port << " hint " << c.hint;

    SeedIrDAPort("LPT1");
    // The present device now has the port name LPT1, which outranks the parallel name unless hint
    // 1 is given. COM4: stays unwatched because the seeded device belongs to another port.
    const Case irda[] = {{"LPT1:", 0, kPortIrDA},
                         {"LPT1:", 1, kPortParallel},
                         {"LPT1:", 2, kPortIrDA},
                         {"lpt1:", 3, kPortIrDA},
                         {"COM4:", 0, kPortUnwatched}};
    for (const Case& c : irda)
        EXPECT_EQ(ClassifyPort(c.port, c.hint), c.kind) << c.port << " hint " << c.hint;
    SeedIrDAPort("COM4");
    EXPECT_EQ(ClassifyPort("COM4:", 0), kPortIrDA);
    SeedIrDAPort("COM5", "serial.vxd");
    EXPECT_EQ(ClassifyPort("COM5:", 0), kPortUnwatched);
}

TEST(LinkoraPorts, OtherMonitorsAndFamilyPrinters) {
    qp::test::Machine machine("win98");
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, "Software\\WQR\\WQR Port", "x", "");
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE,
                       "System\\CurrentControlSet\\Control\\Print\\Monitors\\WQR Port", "Driver",
                       "wqrmon.dll");
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE,
                       "System\\CurrentControlSet\\Control\\Print\\Monitors\\WQR Port\\Ports\\WQR_01", "x",
                       "");
    EXPECT_EQ(WqrPortMonitor("WQR_01").value_or(""), "wqrmon.dll");
    EXPECT_EQ(SelectPortKind("WQR_01"), kPortOtherMonitor);
    EXPECT_FALSE(WqrPortMonitor("WQR_02"));
    EXPECT_TRUE(UsesPortAlias(kPortOtherMonitor, "WQR_01"));
    EXPECT_TRUE(UsesPortAlias(kPortIeee1394, "MVHX1394_001"));
    EXPECT_FALSE(UsesPortAlias(kPortParallel, "LPT1:"));

    const std::string drivers =
        "System\\CurrentControlSet\\Control\\Print\\Environments\\Windows 4.0\\Drivers\\";
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, drivers + "Other", "Driver", "OTHER.DRV");
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, drivers + "HX K1 Series", "Driver", "QVPDRV01.DRV");
    // Both printers sit on the same port, and the foreign one is written first. A search that
    // stopped at the first printer on WQR_01 could return it, so the driver has to be checked as
    // well as the port.
    for (auto [printer, driver] : {std::pair{"A other", "Other"}, std::pair{"B family", "HX K1 Series"}}) {
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, std::string(kPrinters) + printer, "Port", "WQR_01");
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, std::string(kPrinters) + printer, "Printer Driver",
                           driver);
    }
    EXPECT_EQ(FindFamilyPrinterOnPort("WQR_01").value_or(""), "B family");
    EXPECT_FALSE(FindFamilyPrinterOnPort("LPT1:"));
}

TEST(LinkoraDeviceId, FieldsAndState) {
    struct Case {
        const char* text;
        int found;
        int level;
        bool status;
        int sta;
    };
    // STA is read as hexadecimal: 20 gives 32 and the single digit 2 gives 2. Without STA the
    // field also holds 32, and the missing kFoundSta mark tells the two apart. HXRaster3 gives
    // level 3, plain HXRaster 1 and no raster command 0.
    const Case cases[] = {
        {"MFG:Mervan;MDL:K1;CMD:QMRS,HXRaster3;STA:20;", kFoundMdl | kFoundCmd | kFoundSta, 3, true, 32},
        {"MDL:K1;CMD:HXRaster;STA:01;", kFoundMdl | kFoundCmd | kFoundSta, 1, false, 1},
        {"MDL:K1;CMD:HXRaster;STA:2;", kFoundMdl | kFoundCmd | kFoundSta, 1, false, 2},
        {"MDL:K1;", kFoundMdl, 0, false, 32},
        {"CMD:PLOX;", kFoundCmd, 0, false, 32},
    };
    for (const Case& c : cases) {
        DeviceIdFields f;
        EXPECT_EQ(ParseDeviceId(c.text, f), c.found) << c.text;
        EXPECT_EQ(f.rasterLevel, c.level) << c.text;
        EXPECT_EQ(f.statusCommands, c.status) << c.text;
        EXPECT_EQ(f.sta, c.sta) << c.text;
    }
    DeviceIdFields f;
    ParseDeviceId("MDL:K1;CMD:QMRS;STA:01;", f);
    ParseDeviceId("MDL:K2;CMD:HXRaster;STA:zz;", f); // 240 keeps the state, the marks stay
    // STA:zz is no number, so the 1 from the first call remains. statusCommands also stays true
    // although the second CMD has no QMRS, whereas the model name is replaced.
    EXPECT_EQ(f.sta, 1);
    EXPECT_TRUE(f.statusCommands);
    EXPECT_EQ(f.mdl, "K2");
}

TEST(LinkoraReplies, TableRules) {
    auto table = ReplyKeyTable::Build("SSR=PID,CHD,DOCX,DOC;");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 3u); // the four-letter key is skipped
    EXPECT_TRUE(table->KeyListMatches("SSR=DOC,PID,CHD;"));
    EXPECT_FALSE(table->KeyListMatches("SSR=PID,CHD;"));
    // XYZ is not among the table's keys and is dropped. The next Parse merges: CHD becomes 4, and
    // PID keeps its value because the new text does not name it.
    table->Parse("PID:K1;XYZ:skip;CHD:3;");
    EXPECT_EQ(table->Text(1024), "PID:K1;CHD:3;");
    table->Parse("CHD:4;");
    EXPECT_EQ(table->Text(1024), "PID:K1;CHD:4;");
    EXPECT_EQ(table->Text(10), "PID:K1;"); // whole fields only
    // CheckKeys judges the text passed in, since the table itself holds no DOC value at this
    // point. All three keys give 1 and a text without DOC gives 0. The two-key table below gives 2
    // when CHD is absent, so incomplete replies have two different results.
    EXPECT_EQ(table->CheckKeys("PID:K1;CHD:4;DOC:0;"), 1);
    EXPECT_EQ(table->CheckKeys("PID:K1;CHD:4;"), 0);
    auto other = ReplyKeyTable::Build("SSR=PID,CHD;");
    EXPECT_EQ(other->CheckKeys("PID:K1;"), 2);
    table->Clear();
    EXPECT_EQ(table->Text(1024), "");
    EXPECT_FALSE(ReplyKeyTable::Build("PID,CHD;"));
    EXPECT_TRUE(ReplyHasChd("PID:K1;CHD:3;"));
    EXPECT_FALSE(ReplyHasChd("PID:CHD;"));
}

TEST(LinkoraAdmission, CodesBeforeThePortIsTouched) {
    qp::test::Machine machine("win98");
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, std::string(kPrinters) + "Bidi", "Attributes", 0x800);
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, std::string(kPrinters) + "Plain", "Attributes", 0);
    SeedIrDAPort("COM4");
    struct Case {
        uint32_t flags;
        const char* port;
        const char* printer;
        int16_t code;
    };
    // Ports other than plain parallel depend on the model's flags: USBPRN01 passes with
    // kUsbAllowed, while LPT-USB1 and COM4: get a code of their own with theirs. On LPT1: the
    // printer decides. The name ..\Bidi ends like the missing printer Gone, although a printer
    // called Bidi exists.
    const Case cases[] = {
        {0, "COM1:", "Bidi", status::kNotWatchable},
        {0, "LPT-USB1", "Bidi", status::kNotWatchable},
        {modelflag::kLptUsbKnown, "LPT-USB1", "Bidi", status::kLptUsb},
        {0, "USBPRN01", "Bidi", status::kNotWatchable},
        {modelflag::kUsbAllowed, "USBPRN01", "Bidi", status::kGoodReply},
        {0, "MVHX1394_001", "Bidi", status::kNotWatchable},
        {modelflag::kIrDAKnown, "COM4:", "Bidi", status::kIrDA},
        {0, "COM4:", "Bidi", status::kNotWatchable},
        {0, "LPT1:", "Bidi", status::kGoodReply},
        {0, "LPT1:", "Plain", status::kBidiOff},
        {0, "LPT1:", "Gone", status::kNoDeviceId},
        {0, "LPT1:", "..\\Bidi", status::kNoDeviceId},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPortAllowed(c.flags, c.port, c.printer, nullptr, kPortUnwatched), c.code)
            << c.port << c.printer;

    // A printer key that goes missing: 2456 for six seconds, then 259.
    qp::FakeClockScope clock(1000);
    std::optional<qp::DWORD> since;
    EXPECT_EQ(CheckPortAllowed(0, "LPT1:", "Gone", &since, kPortParallel), status::kTransient);
    qp::Clock::Advance(6000);
    EXPECT_EQ(CheckPortAllowed(0, "LPT1:", "Gone", &since, kPortParallel), status::kTransient);
    // The wait begins at 1000. At 7000 exactly 6000 ms have passed and the code is still
    // kTransient; one more millisecond exceeds the limit.
    qp::Clock::Advance(1);
    EXPECT_EQ(CheckPortAllowed(0, "LPT1:", "Gone", &since, kPortParallel), status::kNoDeviceId);
    // Finding a printer key clears the start time, so a later gap gets the full six seconds and
    // not the rest of this one.
    EXPECT_EQ(CheckPortAllowed(0, "LPT1:", "Bidi", &since, kPortParallel), status::kGoodReply);
    EXPECT_FALSE(since);
}

TEST(LinkoraCommandLine, Words) {
    qp::test::Machine machine("win98");
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, PortEntryKey(), "HXP0003", "MVHX1394_001");
    struct Case {
        const char* line;
        bool valid;
        Mode mode;
        const char* port;
        const char* alias;
    };
    // Leading blanks are skipped, case matters, and the word has to end at a semicolon or at the
    // end of the line. LM needs a port, and text after a second semicolon is ignored. HXP0003 is
    // registered above and resolves to its port; the unregistered HXP0004 is taken as a port name
    // without an alias.
    const Case cases[] = {
        {" SM;", true, Mode::StatusMonitor, "", ""},
        {"SM", true, Mode::StatusMonitor, "", ""},
        {"  LST;", true, Mode::ListMonitor, "", ""},
        {"SMX", false, {}, "", ""},
        {"sm", false, {}, "", ""},
        {"LM;", false, {}, "", ""},
        {"LM", false, {}, "", ""},
        {"LM;LPT1:", true, Mode::LanguageMonitor, "LPT1:", ""},
        {"LM;USBPRN01;x", true, Mode::LanguageMonitor, "USBPRN01", ""},
        {"LM;HXP0003", true, Mode::LanguageMonitor, "MVHX1394_001", "HXP0003"},
        {"LM;HXP0004", true, Mode::LanguageMonitor, "HXP0004", ""},
    };
    for (const Case& c : cases) {
        const auto line = ParseCommandLine(c.line);
        ASSERT_EQ(line.has_value(), c.valid) << c.line;
        if (!line)
            continue;
        EXPECT_EQ(line->mode, c.mode) << c.line;
        EXPECT_EQ(line->port, c.port) << c.line;
        EXPECT_EQ(line->alias, c.alias) << c.line;
    }
}

TEST(LinkoraRegistry, StateSequenceOnOnePrinter) {
    qp::test::Machine machine("win98");
    PortStatusContext c;
    c.table = ReplyKeyTable::Build("SSR=PID,CHD,DWS;");
    const std::string port = PrinterStatus("LPT1");
    const std::string printer = PrinterStatus("LPT1\\K1");
    // The order is port connection, port monitoring, printer monitoring. The default 99 is not a
    // number the states below are expected to write, so a missing value can't pass for a written
    // 0.
    const auto values = [&] {
        return std::tuple(qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, port, "PortConnection", 99),
                          qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, port, "PortMonitoring", 99),
                          qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, printer, "Monitoring", 99));
    };
    const auto write = [&](int16_t state, std::string_view reply = {}) {
        if (!reply.empty())
            c.table->Parse(reply);
        WritePortState("LPT1:", state, "MFG:M;MDL:K1;", c);
        WritePrinterStatus(state, "K1", c, "LPT1:");
    };
    // States that only open keys write nothing for a port that never had one.
    write(status::kBidiOff);
    EXPECT_FALSE(qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, port, "PortMonitoring", 0) != 0);
    // Drops the kBidiOff just recorded, so that the steps below begin as they would on a new
    // context.
    c.lastStateWritten.reset();

    // Opening sets PortConnection to 2; the good reply below turns it to 1 and the failed open to
    // 0. The context is const here, so no state is recorded in it.
    MarkPortOpened("LPT1:", c);
    EXPECT_EQ(qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, port, "PortConnection", 99), 2u);
    write(status::kGoodReply, "PID:K1;CHD:3;");
    EXPECT_EQ(values(), std::tuple(1u, 1u, 1u));
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, port, "Printer"), "K1");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, printer, "CHD"), "3");
    qp::RegValue time;
    ASSERT_TRUE(qp::RegReadValue(qp::HKEY_LOCAL_MACHINE, printer, "UpdateTime", time));
    EXPECT_EQ(time.data.size(), 8u);

    // A second good reply overwrites field by field and keeps what it no longer names.
    c.table->Clear();
    // The table now holds DWS alone, so the CHD read below comes from the first reply's write.
    // Clear drops the values but keeps the keys, otherwise Parse would skip DWS.
    write(status::kGoodReply, "DWS:1;");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, printer, "CHD"), "3");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, printer, "DWS"), "1");

    write(status::kOpenFailed);
    EXPECT_EQ(values(), std::tuple(0u, 1u, 2u));
    // After a failure the first good reply deletes the old fields.
    c.table->Clear();
    write(status::kGoodReply, "PID:K1;");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, printer, "CHD", "gone"), "gone");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, printer, "PID"), "K1");

    write(status::kBusy);
    EXPECT_EQ(values(), std::tuple(1u, 1u, 5u));
    write(status::kBidiOff);
    EXPECT_EQ(values(), std::tuple(0u, 0u, 0u));
    // A second 263 leaves the values alone.
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, port, "PortConnection", 7);
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, printer, "Monitoring", 7);
    write(status::kBidiOff);
    EXPECT_EQ(values(), std::tuple(7u, 0u, 7u));

    // A device ID without MDL leaves "Device ID" as it was.
    WritePortState("LPT1:", status::kOtherModel, "MFG:M;", c);
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, port, "Device ID"), "MFG:M;MDL:K1;");

    // The argument includes the printers: Monitoring was last seen at 7 and has to be 0
    // afterwards, without a context to name the port.
    ResetAllMonitoring(true);
    EXPECT_EQ(values(), std::tuple(0u, 0u, 0u));
}

TEST(LinkoraRegistry, AliasesAndNamesThatStayInTheirKey) {
    qp::test::Machine machine("win98");
    const std::string entry = PortEntryKey();
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, entry, "HXP0001", "MVHX1394_001");
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, entry, "HXP0003", "MVHX1394_003");
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, entry, "HXP12345678", "MVHX1394_009");
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, entry, "PortNum", 2);
    EXPECT_EQ(AssignPortEntry("mvhx1394_003"), "HXP0003");
    EXPECT_EQ(AssignPortEntry("MVHX1394_002"), "HXP0002");
    EXPECT_EQ(qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, entry, "PortNum"), 3u);
    // MVHX1394_009 is listed under HXP12345678, which does not count as an alias, so a new one is
    // made. PortNum stands at 3, HXP0003 is in use, and the search moves on to 4.
    EXPECT_EQ(AssignPortEntry("MVHX1394_009"), "HXP0004");
    EXPECT_EQ(LookupPortEntry("HXP0002").value_or(""), "MVHX1394_002");
    EXPECT_FALSE(LookupPortEntry("HXP0099"));

    PortStatusContext aliased;
    aliased.useAlias = true;
    aliased.alias = "HXP0002";
    WritePortState("MVHX1394_002", status::kOpenFailed, {}, aliased);
    EXPECT_EQ(qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, PrinterStatus("HXP0002"), "PortMonitoring"), 1u);

    // Names with backslashes must not lead out of the PrinterStatus key. Reading the default 42
    // from PortEntry shows that no PortMonitoring value landed there.
    PortStatusContext plain;
    WritePortState("..\\..\\PortEntry", status::kOpenFailed, {}, plain);
    WritePrinterStatus(status::kOpenFailed, "..\\PortEntry", plain, "LPT1:");
    EXPECT_EQ(qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, entry, "PortMonitoring", 42), 42u);
    WriteModelNameMap("K1", "HX K1 Series");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, PrinterStatusKey(), "HX K1 Series"), "K1");
}
