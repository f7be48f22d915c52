// QZTUI: the driver's user-interface library (its configuration file), as far as the installer
// calls it: the printer events, and the maker's two events that hand it the language chosen in
// the setup and tell it that the driver goes.
#include "qp/types.h"

using namespace qp;

#define QZTUI_EXPORT extern "C" __attribute__((visibility("default")))

QZTUI_EXPORT BOOL DrvPrinterEvent(LPCWSTR, int, DWORD, LPARAM) {
    return TRUE;
}
QZTUI_EXPORT BOOL MervanPrinterEvent(HANDLE, int, DWORD*) {
    return TRUE;
}
QZTUI_EXPORT BOOL MervanDriverEvent(LPCWSTR, int, DWORD) {
    return TRUE;
}
