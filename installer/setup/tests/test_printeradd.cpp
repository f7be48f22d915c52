// Setwright's printer add and connect check through the built library, as the setup program
// calls them: the device-ID check of the parallel ports on Windows NT 4, the Plug-and-Play
// update on Windows 2000 and XP with every outcome text, the add on a port and after Plug and
// Play, the language events, the printers of Windows XP's built-in driver, and the port driver.
#include "built_setwright.h"
#include "installer_machine.h"
#include "setwright.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/portsim.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/test/kernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using setwright::test::InstallerMachine;
using setwright::test::kDriver;
using setwright::test::kInf;
using setwright::test::SetupIniOf;

// Drives the connect check and the printer add against a simulated machine on which a scripted
// utility library answers and logs its calls. The check compares the device ID expected by the
// setup INI with what is attached, and writes either a port name or an outcome text into the port
// buffer. The add takes that text as its port argument and chooses by it between creating a
// printer and adopting one that Windows made. The check also leaves a snapshot of the printers
// that the next add uses up, so the order of the two calls matters. Scripts and INI files have to
// be in place before the call that reads them.
constexpr const char* kCheckIni = "C:\\Setup\\SETUP.INI";
// The driver's user interface logs the events it receives under this key, and the language test
// reads them back.
constexpr const char* kDriverUiKey = "Software\\Quintrel Test\\DriverUi";

TEST(SetwrightPrinterAdd, LptenumHardwareIdFromTheDeviceId) {
    // PnpIdChecksum("abc") is 0x9738; the checksum runs over the joined text before the cut.
    const std::string longModel(60, 'm');
    struct Case {
        std::string deviceId;
        std::string id;
    };
    // The maker and the model are joined in that order wherever they stand in the device ID: "a"
    // and "bc" give "abc", followed by its checksum 9738. CMD takes no part. Without a model the
    // result is empty.
    const Case cases[] = {
        {"MFG:a;MDL:bc;CMD:HXL;", "LPTENUM\\abc9738"},
        {"CMD:HXL;MDL:bc;MFG:a", "LPTENUM\\abc9738"}, // the last value ends with the ID
        {"MFG:a;CMD:HXL;", ""},                       // no model
        {"mfg:a;mdl:bc;", ""},                        // the short keys are case-sensitive
        {"MANUFACTURER:a;MODEL:bc;", ""},             // and only they count
    };
    for (const Case& c : cases)
        EXPECT_EQ(setwright::LptenumHardwareId(c.deviceId), c.id) << c.deviceId;

    // Blanks become underscores. The checksum is left out of the comparison, and the size check
    // then proves that exactly four characters follow the name.
    const std::string spaced = setwright::LptenumHardwareId("MFG:Mervan;MDL:K5 Jet;");
    EXPECT_TRUE(spaced.starts_with("LPTENUM\\MervanK5_Jet")) << spaced;
    EXPECT_EQ(spaced.size(), std::strlen("LPTENUM\\MervanK5_Jet") + 4);

    // "M e" and 49 letters make 52 characters. The cut keeps 50 of them, the three of "M_e" and 47
    // letters; the 8 is the length of the prefix "LPTENUM\".
    const std::string cut = setwright::LptenumHardwareId("MFG:M e;MDL:" + longModel.substr(0, 49) + ";");
    EXPECT_EQ(cut.substr(0, 8 + 50), "LPTENUM\\M_e" + longModel.substr(0, 47)) << cut;
    EXPECT_EQ(cut.size(), 8u + 50u + 4u);
    // Texts that differ only after the cut keep different checksums.
    const std::string maker(30, 'a'), model(30, 'm');
    // The joined texts have 61 characters and differ in the last one, well behind the cut at 50.
    // The first 58 characters, prefix and name, are thus equal, and the checksum has to tell the
    // models apart.
    const std::string x = setwright::LptenumHardwareId("MFG:" + maker + ";MDL:" + model + "x;");
    const std::string y = setwright::LptenumHardwareId("MFG:" + maker + ";MDL:" + model + "y;");
    EXPECT_EQ(x.substr(0, 58), y.substr(0, 58));
    EXPECT_NE(x.substr(58), y.substr(58));
}

TEST(SetwrightPrinterAdd, Nt4CheckFindsThePrinterByItsDeviceId) {
    InstallerMachine m("nt4");
    qp::test::InProcessKernel kernel;
    qp::port::PortDriver driver{kernel.Model()};
    const std::string k5 = "MFG:Mervan;MDL:K5 Jet;CMD:HXL;";
    // The match sits on the second port, between another maker's printer and one without a model,
    // so the check has to go past a port that answers with the wrong ID.
    ASSERT_TRUE(driver.Attach("LPT1", std::make_shared<qp::port::ParallelPrinter>("MFG:Other;MDL:Laser;")));
    ASSERT_TRUE(driver.Attach("LPT2", std::make_shared<qp::port::ParallelPrinter>(k5)));
    ASSERT_TRUE(driver.Attach("LPT3", std::make_shared<qp::port::ParallelPrinter>("MFG:Mervan;CMD:HXL;")));
    m.InstallPortPieces();
    const auto check = m.dll.Get<decltype(MvsCheckConnectHxPrinterEx)>("MvsCheckConnectHxPrinterEx");
    const auto checkBool = m.dll.Get<decltype(MvsCheckConnectHxPrinter)>("MvsCheckConnectHxPrinter");

    // The marker shows whether the check wrote to the buffer: without a match it must leave the
    // text alone.
    char port[100] = "unchanged";
    EXPECT_EQ(check(kDriver, kInf, kCheckIni, port, 0, 0, 0), 0) << "no expected ID in the setup INI";
    EXPECT_STREQ(port, "unchanged");

    // The expected ID is stored under the driver's name and built with the same function the first
    // test pins down.
    m.machine.Write(kCheckIni,
                    "[Device ID]\n" + std::string(kDriver) + "=" + setwright::LptenumHardwareId(k5) + "\n");
    // A match on NT 4 gives 2, the same result as a Plug and Play install, and the port name with
    // its colon.
    EXPECT_EQ(check(kDriver, kInf, kCheckIni, port, 0, 0, 0), 2);
    EXPECT_STREQ(port, "LPT2:");
    // Without the reset the port from the call before would satisfy the next comparison even if
    // this entry point wrote nothing.
    std::strcpy(port, "unchanged");
    EXPECT_TRUE(checkBool(kDriver, kInf, kCheckIni, port));
    EXPECT_STREQ(port, "LPT2:");

    // The printer on LPT3 gives no MDL: it is never the one expected.
    m.machine.Write(kCheckIni, "[Device ID]\n" + std::string(kDriver) + "=" +
                                   setwright::LptenumHardwareId("MFG:Mervan;MDL:;") + "\n");
    // The buffer still holds LPT2: from the match above, so the marker has to go back in to show
    // that a miss writes nothing.
    std::strcpy(port, "unchanged");
    EXPECT_EQ(check(kDriver, kInf, kCheckIni, port, 0, 0, 0), 0);
    EXPECT_FALSE(checkBool(kDriver, kInf, kCheckIni, port));
    EXPECT_STREQ(port, "unchanged");
}

// What the Plug-and-Play check answers to one scripted run of the utility library.
struct PnpCase {
    const char* name;
    const char* preset;
    const char* utility; // the stand-in's variant
    const char* ini;     // extra setup INI lines
    bool catalog;        // a valid catalog beside the INF
    // A digit names the way the driver was taken, as the cases show: 1 LPTENUM, 2 USBPRINT, 3
    // compatible ID, 6 IrDA, with 0 for nothing found, 4 for a failure and 5 for a cancel. An "r"
    // behind it asks for a restart.
    const char* updates; // the utility's update results
    const char* irda;    // and its IrDA update results
    // Comma-separated answers to successive waits: 0 means nothing is pending, 258 that an install
    // still is.
    const char* waits;   // its pending-install waits
    // 2 is installed, 3 installed with a restart due, 4 cancelled and 0 not connected.
    int result;
    const char* port;  // the port buffer afterwards
    // Null leaves the calls unchecked here, while an empty text demands that there were none.
    const char* calls; // the utility calls, in order
};

TEST(SetwrightPrinterAdd, PlugAndPlayCheckWritesTheOutcomeTexts) {
    const std::string update = std::string("update ") + kDriver + " " + kInf + "\n";
    const std::string irda = std::string("irda ") + kDriver + " " + kInf + "\n";
    const std::string inTree = std::string("in-tree ") + kDriver + "\n";
    // Maps the driver to the printer name of the driver built into Windows XP. With this entry a
    // successful update on XP without a catalog reports the "Mini driver" texts.
    const char* mini = "[XP Mini Driver Support]\nMervan K1=HX-K1\n";
    // The outcome texts are compared exactly, and the add reads them later, so their spelling must
    // stay, including "PnP" in one family and "Pnp" in the other. In "xp nothing pending" the
    // script would answer 2, yet the result is 0 because no update is asked for. In "xp pending"
    // the first wait answers 258, the long one 0, and then the update runs and gives 2.
    const PnpCase cases[] = {
        {"lptenum", "winxp", "utility5", "", false, "1", "", "0", 2, "The printer installed by LPTENUM PnP",
         nullptr},
        {"usbprint restart", "winxp", "utility5", "", false, "2r", "", "0", 3,
         "The printer installed by USBPRINT PnP", nullptr},
        {"compatible id", "win2000", "utility5", "", false, "3", "", "0", 2,
         "The printer installed by COMPATIBLEID PnP", nullptr},
        {"irda after the scan", "win2000", "utility5", "", false, "0", "6r", "0", 3,
         "The printer installed by IRDA PnP", nullptr},
        {"mini lptenum", "winxp", "utility5", mini, false, "1", "", "0", 2,
         "Mini driver is overwrited by LPTENUM Pnp", nullptr},
        {"mini usbprint", "winxp", "utility5", mini, false, "2", "", "0", 2,
         "Mini driver is overwrited by USBPRINT Pnp", nullptr},
        {"mini compatible id", "winxp", "utility5", mini, false, "3r", "", "0", 3,
         "Mini driver is overwrited by COMPATIBLEID Pnp", nullptr},
        {"mini irda", "winxp", "utility5", mini, false, "6", "", "0", 2,
         "Mini driver is overwrited by IRDA Pnp", nullptr},
        {"cancelled", "winxp", "utility5", "", false, "5", "", "0", 4, "unchanged", nullptr},
        {"irda cancelled", "win2000", "utility5", "", false, "0", "5", "0", 4, "unchanged", nullptr},
        {"failed", "win2000", "utility5", "", false, "4", "4", "0", 0, "unchanged", nullptr},
        // Windows 2000 without the IrDA entry still connects a printer Plug and Play found.
        {"no irda entry", "win2000", "utility5_noirda", "", false, "2", "", "0", 2,
         "The printer installed by USBPRINT PnP", nullptr},
        {"no irda entry, nothing found", "win2000", "utility5_noirda", "", false, "0", "", "0", 0,
         "unchanged", nullptr},
        // The waits: a valid catalog and nothing pending re-enumerates without an update.
        {"xp nothing pending", "winxp", "utility5", "", true, "2", "", "0", 0, "unchanged",
         "wait 10\nstart 15\nwait 10\n"},
        {"xp pending", "winxp", "utility5", "", true, "2", "", "258,0", 2,
         "The printer installed by USBPRINT PnP", nullptr},
        {"xp still pending after the update", "winxp", "utility5", "", false, "0", "", "258", 0, "unchanged",
         nullptr},
        {"2000 pending", "win2000", "utility5", "", true, "0", "0", "258,0", 0, "unchanged", nullptr},
        {"mini branch, printer not in the tree", "winxp", "utility5",
         "[XP Mini Driver Support]\nMervan K1=HX-K1\n", false, "2", "", "0", 0, "unchanged", nullptr},
        {"mini branch with a catalog takes the update step", "winxp", "utility5", mini, true, "1", "",
         "258,0", 2, "The printer installed by LPTENUM PnP", nullptr},
        {"nt 9x", "win98", "utility5", "", false, "2", "", "0", 0, "unchanged", ""},
    };
    // The calls of a few runs, spelled out.
    const std::pair<const char*, std::string> calls[] = {
        {"xp pending", "wait 10\nwait 180000\n" + update},
        {"irda after the scan", "start 15\n" + update + irda},
        {"no irda entry, nothing found", "start 15\n" + update},
        {"mini usbprint", "wait 10\nstart 15\nwait 10\n" + inTree + update},
        {"2000 pending", "wait 10\nwait 180000\n" + update + irda},
    };
    // A new machine and a newly loaded script per case keep the call log and the answers apart.
    for (const PnpCase& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerMachine m(c.preset, c.utility);
        m.InstallPortPieces();
        m.WriteInf(c.catalog);
        // The expected ID is present in all cases, so a result of 0 comes from the scripted
        // answers or the Windows version, not from a missing entry.
        std::string ini = std::string("[Device ID]\n") + kDriver + "=LPTENUM\\MervanK10000\n" + c.ini;
        // This case is picked by its name and differs from the other mini cases in this one
        // answer: the tree does not hold the printer, so the update scripted as 2 is not used.
        if (std::string(c.name) == "mini branch, printer not in the tree")
            m.Script("InEnumTree", 0);
        m.machine.Write(kCheckIni, ini);
        m.Script("Updates", c.updates);
        m.Script("IrdaUpdates", c.irda);
        m.Script("Waits", c.waits);
        const auto check = m.dll.Get<decltype(MvsCheckConnectHxPrinterEx)>("MvsCheckConnectHxPrinterEx");
        char port[100] = "unchanged";
        EXPECT_EQ(check(kDriver, kInf, kCheckIni, port, 0, 0, 0), c.result);
        EXPECT_STREQ(port, c.port);
        if (c.calls) {
            EXPECT_EQ(m.Calls(), c.calls);
        }
        // Matched by name as well: a case renamed in the table must be renamed in this list too,
        // or its calls go unchecked.
        for (const auto& [name, expected] : calls) {
            if (std::string(name) == c.name) {
                EXPECT_EQ(m.Calls(), expected);
            }
        }
    }
}

TEST(SetwrightPrinterAdd, AddOnAPortTakesAFreeNameAndBecomesTheDefault) {
    InstallerMachine m("winxp");
    m.InstallDriver();
    m.WriteInf(false);
    // The setup INI supplies the word used in the names of further copies; without it the tests
    // below get "Copy".
    m.machine.Write(SetupIniOf(m), "[strings]\nSTR_COPY_MBC=Kopie\n");
    const auto add = m.dll.Get<decltype(MvsAddHxPrinter)>("MvsAddHxPrinter");
    // Takes the plain driver name, so the first add has to move on to "(Kopie 2)" and the second
    // to "(Kopie 3)".
    ASSERT_TRUE(qp::spool::AddLocalPrinter(kDriver, "LPT2:", kDriver));

    EXPECT_EQ(add(kDriver, "LPT1:", kInf), 1);
    EXPECT_EQ(add(kDriver, "LPT1:", kInf), 1);
    // The new printer is made the default first, and then both colour profiles of the INF are tied
    // to it.
    EXPECT_EQ(m.Calls(), "default Mervan K1 (Kopie 2)\nassociate MERVK1.ICM Mervan K1 (Kopie 2)\n"
                         "associate MERVK1B.ICM Mervan K1 (Kopie 2)\n"
                         "default Mervan K1 (Kopie 3)\nassociate MERVK1.ICM Mervan K1 (Kopie 3)\n"
                         "associate MERVK1B.ICM Mervan K1 (Kopie 3)\n");
    const qp::spool::Printer printer("Mervan K1 (Kopie 2)");
    ASSERT_TRUE(printer);
    qp::DWORD needed = 0;
    // The first call has no buffer and just reports the size needed. The strings of the structure
    // lie in that same buffer, so it has to outlive the comparisons below.
    qp::GetPrinterA(printer.get(), 2, nullptr, 0, &needed);
    std::vector<qp::BYTE> buffer(needed);
    ASSERT_TRUE(qp::GetPrinterA(printer.get(), 2, buffer.data(), needed, &needed));
    const auto* info = reinterpret_cast<const qp::PRINTER_INFO_2A*>(buffer.data());
    EXPECT_STREQ(info->pPortName, "LPT1:");
    EXPECT_STREQ(info->pDriverName, kDriver);
    EXPECT_STREQ(info->pPrintProcessor, "winprint");
    EXPECT_STREQ(info->pDatatype, "NT EMF 1.008");

    // A port the spooler does not list adds nothing.
    const auto before = qp::spool::LocalPrinterNames();
    EXPECT_EQ(add(kDriver, "LPT9:", kInf), 0);
    EXPECT_EQ(qp::spool::LocalPrinterNames(), before);
    EXPECT_TRUE(m.machine.MessageBoxes().empty());

    // A spooler error is shown with the system's text; "already exists" counts as added.
    m.Script("Calls", "");
    // Makes the spooler call fail with this error; the fault is armed again further down for the
    // second error.
    ASSERT_TRUE(qp::fault::Set("spool.AddPrinter", qp::ERROR_ACCESS_DENIED, 1));
    EXPECT_EQ(add(kDriver, "LPT1:", kInf), 0);
    ASSERT_EQ(m.machine.MessageBoxes().size(), 1u);
    EXPECT_EQ(m.machine.MessageBoxes()[0].caption, "AddPrinter Error");
    EXPECT_EQ(m.machine.MessageBoxes()[0].owner, qp::HWND{}) << "no owner";
    EXPECT_NE(m.machine.MessageBoxes()[0].text.find("Access is denied"), std::string::npos)
        << m.machine.MessageBoxes()[0].text;
    ASSERT_TRUE(qp::fault::Set("spool.AddPrinter", qp::ERROR_PRINTER_ALREADY_EXISTS, 1));
    // The spooler's answer is taken as success: "(Kopie 4)" goes on to be made the default and
    // gets its profiles, with no second message box, although the list of printers does not grow.
    EXPECT_EQ(add(kDriver, "LPT1:", kInf), 1);
    EXPECT_EQ(m.machine.MessageBoxes().size(), 1u);
    // The denied add left no line here, so after a real failure neither the default nor the
    // profiles are touched.
    EXPECT_EQ(m.Calls(), "default Mervan K1 (Kopie 4)\nassociate MERVK1.ICM Mervan K1 (Kopie 4)\n"
                         "associate MERVK1B.ICM Mervan K1 (Kopie 4)\n");
    EXPECT_EQ(qp::spool::LocalPrinterNames(), before);
}

TEST(SetwrightPrinterAdd, AddOnNt4SetsTheDefaultThroughWinIni) {
    InstallerMachine m("nt4", "utility4");
    m.InstallDriver();
    m.WriteInf(false);
    const auto add = m.dll.Get<decltype(MvsAddHxPrinter)>("MvsAddHxPrinter");
    ASSERT_TRUE(qp::spool::AddLocalPrinter(kDriver, "LPT2:", kDriver));
    EXPECT_EQ(add(kDriver, "LPT1:", kInf), 1);
    // On NT 4 the default is passed in the WIN.INI form of name, driver and port, not as the bare
    // printer name.
    EXPECT_EQ(m.Calls(), "default Mervan K1 (Copy 2),winspool,LPT1:\n") << "no colour profiles on NT 4";
}

TEST(SetwrightPrinterAdd, AddAfterPlugAndPlayMakesTheNewPrinterTheDefault) {
    struct Case {
        const char* name;
        const char* outcome;
        // Whether a printer appears between the check and the add, as it does when Windows creates
        // one for a new device.
        bool windowsAddsOne;
        const char* defaultPrinter; // empty: none set
    };
    // A printer that was not there at the check wins. If the number is unchanged, the outcome text
    // decides: USBPRINT picks the printer on USB001, LPTENUM the one on LPT1:, and a compatible ID
    // says nothing about the port, so no default is set.
    const Case cases[] = {
        {"a new printer", "The printer installed by USBPRINT PnP", true, "Mervan K1 (USB)"},
        {"as many as before: by the usb port", "The printer installed by USBPRINT PnP", false,
         "Mervan K1 #2"},
        {"as many as before: by the parallel port", "Mini driver is overwrited by LPTENUM Pnp", false,
         "Mervan K1"},
        {"as many as before: compatible id", "The printer installed by COMPATIBLEID PnP", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerMachine m("winxp");
        m.InstallDriver();
        m.WriteInf(false);
        m.machine.Write(kCheckIni, std::string("[Device ID]\n") + kDriver + "=LPTENUM\\MervanK10000\n");
        ASSERT_TRUE(qp::spool::AddLocalPort("USB001") && qp::spool::AddLocalPort("USB002"));
        // Both existing printers have to be there before the check, so that they count as old and
        // not as made by Windows.
        ASSERT_TRUE(qp::spool::AddLocalPrinter(kDriver, "LPT1:", kDriver));
        ASSERT_TRUE(qp::spool::AddLocalPrinter("Mervan K1 #2", "USB001", kDriver));
        // The check must succeed in all four cases to leave its snapshot; the text under test is
        // then handed to the add from the case, not from the port buffer.
        m.Script("Updates", "2");
        const auto check = m.dll.Get<decltype(MvsCheckConnectHxPrinterEx)>("MvsCheckConnectHxPrinterEx");
        const auto add = m.dll.Get<decltype(MvsAddHxPrinter)>("MvsAddHxPrinter");
        char port[100] = {};
        ASSERT_EQ(check(kDriver, kInf, kCheckIni, port, 0, 0, 0), 2);
        // This has to stay between the check and the add: earlier, the printer would be part of
        // the snapshot and not be seen as new.
        if (c.windowsAddsOne) {
            ASSERT_TRUE(qp::spool::AddLocalPrinter("Mervan K1 (USB)", "USB002", kDriver));
        }
        // Drops the check's own calls from the log, so that it holds what the add does.
        m.Script("Calls", "");
        const auto printers = qp::spool::LocalPrinterNames();
        EXPECT_EQ(add(kDriver, c.outcome, kInf), 1);
        EXPECT_EQ(m.Calls(), *c.defaultPrinter ? std::string("default ") + c.defaultPrinter + "\n" : "")
            << "no colour profiles after Plug and Play";
        EXPECT_EQ(qp::spool::LocalPrinterNames(), printers) << "nothing added";
        // The snapshot went with the add: a second add has nothing to compare with.
        m.Script("Calls", "");
        // The second add still reports success but makes no call, so the result alone does not
        // tell whether a default was set.
        EXPECT_EQ(add(kDriver, c.outcome, kInf), 1);
        EXPECT_EQ(m.Calls(), "");
    }
}

TEST(SetwrightPrinterAdd, AddTellsTheDriverTheLanguageChosenInSetup) {
    struct Case {
        const char* preset;
        const char* utility;
        std::string events;
    };
    // Selected=409 is read as hexadecimal: 4 * 256 + 9 = 1033, the number in the events. On XP
    // both printers of the driver get a pair of events, the old one and the new copy; on NT 4 they
    // get one event each.
    const Case cases[] = {
        {"winxp", "utility5",
         "driver Mervan K1 3 1033\ndrv Mervan K1 3 1\ndriver Mervan K1 3 1033\ndrv Mervan K1 (Copy 2) 3 1\n"},
        {"nt4", "utility4", "printer 1 3 1033\nprinter 1 3 1033\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        InstallerMachine m(c.preset, c.utility);
        m.InstallDriver();
        m.WriteInf(false);
        m.machine.Write(SetupIniOf(m), "[Language]\nSelected=409\n");
        ASSERT_TRUE(qp::spool::AddLocalPrinter(kDriver, "LPT2:", kDriver));
        // A printer that does not use the driver, there to show that it gets no event.
        ASSERT_TRUE(qp::spool::AddLocalPrinter("Other", "LPT2:"));
        const std::string printerFolder = m.PrinterFolder();
        // The language file is kept per user below the printer folder, so its path needs the
        // machine's user name.
        const std::string languageFile = printerFolder + "\\UserProfile\\" + m.UserName() + "\\Language.dat";
        m.machine.Write(printerFolder + "\\stamp.wmk", "watermark");
        m.machine.Write(languageFile, "[Language]\nCurrent=7\nOther=1\n");
        const auto add = m.dll.Get<decltype(MvsAddHxPrinter)>("MvsAddHxPrinter");
        EXPECT_EQ(add(kDriver, "LPT1:", kInf), 1);
        EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, kDriverUiKey, "Events"), c.events);
        const bool xp = std::string(c.preset) == "winxp";
        // On XP the add removes the watermark file and the stored current language, while on NT 4
        // both stay. Each comparison covers both systems by checking against the flag.
        EXPECT_EQ(m.machine.Exists(printerFolder + "\\stamp.wmk"), !xp);
        EXPECT_EQ(m.machine.Read(languageFile).find("Current") == std::string::npos, xp);
    }
}

TEST(SetwrightPrinterAdd, AddRenamesThePrintersOfWindowsXpsBuiltInDriver) {
    InstallerMachine m("winxp");
    m.InstallDriver();
    m.WriteInf(false);
    // Tells the add which printer name belongs to the built-in driver and should give way to the
    // driver's own.
    m.machine.Write(SetupIniOf(m), "[XP Mini Driver Support]\nMervan K1=HX-K1\n");
    ASSERT_TRUE(qp::spool::AddLocalPort("USB001"));
    // Occupies the plain driver name, which forces the renamed HX-K1 to take "(Copy 2)".
    ASSERT_TRUE(qp::spool::AddLocalPrinter(kDriver, "LPT1:", kDriver));
    ASSERT_TRUE(qp::spool::AddLocalPrinter("HX-K1", "USB001", kDriver));
    // Just the leading part of the name is replaced, and the rest stays: this becomes "Mervan K1
    // on USB".
    ASSERT_TRUE(qp::spool::AddLocalPrinter("HX-K1 on USB", "USB001", kDriver));
    // Begins with the same name but is not added with this driver, so it must keep its name.
    ASSERT_TRUE(qp::spool::AddLocalPrinter("HX-K1 stand-in", "LPT2:"));
    const auto add = m.dll.Get<decltype(MvsAddHxPrinter)>("MvsAddHxPrinter");
    EXPECT_EQ(add(kDriver, "Mini driver is overwrited by USBPRINT Pnp", kInf), 1);
    auto names = qp::spool::LocalPrinterNames();
    // The test compares which names exist, not the order in which the spooler lists them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"HX-K1 stand-in", "Mervan K1", "Mervan K1 (Copy 2)",
                                               "Mervan K1 on USB"}));
}

TEST(SetwrightPrinterAdd, PortDriverRestartsThroughTheLoader) {
    InstallerMachine m("winxp");
    const auto init = m.dll.Get<decltype(MvsInitCheckConnectHxPrinter)>("MvsInitCheckConnectHxPrinter");
    const auto uninit = m.dll.Get<decltype(MvsUnInitCheckConnectHxPrinter)>("MvsUnInitCheckConnectHxPrinter");
    constexpr const char* kService = "SYSTEM\\CurrentControlSet\\Services\\Qztpar21";
    // Reads the registry anew at each use, so the steps below see what the last call left there.
    const auto value = [&](const char* name) {
        return qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, kService, name);
    };
    // Success is reported even without the loader, so the state has to be read from the registry
    // to see that nothing was started.
    EXPECT_EQ(init(kDriver, 0, 0), 1) << "without the loader";
    EXPECT_EQ(value("State"), 0u);

    m.InstallPortPieces();
    // The load and unload numbers are running totals since the start of the test, not counts per
    // step.
    struct Step {
        decltype(init) call;
        qp::DWORD state, loads, unloads;
    };
    const Step steps[] = {
        {init, 4, 1, 0},   // not known yet: loaded
        {init, 4, 2, 1},   // running: unloaded and loaded again
        {uninit, 1, 2, 2}, // stopped
        {uninit, 1, 2, 2}, // not running: the unload fails, nothing changes
        {init, 4, 3, 2},   // stopped: loaded
    };
    // Each step starts from the state the one before it left, so the steps cannot be reordered or
    // run alone. All five calls return 1, including the unload that fails, and the registry values
    // are what tells them apart.
    for (const Step& s : steps) {
        EXPECT_EQ(s.call(kDriver, 0, 0), 1);
        EXPECT_EQ(value("State"), s.state);
        EXPECT_EQ(value("Loads"), s.loads);
        EXPECT_EQ(value("Unloads"), s.unloads);
    }
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, kService, "DisplayName"),
              "Mervan HX Port Driver Qztpar21");
}

} // namespace
