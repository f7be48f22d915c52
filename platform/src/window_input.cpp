// Input attachment, the foreground lock time-out and the cursor (qp/window.h).
#include "ui_internal.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/ui.h"
#include "qp/window.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qp {
namespace {

constexpr const char* kDesktopKey = "Control Panel\\Desktop";
constexpr const char* kLockTimeoutValue = "ForegroundLockTimeout";

// Shared by all threads of the process; AttachThreadInput and SystemParametersInfoA hold lock for
// their whole access to the two fields.
struct InputState {
    std::mutex lock;
    std::vector<std::pair<DWORD, DWORD>> attached; // (thread, the thread it is attached to)
    std::optional<DWORD> lockTimeout;              // the process's own, once it set one
};

InputState& State() {
    static auto* state = new InputState; // used by windows that outlive static destructors
    return *state;
}

// Kept outside InputState because a single atomic exchange in SetCursor both stores the new handle
// and yields the old one, with no lock.
std::atomic<HCURSOR> g_Cursor{nullptr};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL doAttach) {
    if (attach == 0 || attachTo == 0 || attach == attachTo)
        return Fail(ERROR_INVALID_PARAMETER);
    InputState& s = State();
    std::lock_guard guard(s.lock);
    // The pair is ordered: attaching 5 to 9 records (5, 9), and a later detach of 9 from 5 does
    // not match it and fails.
    const auto pair = std::make_pair(attach, attachTo);
    const auto at = std::find(s.attached.begin(), s.attached.end(), pair);
    // A repeated attach succeeds without a second entry, so one detach undoes any number of
    // attaches of the same pair.
    if (doAttach) {
        if (at == s.attached.end())
            s.attached.push_back(pair);
        return TRUE;
    }
    if (at == s.attached.end())
        return Fail(ERROR_INVALID_PARAMETER);
    s.attached.erase(at);
    return TRUE;
}

BOOL SystemParametersInfoA(UINT action, UINT, LPVOID pvParam, UINT winIni) {
    InputState& s = State();
    std::lock_guard guard(s.lock);
    switch (action) {
    case SPI_GETFOREGROUNDLOCKTIMEOUT:
        if (!pvParam)
            return Fail(ERROR_INVALID_PARAMETER);
        *static_cast<DWORD*>(pvParam) = s.lockTimeout.value_or(
            RegReadDword(HKEY_CURRENT_USER, kDesktopKey, kLockTimeoutValue, DEFAULT_FOREGROUND_LOCK_TIMEOUT));
        return TRUE;
    case SPI_SETFOREGROUNDLOCKTIMEOUT: {
        // The time-out comes in the pointer argument itself, as on Windows.
        const auto value = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(pvParam));
        // Stored before the registry is tried, so a failed write returns FALSE while the new value
        // already applies to this process.
        s.lockTimeout = value;
        if ((winIni & SPIF_UPDATEINIFILE) &&
            RegWriteDword(HKEY_CURRENT_USER, kDesktopKey, kLockTimeoutValue, value) != ERROR_SUCCESS)
            return FALSE;
        return TRUE;
    }
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
}

HCURSOR SetCursor(HCURSOR cursor) {
    const HCURSOR before = g_Cursor.exchange(cursor);
    // Setting the same cursor again tells the back end nothing.
    if (before != cursor && ui::detail::ActiveBackend()) {
        const auto show = [cursor] {
            // Looked up again because a posted call runs later, when the back end may be gone.
            if (ui::Backend* backend = ui::detail::ActiveBackend())
                backend->CursorChanged(cursor);
        };
        if (ui::IsUiThread())
            show();
        else
            ui::PostToUi(show);
    }
    return before;
}

HCURSOR GetCursor() {
    return g_Cursor.load();
}

} // namespace qp
