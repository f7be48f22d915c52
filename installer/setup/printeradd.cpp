// The printer add that ends an install: on a port the printer is added under a free name and
// made the default; after a Plug-and-Play connect (the port text is an outcome text) the printer
// Windows made is found by comparing the driver's printers with the connect check's snapshot.
// Then the model's colour profiles, the language chosen in the setup and, on Windows XP, the
// names of the printers Windows gave its built-in driver.
//
// Nothing after the printer exists is reported: the add has done its part by then.
#include "setwright.h"

#include "infread.h"
#include "spoolcalls.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/msgbox.h"
#include "qp/profile.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/version.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace qp;

namespace setwright {
namespace {

// Runs the last step of an install from MvsAddHxPrinter, which the other export merely forwards
// to. It loads the utility library for this Windows, then either adds a printer with AddOnPort or
// picks an existing one with PnpPrinter, and makes the result the default. The language and rename
// steps enumerate the printers afresh and match them by driver name, so they also reach printers
// made earlier. The name of the driver and the texts in setup.ini are what the steps share.
constexpr std::size_t kDataTypeChars = 100;
constexpr std::size_t kCopyWordChars = 32;
// Must not be less than infread.cpp's kColorRead, the buffer size DLL_GetCopyColorProfiles
// assumes.
constexpr std::size_t kProfileList = 1024;
constexpr std::size_t kMiniDriverValue = 33;
// Goes to CallDriverEvent and MervanPrinterEvent, while kPrinterEventInitialize goes to
// DrvPrinterEvent. The numbers are equal but belong to different interfaces.
constexpr int kLanguageEvent = 3;
constexpr DWORD kPrinterEventInitialize = 3;
constexpr DWORD kPrinterEventNoUi = 1;
// The printer with the plain name counts as the first, so numbering starts at 2.
constexpr int kFirstCopy = 2;

using SetDefault5Fn = BOOL (*)(LPCSTR);
using SetDefault4Fn = int (*)(LPCSTR, LPCSTR, LPCSTR);
using AssociateProfileFn = BOOL (*)(LPCSTR, LPCSTR);
using ProfileFn = BOOL (*)(LPCSTR);
using ColorDirFn = BOOL (*)(LPSTR, DWORD);
using DeviceIdFn = int (*)(LPCSTR, LPCSTR, LPSTR, int);
using PrinterEventFn = BOOL (*)(HANDLE, int, DWORD*);
using DrvPrinterEventFn = BOOL (*)(LPCWSTR, DWORD, DWORD, LPARAM);

bool IsNt5(InstallerOsCode os) {
    return os == kOsWin2000 || os == kOsXpOrLater;
}

// The utility library of this Windows with the entries the add needs; unbound when any is missing.
struct UtilityLibrary {
    // Kept as a member so that the library lives as long as the entry pointers taken from it.
    Library library;
    SetDefault5Fn setDefault5 = nullptr;
    SetDefault4Fn setDefault4 = nullptr;
    AssociateProfileFn associate = nullptr;
    bool bound = false;

    UtilityLibrary(const std::string& inst2, bool nt5) {
        if (nt5) {
            library = Library((inst2 + "Setwright5.dll").c_str());
            setDefault5 = library.proc<SetDefault5Fn>("DLL_SetDefaultPrinter5");
            associate = library.proc<AssociateProfileFn>("DLL_AssociateColorProfile");
            // The last three entries are not kept; they are looked up only to refuse a library
            // that lacks them.
            bound = setDefault5 && associate && library.proc<ProfileFn>("DLL_InstColorProfile") &&
                    library.proc<ColorDirFn>("DLL_GetCopyColorDirectory") &&
                    library.proc<DeviceIdFn>("DLL_GetDeviceID");
        } else {
            library = Library((inst2 + "Setwright4.dll").c_str());
            // The older library has its own entry with a different signature. setDefault5 stays
            // null here, and MvsAddHxPrinter tests for that.
            setDefault4 = library.proc<SetDefault4Fn>("DLL_SetDefaultPrinter4");
            bound = setDefault4 != nullptr;
        }
    }
};

// Both snapshots go whatever way the add ends.
struct Snapshots {
    std::optional<DriverPrinterList> before = TakeBeforeSnapshot();
    std::optional<DriverPrinterList> after;
};

std::string TrimmedRight(std::string text) {
    // For text that is empty or all blanks, npos + 1 is 0 and the whole string is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string CopyName(const std::string& name, const std::string& copyWord, int n) {
    char made[MAX_PATH * 2];
    // Gives "HX (Copy 2)" for "HX", "Copy" and 2; a longer result is cut to fit the array.
    std::snprintf(made, sizeof made, "%s (%s %d)", name.c_str(), copyWord.c_str(), n);
    return made;
}

// Adds the printer under a free name; the name, or nothing when the add failed.
std::optional<std::string> AddOnPort(const char* driver, const char* port, const char* inf,
                                     const std::string& copyWord) {
    std::array<char, MAX_PATH> data{};
    std::string dataType = "RAW";
    // The model's data section may name a default data type; without the section or the entry it
    // stays "RAW".
    if (FindInfModelSection(inf, driver, kDataSection, data.data(), data.size()))
        dataType = ReadValue(inf, data.data(), "DefaultDataType", kDataTypeChars, "RAW");
    std::string name = driver;
    // The plain driver name is tried first, then "HX (Copy 2)", "HX (Copy 3)" and so on. Each name
    // is built from the driver's, not from the one before, so the suffixes do not pile up.
    for (int n = kFirstCopy; InstFindPrinter(name.c_str()) == 1; ++n)
        name = CopyName(driver, copyWord, n);
    if (!AddPrinterOnPort(0, name.c_str(), port, driver, dataType.c_str(), true))
        return std::nullopt;
    return name;
}

// The printer Plug and Play made: new since the connect check, or by the port the outcome names.
std::optional<std::string> PnpPrinter(const DriverPrinterList& before, const DriverPrinterList& after,
                                      int outcome) {
    // With more printers than before, the first name absent from the old snapshot is the new one.
    // With the same number there is nothing new to spot, so the port kind decides; with fewer, no
    // printer is chosen.
    if (after.size() > before.size()) {
        for (const DriverPrinter& p : after) {
            if (std::none_of(before.begin(), before.end(),
                             [&](const DriverPrinter& b) { return b.name == p.name; }))
                return p.name;
        }
        return std::nullopt;
    }
    if (after.size() < before.size())
        return std::nullopt;
    struct Choice {
        int outcome;
        std::vector<PrinterPortKind> kinds; // in order of preference
    };
    // For kPnpLptenum a printer on a 1394 port is preferred and an LPT one is the second choice.
    // An outcome that is not in the table gives no printer.
    const Choice choices[] = {
        {kPnpLptenum, {kPort1394, kPortLpt}}, {kPnpUsbprint, {kPortUsb}}, {kPnpIrda, {kPortIr}}};
    for (const Choice& c : choices) {
        if (c.outcome != outcome)
            continue;
        for (const PrinterPortKind kind : c.kinds) {
            // Takes the first printer of that kind in snapshot order when several share it.
            const auto it = std::find_if(after.begin(), after.end(),
                                         [kind](const DriverPrinter& p) { return p.kind == kind; });
            if (it != after.end())
                return it->name;
        }
    }
    return std::nullopt;
}

struct OpenedPrinter {
    HANDLE handle = nullptr;
    OpenedPrinter(const char* name, DWORD access) {
        PRINTER_DEFAULTSA defaults{nullptr, nullptr, access};
        // On failure the handle is set back to null, the value that callers test and that the
        // destructor skips.
        if (!OpenPrinterA(name, &handle, &defaults))
            handle = nullptr;
    }
    ~OpenedPrinter() {
        if (handle)
            ClosePrinter(handle);
    }
    // A copy would close the same handle a second time.
    OpenedPrinter(const OpenedPrinter&) = delete;
    OpenedPrinter& operator=(const OpenedPrinter&) = delete;
};

// The driver's configuration file (its user-interface library), lower-cased; empty when unreadable.
std::string ConfigFileOf(HANDLE printer) {
    DWORD needed = 0;
    // The first call fails by design and reports the size needed. The buffer gets at least one
    // byte, so that data() points at storage even when the size stays 0.
    GetPrinterDriverA(printer, nullptr, 3, nullptr, 0, &needed);
    std::vector<BYTE> buffer(std::max<DWORD>(needed, 1));
    if (!GetPrinterDriverA(printer, nullptr, 3, buffer.data(), DWORD(buffer.size()), &needed))
        return {};
    const auto* info = reinterpret_cast<const DRIVER_INFO_3A*>(buffer.data());
    // The info's strings lie inside the buffer, so the name has to be copied out before the
    // function returns.
    return info->pConfigFile ? ToLower(info->pConfigFile) : std::string();
}

std::string UserName() {
    std::array<char, 257> name{};
    // The size passed in counts the terminator.
    DWORD size = DWORD(name.size());
    return GetUserNameA(name.data(), &size) ? std::string(name.data()) : std::string();
}

// The driver reads the language afresh: its per-user choice and the watermark file go first.
void ForgetXpLanguageState(const char* driver) {
    const auto folder = InstallerFolder(driver, kFolderPrinter);
    if (!folder)
        return;
    const std::string& printerFolder = *folder;
    const std::string profile = printerFolder + "\\UserProfile\\" + UserName();
    // CreateDirectory makes one level at a time, so the parent comes first. Folders that already
    // exist make the calls fail, which does no harm here.
    CreateDirectoryA((printerFolder + "\\UserProfile").c_str(), nullptr);
    CreateDirectoryA(profile.c_str(), nullptr);
    // A null value deletes the key instead of writing an empty one.
    WritePrivateProfileStringA("Language", "Current", nullptr, (profile + "\\Language.dat").c_str());
    DeleteFileA((printerFolder + "\\stamp.wmk").c_str());
}

void ApplyLanguage(const char* driver, DWORD language, InstallerOsCode os) {
    const auto printers = Printers<PRINTER_INFO_2A>(2);
    for (const PRINTER_INFO_2A& p : printers.All()) {
        if (!p.pPrinterName || !p.pDriverName || std::strcmp(p.pDriverName, driver) != 0)
            continue;
        // The XP path passes names, not this handle, to the driver and uses it just to read the
        // driver's information, so it asks for no special access. The other path hands the handle
        // to MervanPrinterEvent and opens it with full access.
        const OpenedPrinter printer(p.pPrinterName, os == kOsXpOrLater ? 0 : PRINTER_ALL_ACCESS);
        if (!printer.handle)
            continue;
        const std::string uiLibrary = ConfigFileOf(printer.handle);
        if (uiLibrary.empty())
            continue;
        const Library ui(uiLibrary.c_str());
        if (os == kOsXpOrLater) {
            // The stored state goes before the events, so the driver cannot pick up the old choice
            // while handling them.
            ForgetXpLanguageState(driver);
            CallDriverEvent(uiLibrary.c_str(), driver, kLanguageEvent, language);
            // The event takes the printer's name in UTF-16 and carries the flag for no user
            // interface. A library without the entry is passed over.
            if (const auto event = ui.proc<DrvPrinterEventFn>("DrvPrinterEvent"))
                event(AnsiToUtf16(p.pPrinterName).c_str(), kPrinterEventInitialize, kPrinterEventNoUi, 0);
        } else if (const auto event = ui.proc<PrinterEventFn>("MervanPrinterEvent")) {
            // The entry takes a non-const pointer, so each printer gets its own copy and a change
            // made by the driver does not reach the next one.
            DWORD code = language;
            event(printer.handle, kLanguageEvent, &code);
        }
    }
}

// Reads the printer's level 2 information, swaps the name and writes the whole structure back, so
// the other settings go back as they were read. After false the caller looks at GetLastError to
// tell a taken name from another failure.
bool Rename(HANDLE printer, const std::string& name) {
    DWORD needed = 0;
    GetPrinterA(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(std::max<DWORD>(needed, 1));
    if (!GetPrinterA(printer, 2, buffer.data(), DWORD(buffer.size()), &needed))
        return false;
    auto* info = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data());
    // SetPrinterA reads the name through the pointer, so this copy must live until the call
    // returns.
    std::string newName = name;
    info->pPrinterName = newName.data();
    return SetPrinterA(printer, 2, buffer.data(), 0) != FALSE;
}

// Windows XP named the printers of its built-in driver "<mini-driver name>...": they take the
// driver's name instead, with a copy number when that name is taken.
void RenameMiniDriverPrinters(const char* driver, const std::string& mini, const std::string& copyWord) {
    std::vector<std::string> names;
    const auto printers = Printers<PRINTER_INFO_2A>(2);
    for (const PRINTER_INFO_2A& p : printers.All()) {
        if (p.pPrinterName && p.pDriverName && std::strcmp(p.pDriverName, driver) == 0 &&
            std::string_view(p.pPrinterName).starts_with(mini))
            names.emplace_back(p.pPrinterName);
    }
    // The names were gathered first, so a printer renamed here is not met again under its new
    // name.
    for (const std::string& old : names) {
        const OpenedPrinter printer(old.c_str(), PRINTER_ALL_ACCESS);
        if (!printer.handle)
            continue;
        // Replaces the prefix and keeps the rest: with driver "HX" and mini-driver name "Mini",
        // "Mini (Copy 1)" becomes "HX (Copy 1)".
        const std::string renamed = driver + old.substr(mini.size());
        // Success and failures other than a taken name are both finished here; the numbered names
        // below are for a taken name alone.
        if (Rename(printer.handle, renamed) || GetLastError() != ERROR_PRINTER_ALREADY_EXISTS)
            continue;
        // The number is added to the full new name, which can give "HX (Copy 1) (Copy 2)". Any
        // error other than a taken name ends the loop, which would otherwise not stop.
        for (int n = kFirstCopy; !Rename(printer.handle, CopyName(renamed, copyWord, n)); ++n) {
            if (GetLastError() != ERROR_PRINTER_ALREADY_EXISTS)
                break;
        }
    }
}

DWORD SelectedLanguage(const std::string& setupIni) {
    const std::string text = ReadValue(setupIni.c_str(), "Language", "Selected", MAX_PATH, "Notfound");
    // The text is hexadecimal: "0409" gives 0x409, or 1033. A missing entry and text that is not a
    // number both give 0, which the caller takes as no language chosen.
    return text == "Notfound" ? 0 : DWORD(std::strtoul(text.c_str(), nullptr, 16));
}

} // namespace
} // namespace setwright

using namespace setwright;

int MvsAddHxPrinter(LPCSTR driver, LPCSTR portOrOutcome, LPCSTR inf) {
    // Built before the arguments are tested, so TakeBeforeSnapshot runs even on a call that
    // returns 0 at once.
    Snapshots snapshots;
    if (!driver || !portOrOutcome || !inf)
        return 0;
    const InstallerOsCode os = GetInstallerOsCode();
    const std::string inst2 = Inst2Folder(driver);
    if (inst2.empty())
        return 0;
    const UtilityLibrary utility(inst2, IsNt5(os));
    if (!utility.bound)
        return 0;
    const std::string rebuilt = Inst2Folder(driver);
    if (rebuilt.empty())
        return 0;
    const std::string setupIni = rebuilt + "setup.ini";
    const std::string copyWord = ReadValue(
        setupIni.c_str(), "strings", IsNt5(os) ? "STR_COPY_MBC" : "STR_COPY_SBC", kCopyWordChars, "Copy");
    const int outcome = PnpOutcomeOf(portOrOutcome);
    // This outcome means the text named no Plug-and-Play result, so it is used as a port name.
    if (outcome == kPnpNoDevice) {
        const auto name = AddOnPort(driver, portOrOutcome, inf, copyWord);
        if (!name)
            return 0;
        const std::string trimmed = TrimmedRight(*name);
        if (IsNt5(os))
            utility.setDefault5(trimmed.c_str());
        else
            utility.setDefault4(name->c_str(), "winspool", portOrOutcome);
        if (IsNt5(os)) {
            std::array<char, kProfileList> profiles{};
            // The zero is the size argument, which is ignored. On failure the list is left empty
            // and the loop below does nothing.
            DLL_GetCopyColorProfiles(profiles.data(), 0, inf);
            for (const char* p = profiles.data(); *p; p += std::strlen(p) + 1)
                utility.associate(p, trimmed.c_str());
        }
    } else {
        snapshots.after = SnapshotDriverPrinters(driver);
        // Without both snapshots there is nothing to compare, and setDefault5 is null when the
        // older library was loaded. The default printer then stays as it is and the install goes
        // on.
        if (snapshots.before && snapshots.after && !snapshots.after->empty() && utility.setDefault5) {
            if (const auto made = PnpPrinter(*snapshots.before, *snapshots.after, outcome))
                utility.setDefault5(made->c_str());
        }
    }
    // 0 means that no language was selected, so the drivers are not called.
    if (const DWORD language = SelectedLanguage(setupIni))
        ApplyLanguage(driver, language, os);
    if (os == kOsXpOrLater) {
        std::array<char, kMiniDriverValue> mini{};
        // The name written to `mini` is the prefix that RenameMiniDriverPrinters looks for.
        if (IsMiniDriverSupport(driver, 0, setupIni.c_str(), 2, mini.data()))
            RenameMiniDriverPrinters(driver, mini.data(), copyWord);
    }
    return 1;
}

int MvsAddHxPrinterEx(LPCSTR driver, LPCSTR portOrOutcome, LPCSTR inf) {
    return MvsAddHxPrinter(driver, portOrOutcome, inf);
}
