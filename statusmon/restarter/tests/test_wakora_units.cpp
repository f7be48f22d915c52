// The restarter's command lines, its WININIT.INI edit and its choice of the printer to restart.
#include "restarter.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

using namespace wakora;

namespace {

TEST(WakoraCommand, AcceptedAndRefusedLines) {
    struct Case {
        const char* line;
        bool accepted;
        Mode mode;
        const char* shortcut;
    };
    // Without a semicolon the default shortcut is used; with one, a name must follow that has
    // something before its ending, while the closing semicolon is optional. Leading blanks are
    // skipped and the command words are case-sensitive. Behind "uninst;" the rest is ignored, yet
    // "uninstall" is a different word and refused.
    const Case cases[] = {
        {"ExecSM", true, Mode::Relaunch, "HX Status Monitor 550.lnk"},
        {"   ExecSM;a.lnk;", true, Mode::Relaunch, "a.lnk"},
        {"ExecSM;a.LNK", true, Mode::Relaunch, "a.LNK"},
        {"ExecSM;.lnk;", false, Mode::Relaunch, ""},
        {"ExecSM;;", false, Mode::Relaunch, ""},
        {"ExecSM;", false, Mode::Relaunch, ""},
        {"ExecSM;abcd.Lnk;", false, Mode::Relaunch, ""},
        {"ExecSMX", false, Mode::Relaunch, ""},
        {"execsm", false, Mode::Relaunch, ""},
        {"StartUpEntry;HX Status Monitor 550.lnk;", true, Mode::CreateShortcut, "HX Status Monitor 550.lnk"},
        {"StartUpDelete;HX Status Monitor 550.lnk;", true, Mode::DeleteShortcut, "HX Status Monitor 550.lnk"},
        {"StartUpDelete", true, Mode::DeleteShortcut, "HX Status Monitor 550.lnk"},
        {"uninst", true, Mode::RemoveSelf, "HX Status Monitor 550.lnk"},
        {"uninst;anything at all", true, Mode::RemoveSelf, "HX Status Monitor 550.lnk"},
        {"uninstall", false, Mode::RemoveSelf, ""},
        {"", false, Mode::Relaunch, ""},
        {"ICON", false, Mode::Relaunch, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto command = ParseRestarterCommand(c.line);
        // Stops the test on a mismatch, so the command is read only when there is one. Mode and
        // shortcut of the refused rows are never compared.
        ASSERT_EQ(command.has_value(), c.accepted);
        if (!command)
            continue;
        EXPECT_EQ(command->mode, c.mode);
        EXPECT_EQ(command->shortcut, c.shortcut);
    }
    // A name of 127 characters is taken, one of 128 refused.
    const std::string longest = std::string(123, 'n') + ".lnk";
    // 123 letters and the 4 characters of ".lnk" make 127, the value of kLongestShortcut; the
    // extra n in the next line makes 128.
    EXPECT_TRUE(ParseRestarterCommand("ExecSM;" + longest + ";"));
    EXPECT_FALSE(ParseRestarterCommand("ExecSM;n" + longest + ";"));
}

TEST(WakoraWininit, TheLineGoesIntoTheRenameSection) {
    // Carries its own line end, because InsertRenameLine adds none behind it.
    const std::string line = "NUL=C:\\WINDOWS\\SYSTEM\\WAKORA.EXE\r\n";
    struct Case {
        const char* before;
        const char* after;
    };
    // The new line goes to the end of the section, before the next heading, an empty line or the
    // end of the text. In the "[Rename]" row the heading and the old entry take 10 characters
    // each, so it is inserted at offset 20. An unfinished last line gets its line end first. A
    // heading behind a blank is not recognised, so a new section is added.
    const Case cases[] = {
        {"", "[rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\WAKORA.EXE\r\n"},
        {"[boot]\r\na=1\r\n", "[boot]\r\na=1\r\n[rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\WAKORA.EXE\r\n"},
        {"[boot]\r\na=1", "[boot]\r\na=1\r\n[rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\WAKORA.EXE\r\n"},
        {"[Rename]\r\nNUL=C:\\X\r\n[other]\r\nb=2\r\n",
         "[Rename]\r\nNUL=C:\\X\r\nNUL=C:\\WINDOWS\\SYSTEM\\WAKORA.EXE\r\n[other]\r\nb=2\r\n"},
        {"[RENAME]\r\nNUL=C:\\X\r\n\r\n[other]\r\n",
         "[RENAME]\r\nNUL=C:\\X\r\nNUL=C:\\WINDOWS\\SYSTEM\\WAKORA.EXE\r\n\r\n[other]\r\n"},
        {"[rename]\r\nNUL=C:\\X\r\n", "[rename]\r\nNUL=C:\\X\r\nNUL=C:\\WINDOWS\\SYSTEM\\WAKORA.EXE\r\n"},
        {"[rename]\r\nNUL=C:\\X", "[rename]\r\nNUL=C:\\X\r\nNUL=C:\\WINDOWS\\SYSTEM\\WAKORA.EXE\r\n"},
        {" [rename]\r\n", " [rename]\r\n[rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\WAKORA.EXE\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        EXPECT_EQ(InsertRenameLine(c.before, line), c.after);
    }
}

TEST(WakoraResume, ThePrinterToRestart) {
    qp::test::Machine machine("win98");
    struct Printer {
        const char* key;
        const char* name;
        const char* port;
        const char* driver; // null: no driver value
    };
    // Two printers share a driver on different ports, which makes the preference for the port
    // visible. Old is the only one with its driver, and Broken has a key but no driver value.
    const Printer printers[] = {
        {"Office", "Office", "LPT1:", "Mervan HX-C500"},
        {"Lab", "Lab", "USBPRN02:", "Mervan HX-C500"},
        {"Old", "Old", "LPT2:", "Mervan HX-C400"},
        {"Broken", "Broken", "LPT3:", nullptr},
    };
    for (const Printer& p : printers) {
        const std::string key = std::string(kPrintersKey) + "\\" + p.key;
        ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Name", p.name), qp::ERROR_SUCCESS);
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Port", p.port);
        if (p.driver)
            qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Printer Driver", p.driver);
    }
    struct Case {
        const char* port;
        const char* model;
        const char* printer;
        int result;
        const char* chosen;
    };
    // Another printer is looked for only when the named one has no key: Old and Broken keep their
    // negative results although Office would fit the port and driver. With Gone, the port decides
    // between Office and Lab, and on LPT9:, where no printer is, the driver alone leads to Old.
    const Case cases[] = {
        {"LPT1:", "Mervan HX-C500", "Office", 1, "Office"},
        {"LPT1:", "Mervan HX-C500", "Old", -2, "Old"},         // now another driver
        {"LPT1:", "Mervan HX-C500", "Broken", -1, "Broken"},   // no driver value
        {"LPT1:", "Mervan HX-C500", "Gone", 2, "Office"},      // the one on the same port
        {"USBPRN02:", "Mervan HX-C500", "Gone", 2, "Lab"},     // the same port comes first
        {"LPT9:", "Mervan HX-C400", "Gone", 2, "Old"},         // another port: any of the driver
        {"LPT1:", "Mervan HX-C999", "Gone", -1, "Gone"},       // no printer of that driver
        {"LPT1:", "Mervan HX-C500", "x\\Office", 2, "Office"}, // never another key by its name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        // A fresh copy for each case, since CheckResumePrinter replaces the name in place. It does
        // so only with result 2; otherwise the name must come back unchanged.
        std::string printer = c.printer;
        EXPECT_EQ(CheckResumePrinter(c.port, c.model, printer), c.result);
        EXPECT_EQ(printer, c.chosen);
    }
}

TEST(WakoraModels, EveryRowNamesItsFilesAndTheRestarterFindsItsOwn) {
    // The program finds its row by its own file name, which has to match in case as well. The
    // pointer is null when no row fits, so it is checked before use.
    const ModelRow* own = RowByRestarter("WAKORA.EXE");
    ASSERT_TRUE(own);
    EXPECT_STREQ(own->listMonitor, "LISTORA.EXE");
    EXPECT_FALSE(RowByRestarter("wakora.exe")) << "compared exactly";
    // This model has a status monitor other than the STATORA.EXE the logon test uses, so the file
    // must come from the row of the printer's model.
    const ModelRow* row = RowByModel("Mervan HX-P940");
    ASSERT_TRUE(row);
    EXPECT_STREQ(row->statusMonitor, "STATORA2.EXE");
    EXPECT_FALSE(RowByModel(""));
}

} // namespace
