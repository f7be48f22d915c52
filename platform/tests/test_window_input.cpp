// Input attachment, the foreground lock time-out and the cursor: kept and read back.
#include "qp/error.h"
#include "qp/registry.h"
#include "qp/resource.h"
#include "qp/test/machine.h"
#include "qp/window.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace qp;

namespace {

// Checks three pieces of window-input state by calling the API and reading the result back: thread
// input attachments, the foreground lock time-out and the current cursor. The time-out test sets
// values through AsParam, since the set call takes the number itself in its pointer parameter, and
// reads them through LockTimeout, where the get call writes through a real pointer. Steps within a
// test build on each other, so their order matters.
LPVOID AsParam(DWORD value) {
    return reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(value));
}

DWORD LockTimeout() {
    DWORD value = 0;
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &value, 0));
    return value;
}

TEST(WindowInput, AttachingNeedsTwoThreadsAndADetachAnAttachment) {
    struct Case {
        DWORD from, to;
        BOOL attach, result;
    };
    // The rows share state and run in order: the fifth attaches 7 to 9, which lets the sixth
    // detach them, and the seventh fails because the attachment is gone again.
    const Case cases[] = {
        {7, 7, TRUE, FALSE}, {0, 7, TRUE, FALSE}, {7, 0, TRUE, FALSE},  {7, 9, FALSE, FALSE},
        {7, 9, TRUE, TRUE},  {7, 9, FALSE, TRUE}, {7, 9, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(AttachThreadInput(c.from, c.to, c.attach), c.result) << c.from << "->" << c.to;
        if (!c.result)
            EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    }
}

TEST(WindowInput, TheForegroundLockTimeOutIsTheSessionsUntilItIsWrittenToTheUsersSettings) {
    test::Machine machine("winxp");
    EXPECT_EQ(LockTimeout(), DEFAULT_FOREGROUND_LOCK_TIMEOUT);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, AsParam(0), SPIF_SENDCHANGE));
    EXPECT_EQ(LockTimeout(), 0u);
    // The fallback of 1 comes back, so the change made without SPIF_UPDATEINIFILE did not reach
    // the registry.
    EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ForegroundLockTimeout", 1), 1u);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, AsParam(5000), SPIF_UPDATEINIFILE));
    EXPECT_EQ(LockTimeout(), 5000u);
    EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ForegroundLockTimeout"), 5000u);
    ASSERT_TRUE(
        SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, AsParam(DEFAULT_FOREGROUND_LOCK_TIMEOUT), 0));
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0));
    EXPECT_FALSE(SystemParametersInfoA(0x0048, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

TEST(WindowInput, SetCursorGivesBackTheCursorBefore) {
    const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW), wait = LoadCursorA(nullptr, IDC_WAIT);
    const HCURSOR first = SetCursor(wait);
    EXPECT_EQ(GetCursor(), wait);
    EXPECT_EQ(SetCursor(arrow), wait);
    EXPECT_EQ(GetCursor(), arrow);
    SetCursor(first);
}

} // namespace
