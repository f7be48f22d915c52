// Stand-in for the printer maker's port-driver loader: it starts and stops the maker's kernel
// parallel-port driver. The driver's service key holds its state, so the installer's restart
// of the driver (query, unload, load) can be followed from outside.
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/types.h"

#define QZT_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qp;

namespace {

constexpr const char* kService = "SYSTEM\\CurrentControlSet\\Services\\Qztpar21";
constexpr DWORD kKernelDriver = 1;
constexpr DWORD kStopped = 1;
constexpr DWORD kRunning = 4;

// The loader's status record: only its first two words are the loader's to fill.
struct DriverStatus {
    DWORD type;
    DWORD state;
    DWORD rest[5];
};

} // namespace

// Nonzero when the driver is known (it was loaded once) and the record was filled.
QZT_EXPORT BOOL QueryInfoDriver(DriverStatus* status) {
    const DWORD state = RegReadDword(HKEY_LOCAL_MACHINE, kService, "State", 0);
    if (!status || state == 0)
        return FALSE;
    status->type = kKernelDriver;
    status->state = state;
    return TRUE;
}

QZT_EXPORT BOOL LoadDriver(LPCWSTR displayName) {
    if (!displayName)
        return FALSE;
    RegWriteString(HKEY_LOCAL_MACHINE, kService, "DisplayName", Utf16ToAnsi(displayName));
    RegWriteDword(HKEY_LOCAL_MACHINE, kService, "Loads",
                  RegReadDword(HKEY_LOCAL_MACHINE, kService, "Loads", 0) + 1);
    return RegWriteDword(HKEY_LOCAL_MACHINE, kService, "State", kRunning) == 0;
}

QZT_EXPORT BOOL UnloadDriver() {
    if (RegReadDword(HKEY_LOCAL_MACHINE, kService, "State", 0) != kRunning)
        return FALSE;
    RegWriteDword(HKEY_LOCAL_MACHINE, kService, "Unloads",
                  RegReadDword(HKEY_LOCAL_MACHINE, kService, "Unloads", 0) + 1);
    return RegWriteDword(HKEY_LOCAL_MACHINE, kService, "State", kStopped) == 0;
}
