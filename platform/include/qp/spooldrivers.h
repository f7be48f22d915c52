// Printer drivers beyond qp/spoolinst.h: the level-6 record that an INF-based installer adds
// (the driver's date, 64-bit version, manufacturer, OEM web address, hardware ID and provider),
// adding with copy flags, and deleting a driver's records and files.
//
// A driver is one record per name and version under the environment's Drivers key; its files
// are full paths in the version folder, and several records may name the same file. Deleting
// keeps every file that another record still names; a file that cannot go now because it is
// loaded or open is deleted at the next restart, as the NT spooler leaves it to the restart.
#pragma once

#include "qp/spoolinst.h"
#include "qp/types.h"

namespace qp {

// The level-3 record followed by the fields of level 6, as the spooler lays it out.
struct DRIVER_INFO_6A : DRIVER_INFO_3A {
    LPSTR pszzPreviousNames; // multi-string
    FILETIME ftDriverDate;
    ULONGLONG dwlDriverVersion;
    LPSTR pszMfgName;
    LPSTR pszOEMUrl;
    LPSTR pszHardwareID;
    LPSTR pszProvider;
};
static_assert(sizeof(DRIVER_INFO_6A) ==
              sizeof(DRIVER_INFO_3A) + 5 * sizeof(LPSTR) + sizeof(FILETIME) + sizeof(ULONGLONG));

// AddPrinterDriverEx: copy every file over its installed copy, or only those whose source was
// written later than the installed copy (a missing copy is always written).
inline constexpr DWORD APD_COPY_ALL_FILES = 0x4;
inline constexpr DWORD APD_COPY_NEW_FILES = 0x8;

// DeletePrinterDriverEx: delete the files no other driver record names; only the version given
// (else every version of the name); every file, refused (3001) when another record names one.
inline constexpr DWORD DPD_DELETE_UNUSED_FILES = 0x1;
inline constexpr DWORD DPD_DELETE_SPECIFIC_VERSION = 0x2;
inline constexpr DWORD DPD_DELETE_ALL_FILES = 0x4;

// Levels 2, 3 and 6 on the local server, as AddPrinterDriverA (which copies every file) with one
// of the two copy flags (other bits give 87). Level 6 needs Windows 2000 or later (else 124).
QP_API BOOL AddPrinterDriverExA(LPSTR server, DWORD level, LPBYTE info, DWORD fileCopyFlags);

// Every version of the name goes from the records; its files stay. 1797 for a name that is not
// installed, 3001 while a printer uses the driver.
QP_API BOOL DeletePrinterDriverA(LPSTR server, LPSTR environment, LPSTR driverName);
// As DeletePrinterDriverA, with the DPD_* flags above (others give 87). A printer uses the
// highest installed version of its driver: deleting that version, or all of them, gives 3001
// while the printer is there; a specific version that is not installed gives 1797.
QP_API BOOL DeletePrinterDriverExA(LPSTR server, LPSTR environment, LPSTR driverName, DWORD deleteFlags,
                                   DWORD versionFlag);

} // namespace qp
