// The rules of the list monitor's start that need no peer: the Windows family, the logon mark
// and the tray states.
#include "app.h"

#include <gtest/gtest.h>

using namespace listora;

TEST(ListoraUnits, WindowsFamily) {
    struct Case {
        qp::DWORD major, minor;
        const char* service;
        int aboutClass;
        bool win98;
        bool firstRelease;
    };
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

TEST(ListoraUnits, LogonMarkAndTrayStates) {
    EXPECT_TRUE(IsLogonStart("ICON"));
    EXPECT_TRUE(IsLogonStart("  ICON"));
    EXPECT_FALSE(IsLogonStart("ICON "));
    EXPECT_FALSE(IsLogonStart("icon"));
    EXPECT_FALSE(IsLogonStart(""));
    const std::pair<int, TrayState> states[] = {{0, TrayState::Normal},  {1, TrayState::Normal},
                                                {2, TrayState::Warning}, {3, TrayState::Warning},
                                                {4, TrayState::Error},   {-1, TrayState::Error}};
    for (const auto& [state, tray] : states)
        EXPECT_EQ(TrayStateOf(state), tray) << state;
}
