/*
 * Keeps the logon setting in the machine-wide registry and makes or removes the shortcut to match.
 * The title value serves as the mark that the shortcut was made: it is written just before the
 * shortcut is created and deleted just before the shortcut is.
 */
#include "logon.h"

#include "layout.h"

#include "settings.h"

#include "statusmon/codes.h"

#include "qp/registry.h"

namespace listora {

namespace {
constexpr const char* kListValue = "StartUpLST";
constexpr const char* kMonitorValue = "StartUp";
constexpr const char* kTitleValue = "ResTitle";
constexpr qp::DWORD kMissing = 0xFFFFFFFFu;

std::string ShortcutName() {
    return "HX Status Monitor " + std::string(statusmon::kVersionWord) + ".lnk";
}
} // namespace

bool ListLogonStart() {
    return qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, SettingsKey(), kListValue, 0) == 1;
}

void SetListLogonStart(bool on, std::string_view restarterFile) {
    const std::string key = SettingsKey();
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, key, kListValue, on ? 1 : 0);
    qp::RegValue title;
    const bool hasTitle = qp::RegReadValue(qp::HKEY_LOCAL_MACHINE, key, kTitleValue, title);
    if (on) {
        // With the mark present the shortcut is taken as made, and restarterFile is not used.
        if (!hasTitle) {
            qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, kTitleValue, ShortcutName());
            statora::CreateStartupShortcut(ShortcutName(), restarterFile);
        }
        return;
    }
    // A missing value reads as 0xFFFFFFFF, not 1, so it counts as a monitor that does not start.
    if (qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, key, kMonitorValue, kMissing) == 1)
        return;
    qp::HKEY h = nullptr;
    if (qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, key.c_str(), 0, qp::KEY_ALL_ACCESS, &h) == 0) {
        qp::RegDeleteValueA(h, kTitleValue);
        qp::RegCloseKey(h);
    }
    statora::DeleteStartupShortcut(ShortcutName());
}

} // namespace listora
