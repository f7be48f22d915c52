/*
 * Moves the monitor's settings between a shared record and the registry, and keeps the printers to
 * resume at the next logon. One table drives both loading and saving, so a setting's name, field
 * and default stay in step. Requests enter the list by kind of port; a save flattens the list to
 * numbered string values and then creates or removes the Startup shortcut to match. The settings
 * and resume values share one machine-wide key, while the shortcut goes into the current user's
 * Startup folder.
 */
#include "settings.h"

#include "statusmon/codes.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/registry.h"
#include "qp/regkey.h"
#include "qp/runtime.h"

#include <algorithm>
#include <charconv>

namespace statora {

namespace {

using namespace qp;

struct DwordValue {
    std::string_view name;
    std::int32_t MonitorSettingsRecord::*field;
    std::int32_t fallback;
    // False for a value that is loaded but that saving leaves as it stands in the registry.
    bool written;
};

// Default of both origin values. As a DWORD it is 0xFFFFFFFF, and the casts in load and save carry
// -1 through unchanged.
constexpr std::int32_t kUnplaced = -1;
constexpr DwordValue kValues[] = {
    {"Printing", &MonitorSettingsRecord::printing, 0, true},
    {"AlwaysTop", &MonitorSettingsRecord::alwaysTop, 0, true},
    {"BannerGuide", &MonitorSettingsRecord::bannerGuide, 1, true},
    {"StartUp", &MonitorSettingsRecord::startUp, 0, true},
    {"StartUpLST", &MonitorSettingsRecord::startUpList, 0, false},
    {"StatusMonitor OrgX", &MonitorSettingsRecord::orgX, kUnplaced, true},
    {"StatusMonitor OrgY", &MonitorSettingsRecord::orgY, kUnplaced, true},
    {"PopupInkWarning", &MonitorSettingsRecord::popupInkWarning, 1, true},
};

constexpr std::string_view kUsbPrefix = "USBPRN";
constexpr std::string_view kIeeePrefix = "MVHX1394_";
constexpr std::string_view kResParams = "ResParams";
constexpr std::string_view kResTitle = "ResTitle";

// The first value carries no number: 1 gives "ResParams", 2 gives "ResParams2".
std::string ResumeValueName(int n) {
    return n == 1 ? std::string(kResParams) : std::string(kResParams) + std::to_string(n);
}

// Tries every possible name, whatever the last save wrote; deleting an absent value just returns
// an error, which is ignored.
void DeleteResumeValues(HKEY key) {
    for (int n = 1; n <= kMaxResumeValues; ++n)
        RegDeleteValueA(key, ResumeValueName(n).c_str());
}

LONG WriteString(HKEY key, std::string_view name, std::string_view text) {
    // A string_view need not end in a null, so the text is copied; the size passed below counts
    // the terminator, as REG_SZ data expects.
    const std::string value(text);
    return RegSetValueExA(key, std::string(name).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
}

// The port number after the prefix, up to ":" or ";".
int PortNumber(std::string_view port, std::size_t prefix) {
    // The min keeps substr from throwing when the port is shorter than the prefix.
    std::string_view digits = port.substr(std::min(prefix, port.size()));
    digits = digits.substr(0, digits.find_first_of(":;"));
    int n = 0;
    // from_chars leaves n untouched when it finds no number or the number overflows, so the result
    // is then 0. "USBPRN07" gives 7.
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return n;
}

} // namespace

std::string SettingsKey() {
    return std::string("Software\\Mervan\\QVPDRV\\Monitors\\HX Language Monitor ") +
           std::string(statusmon::kVersionWord) + "\\HX Status";
}

MonitorSettingsRecord LoadMonitorSettings() {
    MonitorSettingsRecord s{};
    const RegKey key = RegKey::Create(HKEY_LOCAL_MACHINE, SettingsKey());
    for (const DwordValue& v : kValues) {
        DWORD type = 0, value = 0, size = sizeof value;
        // The fallback applies when the key could not be opened, the value is absent or its data
        // is not exactly four bytes long.
        const bool read = key.get() &&
                          RegQueryValueExA(key.get(), std::string(v.name).c_str(), nullptr, &type,
                                           reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                          size == sizeof value;
        s.*v.field = read ? static_cast<std::int32_t>(value) : v.fallback;
    }
    return s;
}

void SaveMonitorSettings(const MonitorSettingsRecord& settings) {
    const RegKey key = RegKey::Create(HKEY_LOCAL_MACHINE, SettingsKey());
    if (!key.get())
        return;
    for (const DwordValue& v : kValues)
        if (v.written) {
            const DWORD value = static_cast<DWORD>(settings.*v.field);
            RegSetValueExA(key.get(), std::string(v.name).c_str(), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&value), sizeof value);
        }
}

void ResumeList::AddNumbered(NumberedList& list, std::string_view port, std::size_t prefix,
                             std::string text) {
    for (std::size_t i = 0; i < list.count; ++i) {
        std::string_view held = list.entries[i].text;
        // A text begins with its port and a ";", so the part before the first ";" tells whether
        // this port is already held. A replacement keeps its position.
        if (held.substr(0, held.find(';')) == port) {
            list.entries[i].text = std::move(text);
            return;
        }
    }
    // Insertion in ascending order: from the first number not below the new one, each entry is
    // swapped one place on. With 2 held and 1 added, 1 takes the first place and 2 is carried to
    // the end.
    NumberedEntry carried{PortNumber(port, prefix), std::move(text)};
    for (std::size_t i = 0; i < list.count; ++i)
        if (list.entries[i].number >= carried.number)
            std::swap(list.entries[i], carried);
    // With all 16 places in use, the entry still carried, which has the highest number, is
    // dropped.
    if (list.count < kListSize)
        list.entries[list.count++] = std::move(carried);
}

void ResumeList::Add(const MonitorRequest& request) {
    // Normalising first makes "lpt1" and "LPT1:" share one slot.
    const std::string port = NormalizePortName(request.port);
    std::string text = RequestText(MonitorRequest{port, request.model, request.printer, {}});
    if (port.size() >= 4 && port.starts_with("LPT") && port[3] >= '1' && port[3] <= '9' &&
        port.substr(4) == ":") {
        m_Parallel[static_cast<std::size_t>(port[3] - '1')] = std::move(text);
    } else if (port.starts_with(kUsbPrefix)) {
        AddNumbered(m_Usb, port, kUsbPrefix.size(), std::move(text));
    } else if (port.starts_with(kIeeePrefix)) {
        AddNumbered(m_Ieee, port, kIeeePrefix.size(), std::move(text));
    }
}

bool ResumeList::Empty() const {
    return Texts().empty();
}

std::vector<std::string> ResumeList::Texts() const {
    std::vector<std::string> texts;
    // An empty text marks an unused slot.
    for (const std::string& slot : m_Parallel)
        if (!slot.empty())
            texts.push_back(slot);
    for (const NumberedList* list : {&m_Usb, &m_Ieee})
        for (const NumberedEntry& e : list->entries)
            if (!e.text.empty())
                texts.push_back(e.text);
    return texts;
}

void ResumeList::RestartLists() {
    m_Usb.count = 0;
    m_Ieee.count = 0;
}

ShortcutChange SaveResumeList(ResumeList& list, const MonitorSettingsRecord& settings,
                              std::string_view restarterFile) {
    const RegKey key = RegKey::Create(HKEY_LOCAL_MACHINE, SettingsKey());
    if (!key.get())
        return ShortcutChange::Left;
    // Taken before anything is deleted. Removing the old values first means a list shrunk from
    // three to two leaves no "ResParams3" behind.
    const std::vector<std::string> texts = list.Texts();
    DeleteResumeValues(key.get());
    if (settings.startUp == 1 && !texts.empty()) {
        list.RestartLists();
        for (std::size_t i = 0; i < texts.size(); ++i)
            WriteString(key.get(), ResumeValueName(static_cast<int>(i + 1)), texts[i]);
        WriteString(key.get(), kResTitle, kShortcutName);
        return CreateStartupShortcut(kShortcutName, restarterFile) ? ShortcutChange::Created
                                                                   : ShortcutChange::Left;
    }
    // A nonzero StartUpLST keeps the title and shortcut in place although the resume values are
    // already gone.
    if (RegReadDword(key.get(), {}, "StartUpLST", 0) != 0)
        return ShortcutChange::Left;
    RegDeleteValueA(key.get(), std::string(kResTitle).c_str());
    return DeleteStartupShortcut(kShortcutName) ? ShortcutChange::Deleted : ShortcutChange::Left;
}

std::string GetStartupFolder() {
    return RegReadString(HKEY_CURRENT_USER,
                         "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Startup");
}

bool DeleteStartupShortcut(std::string_view name) {
    const std::string folder = GetStartupFolder();
    if (folder.empty())
        return false;
    // Also false when there was no such file, which SaveResumeList then reports as Left.
    return DeleteFileA((folder + "\\" + std::string(name)).c_str()) != FALSE;
}

} // namespace statora
