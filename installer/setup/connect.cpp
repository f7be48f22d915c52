// The connect check the setup program repeats until the printer is there: on Windows NT 4 the
// IEEE 1284 device ID of a printer on LPT1 to LPT3, on Windows 2000 and XP a Plug-and-Play
// driver update through the utility library, whose outcome becomes the port text that the add
// later recognises. Also the port driver's restart through the maker's loader, and the before
// snapshot of the driver's printers, by which the add tells the printer Plug and Play made.
//
// Every library is loaded from the Inst2 folder for the one call and freed before it returns.
#include "printer_id.h"
#include "setwright.h"

#include "infread.h"
#include "spoolcalls.h"

#include "qp/module.h"
#include "qp/profile.h"
#include "qp/runtime.h"
#include "qp/spool.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

using namespace qp;

namespace setwright {
namespace {

constexpr std::size_t kKeyValueChars = 49;
constexpr std::size_t kJoinedCut = 50;
constexpr std::size_t kExpectedIdRead = 100;
constexpr DWORD kDeviceIdBytes = 1024;
constexpr int kLptPorts = 3;
constexpr std::size_t kEnumTreeBuffer = 260;

// The utility library's waits and re-enumeration, as the checks use them.
constexpr DWORD kProbeWaitMs = 10;
constexpr DWORD kLongWaitMs = 180000;
constexpr DWORD kNonePending = 0;
constexpr DWORD kWaitTimedOut = 258;
constexpr DWORD kReenumerateAll = 15;

struct Outcome {
    int result;
    const char* plain;
    const char* miniReplaced;
};
constexpr Outcome kOutcomes[] = {
    {kPnpLptenum, "The printer installed by LPTENUM PnP", "Mini driver is overwrited by LPTENUM Pnp"},
    {kPnpUsbprint, "The printer installed by USBPRINT PnP", "Mini driver is overwrited by USBPRINT Pnp"},
    {kPnpIrda, "The printer installed by IRDA PnP", "Mini driver is overwrited by IRDA Pnp"},
    {kPnpCompatibleId, "The printer installed by COMPATIBLEID PnP",
     "Mini driver is overwrited by COMPATIBLEID Pnp"},
};

// Taken from the lower-cased port name, first match wins.
struct PortKindRule {
    const char* part;
    PrinterPortKind kind;
};
constexpr PortKindRule kPortKinds[] = {
    {"lpt", kPortLpt}, {"usb", kPortUsb}, {"1394", kPort1394}, {"ir", kPortIr}};

std::optional<DriverPrinterList> g_Before;

std::string KeyValue(std::string_view id, std::string_view key) {
    const std::size_t at = id.find(key);
    if (at == std::string_view::npos)
        return {};
    std::string_view value = id.substr(at + key.size());
    value = value.substr(0, value.find(';'));
    return std::string(value.substr(0, kKeyValueChars));
}

// The utility library's entries the checks use.
using UpdateDriverFn = int (*)(HWND, LPCSTR, LPCSTR, BOOL*);
using WaitPendingFn = DWORD (*)(DWORD);
using StartPnpFn = int (*)(int, int, DWORD);
using InEnumTreeFn = int (*)(LPCSTR, LPCSTR, LPSTR);
using DeviceIdFn = int (*)(LPCSTR, LPCSTR, LPSTR, int);
using ReadDeviceIdFn = BOOL (*)(int, LPSTR, DWORD, DWORD*);

struct PnpLibrary {
    Library library;
    UpdateDriverFn update = nullptr;
    UpdateDriverFn updateIrda = nullptr;
    WaitPendingFn wait = nullptr;
    StartPnpFn start = nullptr;
    InEnumTreeFn inEnumTree = nullptr;
    DeviceIdFn deviceId = nullptr;

    explicit PnpLibrary(const std::string& inst2)
        : library((inst2 + "Setwright5.dll").c_str()),
          update(library.proc<UpdateDriverFn>("DLL_UpdateDriverForPnpEx")),
          updateIrda(library.proc<UpdateDriverFn>("DLL_UpdateDriverForPnpIRDA")),
          wait(library.proc<WaitPendingFn>("DLL_WaitNoPendingInstallEvents")),
          start(library.proc<StartPnpFn>("DLL_StartPlugAndPlay")),
          inEnumTree(library.proc<InEnumTreeFn>("DLL_IsPrinterInEnumTree")),
          deviceId(library.proc<DeviceIdFn>("DLL_GetDeviceID")) {}
    bool HasUpdate() const { return update && wait && start; }
    void Reenumerate() const { start(0, 0, kReenumerateAll); }
};

enum class ScanResult { NoReader, NoMatch, Match };

// The device IDs on LPT1 to LPT3 against the expected hardware ID; a match writes "LPT<n>:".
ScanResult ScanLptPorts(const std::string& inst2, const std::string& expected, char* port) {
    const Library pyxol((inst2 + "pyxol.dll").c_str());
    const auto read = pyxol.proc<ReadDeviceIdFn>("qztGetdeviceID");
    if (!read)
        return ScanResult::NoReader;
    for (int n = 1; n <= kLptPorts; ++n) {
        std::array<char, kDeviceIdBytes> id{};
        DWORD length = 0;
        if (!read(n, id.data(), kDeviceIdBytes, &length))
            continue;
        length = std::min<DWORD>(length, kDeviceIdBytes - 1);
        id[length] = '\0';
        const std::string hardwareId = LptenumHardwareId(id.data());
        if (!hardwareId.empty() && hardwareId == expected) {
            std::snprintf(port, kJoinedCut, "LPT%d:", n);
            return ScanResult::Match;
        }
    }
    return ScanResult::NoMatch;
}

std::string ExpectedId(LPCSTR driver, LPCSTR setupIni) {
    std::array<char, kExpectedIdRead> id{};
    GetPrivateProfileStringA("Device ID", driver, "", id.data(), DWORD(id.size()), setupIni);
    return id.data();
}

// A driver update's texts and results where it installed the driver; nothing otherwise.
std::optional<int> Installed(int result, BOOL restart, bool miniReplaced, char* port) {
    const char* text = PnpOutcomeText(result, miniReplaced);
    if (!text)
        return std::nullopt;
    std::strcpy(port, text);
    return restart ? kConnectedRestart : kConnected;
}

// The driver update as the Windows 2000 and XP checks run it: installed, cancelled, or nothing
// (the check goes on with "not connected").
std::optional<int> UpdateDriver(UpdateDriverFn update, HWND parent, LPCSTR driver, LPCSTR inf, char* port) {
    BOOL restart = FALSE;
    const int result = update(parent, driver, inf, &restart);
    if (const auto installed = Installed(result, restart, false, port))
        return installed;
    if (result == kPnpCancelled)
        return kConnectCancelled;
    return std::nullopt;
}

// The waits for pending device installs, the re-enumeration and the driver update with which
// the Windows 2000 check and the XP update step begin: a valid catalog and nothing pending
// leaves the update to the re-enumeration. The check's result when the update ended it.
std::optional<int> WaitAndUpdate(const PnpLibrary& pnp, LPCSTR driver, LPCSTR inf, HWND parent, char* port) {
    if (DLL_IsValidCatFile(inf)) {
        const DWORD pending = pnp.wait(kProbeWaitMs);
        if (pending == kNonePending) {
            pnp.Reenumerate();
            return std::nullopt;
        }
        if (pending == kWaitTimedOut)
            pnp.wait(kLongWaitMs);
    } else {
        pnp.Reenumerate();
    }
    return UpdateDriver(pnp.update, parent, driver, inf, port);
}

int CheckNt4(LPCSTR driver, LPCSTR setupIni, const std::string& inst2, char* port) {
    const std::string expected = ExpectedId(driver, setupIni);
    if (expected.empty())
        return kNotConnected;
    g_Before = SnapshotDriverPrinters(driver);
    return ScanLptPorts(inst2, expected, port) == ScanResult::Match ? kConnected : kNotConnected;
}

// After the update the Windows 2000 check scans the parallel ports and tries the IrDA update;
// the XP update step scans only once no install is pending.
enum class PnpTail { Win2000, Xp };

int CheckThroughPnp(LPCSTR driver, LPCSTR inf, LPCSTR setupIni, const std::string& inst2, char* port,
                    HWND parent, PnpTail tail) {
    const std::string expected = ExpectedId(driver, setupIni);
    if (expected.empty())
        return kNotConnected;
    g_Before = SnapshotDriverPrinters(driver);
    const PnpLibrary pnp(inst2);
    if (!pnp.HasUpdate())
        return kNotConnected;
    if (const auto done = WaitAndUpdate(pnp, driver, inf, parent, port))
        return *done;
    if (tail == PnpTail::Xp && pnp.wait(kProbeWaitMs) != kNonePending)
        return kNotConnected;
    const ScanResult scan = ScanLptPorts(inst2, expected, port);
    if (scan == ScanResult::Match)
        return kConnected;
    // Without the IrDA entry the check ends here rather than failing as a whole: the connect
    // dialog would otherwise poll a USB or parallel printer for ever.
    if (tail == PnpTail::Xp || scan == ScanResult::NoReader || !pnp.updateIrda)
        return kNotConnected;
    BOOL restart = FALSE;
    const int irda = pnp.updateIrda(parent, driver, inf, &restart);
    if (irda == kPnpCancelled)
        return kConnectCancelled;
    if (irda == kPnpIrda)
        return *Installed(irda, restart, false, port);
    return kNotConnected;
}

// Windows XP named the printer after its own built-in driver: the update replaces that driver.
int MiniDriverBranch(const PnpLibrary& pnp, LPCSTR driver, LPCSTR inf, char* port, HWND parent) {
    const DWORD first = pnp.wait(kProbeWaitMs);
    if (first == kNonePending) {
        pnp.Reenumerate();
        const DWORD second = pnp.wait(kProbeWaitMs);
        if (second == kWaitTimedOut)
            pnp.wait(kLongWaitMs);
        else if (second != kNonePending)
            return kNotConnected;
    } else if (first == kWaitTimedOut) {
        if (pnp.wait(kLongWaitMs) != kNonePending)
            return kNotConnected;
    } else {
        return kNotConnected;
    }
    std::array<char, kEnumTreeBuffer> location{};
    if (!pnp.inEnumTree(driver, inf, location.data()))
        return kNotConnected;
    BOOL restart = FALSE;
    const int result = pnp.update(parent, driver, inf, &restart);
    if (const auto installed = Installed(result, restart, true, port))
        return *installed;
    return result == kPnpCancelled ? kConnectCancelled : kNotConnected;
}

int CheckXp(LPCSTR driver, LPCSTR inf, LPCSTR setupIni, const std::string& inst2, char* port, HWND parent) {
    g_Before = SnapshotDriverPrinters(driver);
    const PnpLibrary pnp(inst2);
    if (!pnp.HasUpdate() || !pnp.inEnumTree || !pnp.deviceId)
        return kNotConnected;
    std::array<char, 33> mini{};
    if (IsMiniDriverSupport(driver, 0, setupIni, 2, mini.data()) && !DLL_IsValidCatFile(inf))
        return MiniDriverBranch(pnp, driver, inf, port, parent);
    return CheckThroughPnp(driver, inf, setupIni, inst2, port, parent, PnpTail::Xp);
}

// The maker's port-driver loader: its status record's second word is the driver's state.
struct QztDriverStatus {
    DWORD type;
    DWORD state;
    DWORD rest[5];
};
constexpr DWORD kDriverRunning = 4;
constexpr char16_t kPortDriverName[] = u"Mervan HX Port Driver Qztpar21";
using QueryDriverFn = BOOL (*)(QztDriverStatus*);
using LoadDriverFn = BOOL (*)(LPCWSTR);
using UnloadDriverFn = BOOL (*)();

} // namespace

std::string LptenumHardwareId(std::string_view deviceId) {
    const std::string mfg = KeyValue(deviceId, "MFG:");
    const std::string mdl = KeyValue(deviceId, "MDL:");
    if (deviceId.find("MFG:") == std::string_view::npos || deviceId.find("MDL:") == std::string_view::npos)
        return {};
    std::string joined = mfg + mdl;
    char checksum[5];
    std::snprintf(checksum, sizeof checksum, "%04X", unsigned(vornppa::PnpIdChecksum(joined)));
    joined.resize(std::min(joined.size(), kJoinedCut));
    for (char& c : joined) {
        if (c == ' ')
            c = '_';
    }
    return "LPTENUM\\" + joined + checksum;
}

const char* PnpOutcomeText(int result, bool miniDriverReplaced) {
    for (const Outcome& o : kOutcomes) {
        if (o.result == result)
            return miniDriverReplaced ? o.miniReplaced : o.plain;
    }
    return nullptr;
}

int PnpOutcomeOf(std::string_view text) {
    for (const Outcome& o : kOutcomes) {
        if (text == o.plain || text == o.miniReplaced)
            return o.result;
    }
    return kPnpNoDevice;
}

DriverPrinterList SnapshotDriverPrinters(std::string_view driver) {
    DriverPrinterList list;
    const auto printers = Printers<PRINTER_INFO_2A>(2);
    for (const PRINTER_INFO_2A& p : printers.All()) {
        if (!p.pDriverName || driver != p.pDriverName || !p.pPrinterName)
            continue;
        const std::string port = ToLower(p.pPortName ? p.pPortName : "");
        DriverPrinter entry{std::string(p.pPrinterName).substr(0, MAX_PATH - 1), kPortOther};
        for (const PortKindRule& rule : kPortKinds) {
            if (port.find(rule.part) != std::string::npos) {
                entry.kind = rule.kind;
                break;
            }
        }
        list.push_back(std::move(entry));
    }
    return list;
}

std::optional<DriverPrinterList> TakeBeforeSnapshot() {
    return std::exchange(g_Before, std::nullopt);
}

std::string Inst2Folder(const char* driver) {
    const auto folder = driver ? InstallerFolder(driver, kFolderInstaller) : std::nullopt;
    return folder ? *folder + "\\Inst2\\" : std::string();
}

} // namespace setwright

using namespace setwright;

int MvsCheckConnectHxPrinterEx(LPCSTR driver, LPCSTR inf, LPCSTR setupIni, LPSTR port, HWND parent, int,
                               int) {
    if (!driver || !inf || !setupIni || !port)
        return kNotConnected;
    const InstallerOsCode os = GetInstallerOsCode();
    if (os != kOsNt4 && os != kOsWin2000 && os != kOsXpOrLater)
        return kNotConnected;
    const std::string inst2 = Inst2Folder(driver);
    if (inst2.empty())
        return kNotConnected;
    switch (os) {
    case kOsNt4:
        return CheckNt4(driver, setupIni, inst2, port);
    case kOsWin2000:
        return CheckThroughPnp(driver, inf, setupIni, inst2, port, parent, PnpTail::Win2000);
    default:
        return CheckXp(driver, inf, setupIni, inst2, port, parent);
    }
}

BOOL MvsCheckConnectHxPrinter(LPCSTR driver, LPCSTR inf, LPCSTR setupIni, LPSTR port) {
    const int result = MvsCheckConnectHxPrinterEx(driver, inf, setupIni, port, 0, 0, 0);
    return result == kConnected || result == kConnectedRestart;
}

namespace {

// The loader from the Inst2 folder; none when the folder cannot be built.
Library PortDriverLoader(LPCSTR driver) {
    const std::string inst2 = Inst2Folder(driver);
    return inst2.empty() ? Library() : Library((inst2 + "qztinst2.dll").c_str());
}

} // namespace

int MvsInitCheckConnectHxPrinter(LPCSTR driver, int, int) {
    const Library loader = PortDriverLoader(driver);
    const auto query = loader.proc<QueryDriverFn>("QueryInfoDriver");
    const auto load = loader.proc<LoadDriverFn>("LoadDriver");
    const auto unload = loader.proc<UnloadDriverFn>("UnloadDriver");
    if (!query || !load || !unload)
        return 1;
    QztDriverStatus status{};
    if (query(&status) && status.state == kDriverRunning) {
        if (unload())
            load(kPortDriverName);
    } else {
        load(kPortDriverName);
    }
    return 1;
}

int MvsInitCheckConnectHxPrinterEx(LPCSTR driver, int a, int b) {
    return MvsInitCheckConnectHxPrinter(driver, a, b);
}

int MvsUnInitCheckConnectHxPrinter(LPCSTR driver, int, int) {
    const Library loader = PortDriverLoader(driver);
    if (const auto unload = loader.proc<UnloadDriverFn>("UnloadDriver"))
        unload();
    return 1;
}

int MvsUnInitCheckConnectHxPrinterEx(LPCSTR driver, int a, int b) {
    return MvsUnInitCheckConnectHxPrinter(driver, a, b);
}
