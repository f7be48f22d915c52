// The rules of the list monitor's start that need no peer: the Windows family, the logon mark
// and the tray states.
#include "app.h"
#include "layout.h"
#include "logon.h"
#include "monitorstart.h"

#include "qp/msgbox.h"
#include "qp/registry.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace listora;

// FamilyOf has to compare version parts as numbers: 4.9 lies below 4.10, so it is neither the
// first release nor Windows 98, while 5.0 counts as 98 or later yet falls back to about class 0.
TEST(ListoraUnits, WindowsFamily) {
    struct Case {
        qp::DWORD major, minor;
        const char* service;
        int aboutClass;
        bool win98;
        bool firstRelease;
    };
    // The service text decides the first release only for 4.0: empty and "B" give true, " b" and "
    // C" give false. For the other minors tested, 9, 10, 89 and 90, the flag is false, while 3.0
    // has it set.
    const Case cases[] = {
        {4, 0, "", 0, false, true},  {4, 0, " b", 0, false, false}, {4, 0, " C", 0, false, false},
        {4, 0, "B", 0, false, true}, {4, 10, " A", 1, true, false}, {4, 89, "", 1, true, false},
        {4, 90, "", 2, true, false}, {5, 0, "", 0, true, false},    {3, 0, "", 0, false, true},
        {4, 9, "", 0, false, false},
    };
    for (const Case& c : cases) {
        const WindowsFamily f = FamilyOf(c.major, c.minor, c.service);
        EXPECT_EQ(f.aboutClass, c.aboutClass) << c.major << "." << c.minor;
        EXPECT_EQ(f.windows98OrLater, c.win98) << c.major << "." << c.minor;
        EXPECT_EQ(f.firstRelease, c.firstRelease) << c.major << "." << c.minor << "'" << c.service << "'";
    }
}

// Leading blanks before the mark are skipped, but a trailing blank or lower case makes the start
// an ordinary one.
TEST(ListoraUnits, LogonMarkAndTrayStates) {
    EXPECT_TRUE(IsLogonStart("ICON"));
    EXPECT_TRUE(IsLogonStart("  ICON"));
    EXPECT_FALSE(IsLogonStart("ICON "));
    EXPECT_FALSE(IsLogonStart("icon"));
    EXPECT_FALSE(IsLogonStart(""));
    // The values 0 and 1 are normal and 2 and 3 are warnings; 4 and -1 check that a state beyond
    // either end is shown as an error.
    const std::pair<int, TrayState> states[] = {{0, TrayState::Normal},  {1, TrayState::Normal},
                                                {2, TrayState::Warning}, {3, TrayState::Warning},
                                                {4, TrayState::Error},   {-1, TrayState::Error}};
    for (const auto& [state, tray] : states)
        EXPECT_EQ(TrayStateOf(state), tray) << state;
}

TEST(ListoraUnits, StatusMonitorPortField) {
    qp::test::Machine machine("win98");
    // A long port gets the first free alias and keeps it; a short one is passed as it is.
    EXPECT_EQ(MonitorPortField("LPT1:"), "LPT1:");
    EXPECT_EQ(MonitorPortField("MVHX1394_001"), "HXP0001");
    // The repeated port must get its old alias back; if each call took a new number, 002 below
    // would receive HXP0003.
    EXPECT_EQ(MonitorPortField("MVHX1394_001"), "HXP0001");
    EXPECT_EQ(MonitorPortField("MVHX1394_002"), "HXP0002");
    // A short port of another maker's monitor is aliased only where the "WQR" key exists.
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE,
                       "System\\CurrentControlSet\\Control\\Print\\Monitors\\Other\\Ports\\NET1", "", "");
    // NET1 is registered as another monitor's port at this point, but without the key it still
    // passes unchanged.
    EXPECT_EQ(MonitorPortField("NET1"), "NET1");
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, "Software\\WQR", "", "");
    // HXP0001 and HXP0002 are taken by the two long ports above, so the third alias is the first
    // free one.
    EXPECT_EQ(MonitorPortField("NET1"), "HXP0003");
    // The three fields follow the program path after one blank, and each ends in a semicolon, the
    // last one included.
    EXPECT_EQ(MonitorCommandLine("C:\\WINDOWS\\SYSTEM\\STATORA.EXE", "HXP0001", "HX K1 Series", "K1 desk"),
              "C:\\WINDOWS\\SYSTEM\\STATORA.EXE HXP0001;HX K1 Series;K1 desk;");
}

// A failed start must return false and leave exactly one message box, so the user is neither left
// without a reason nor told twice.
TEST(ListoraUnits, MissingStatusMonitorIsToldOnce) {
    qp::test::Machine machine("win98");
    const MonitorRequest request{"HX K1 Series", "K1 desk", "LPT1:"};
    EXPECT_FALSE(StartMonitorForPrinter(request, "STATORA.EXE", 0, "Caption", "The monitor is missing."));
    const auto boxes = machine.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The monitor is missing.");
    // The box type also carries button flags, so the icon bits are masked out before they are
    // compared.
    EXPECT_EQ(boxes[0].type & qp::MB_ICONERROR, qp::MB_ICONERROR);
}

TEST(ListoraUnits, LogonStartKeepsTheSharedShortcutWhileTheStatusMonitorStarts) {
    qp::test::Machine machine("win98");
    const std::string startup = "C:\\WINDOWS\\Start Menu\\Programs\\StartUp";
    // The shortcut is expected in the folder named by this value, so both the value and the folder
    // are set up before the first switch.
    qp::RegWriteString(qp::HKEY_CURRENT_USER,
                       "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Startup",
                       startup);
    std::filesystem::create_directories(machine.Host(startup));
    const std::string key = SettingsKey();
    const std::string shortcut = startup + "\\HX Status Monitor 550.lnk";

    EXPECT_FALSE(ListLogonStart());
    SetListLogonStart(true, "WAKORA.EXE");
    EXPECT_TRUE(ListLogonStart());
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "ResTitle"), "HX Status Monitor 550.lnk");
    EXPECT_TRUE(machine.Exists(shortcut));

    // The status monitor starts at logon too: switching off keeps the shortcut and its title.
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, key, "StartUp", 1);
    // The list's own logon start goes off, but the shortcut serves two programs and has to outlive
    // the first one that leaves it.
    SetListLogonStart(false, "WAKORA.EXE");
    EXPECT_FALSE(ListLogonStart());
    EXPECT_TRUE(machine.Exists(shortcut));
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "ResTitle"), "HX Status Monitor 550.lnk");

    // With StartUp at 0 neither program needs the shortcut, so the same call now removes the file
    // and its title.
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, key, "StartUp", 0);
    SetListLogonStart(false, "WAKORA.EXE");
    EXPECT_FALSE(machine.Exists(shortcut));
    // The default "none" tells a deleted value from one that is merely empty.
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "ResTitle", "none"), "none");
}
