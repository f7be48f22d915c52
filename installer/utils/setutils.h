// The exports of the installer's version-specific utility libraries as their callers (Setwright,
// the maker's setup program, the printer class installer) bind them by name: Setwright5 for
// Windows 2000 and XP, Setwright4 for Windows NT 4, and Defprint, the vendor-setup entry the
// driver INF names. All texts are ANSI; no library keeps anything between calls.
#pragma once

#include "qp/types.h"

#define SETUTILS_EXPORT extern "C" __attribute__((visibility("default")))

namespace setutils {

// What DLL_UpdateDriverForPnpEx reports.
enum PnpUpdateResult : int {
    kPnpNoDevice = 0,
    kPnpLptenum = 1,
    kPnpUsbprint = 2,
    kPnpBareId = 3,
    kPnpFailed = 4,
    kPnpCancelled = 5,
};

// The hardware-ID kinds of DLL_GetDeviceID.
enum DeviceIdKind : int {
    kIdLptenum = 1,
    kIdUsbprint = 2,
    kIdBare = 3,
};

// DLL_StartPlugAndPlay's flags: re-enumerate the parallel ports, the first USB printer.
inline constexpr int kReenumerateParallel = 1;
inline constexpr int kReenumerateUsb = 2;

} // namespace setutils

// ---- Setwright5 ------------------------------------------------------------------------------
SETUTILS_EXPORT qp::BOOL DLL_GetDefaultPrinter5(qp::LPSTR buffer, qp::DWORD* size);
SETUTILS_EXPORT qp::BOOL DLL_SetDefaultPrinter5(qp::LPCSTR printer);
SETUTILS_EXPORT qp::BOOL DeletePrinterDriver5(qp::LPCSTR driver, qp::DWORD version);
SETUTILS_EXPORT void DelInfFiles(qp::LPCSTR driver);
SETUTILS_EXPORT qp::DWORD DLL_GetICMProfile(qp::LPCSTR ini, qp::LPCSTR section, qp::LPSTR buffer,
                                            qp::DWORD size);
SETUTILS_EXPORT qp::BOOL DLL_GetCopyColorDirectory(qp::LPSTR buffer, qp::DWORD size);
SETUTILS_EXPORT qp::BOOL DLL_InstColorProfile(qp::LPCSTR profile);
SETUTILS_EXPORT qp::BOOL DLL_AssociateColorProfile(qp::LPCSTR profile, qp::LPCSTR printer);
SETUTILS_EXPORT qp::BOOL DLL_CopyOEMINF(qp::LPCSTR inf);
SETUTILS_EXPORT qp::BOOL DLL_CopyOEMINFEx(qp::LPCSTR inf, qp::DWORD copyStyle);
SETUTILS_EXPORT int DLL_UpdateDriverForPnpEx(qp::HWND owner, qp::LPCSTR model, qp::LPCSTR inf,
                                             qp::BOOL* restart);
SETUTILS_EXPORT qp::DWORD DLL_WaitNoPendingInstallEvents(qp::DWORD milliseconds);
SETUTILS_EXPORT int DLL_GetDeviceID(qp::LPCSTR inf, qp::LPCSTR model, qp::LPSTR buffer, int kind);
SETUTILS_EXPORT int DLL_IsPrinterInEnumTree(qp::LPCSTR model, qp::LPCSTR inf, qp::LPSTR location);
SETUTILS_EXPORT int DLL_DeletePrinterInEnumTree(qp::LPCSTR model, qp::LPCSTR inf);
SETUTILS_EXPORT int DLL_StartPlugAndPlay(int unused1, int unused2, int flags);
SETUTILS_EXPORT int DLL_DeleteUnknown1394Registry(qp::LPCSTR hardwareId);
SETUTILS_EXPORT int DLL_CopyInfCopyNT5(qp::LPCSTR inf, qp::LPCSTR section, qp::LPCSTR sourceRoot);

// ---- Setwright4 ------------------------------------------------------------------------------
SETUTILS_EXPORT qp::BOOL DLL_SetDefaultPrinter4(qp::LPCSTR printer, qp::LPCSTR driverText, qp::LPCSTR port);
SETUTILS_EXPORT qp::BOOL DeletePrinterDriver4(qp::LPCSTR driver);
SETUTILS_EXPORT int DLL_CopyInfCopyNT4(qp::LPCSTR inf, qp::LPCSTR section, qp::LPCSTR sourceRoot);

// ---- Defprint --------------------------------------------------------------------------------
// The vendor-setup entry point's form: window, instance, printer name, show state.
SETUTILS_EXPORT qp::BOOL SetDefaultPrinter(qp::HWND window, qp::HINSTANCE instance, qp::LPCSTR printer,
                                           int show);
