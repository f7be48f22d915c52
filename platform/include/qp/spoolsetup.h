// What a printer-driver installer needs of the spooler beyond qp/spoolinst.h: the print
// processor folder and records, and the default printer as the shell's printer folder keeps it
// (WIN.INI [windows] device, on NT also the user's Windows key), changed with a WM_WININICHANGE
// broadcast. The default-printer pair is winspool's ordinals 201 (get) and 202 (set), offered
// by the system module from Windows 2000 on.
#pragma once

#include "qp/types.h"

#include <string>
#include <vector>

namespace qp {

inline constexpr WORD WINSPOOL_ORDINAL_GET_DEFAULT_PRINTER = 201;
inline constexpr WORD WINSPOOL_ORDINAL_SET_DEFAULT_PRINTER = 202;

// "<system>\spool\prtprocs\w32x86" (NT) or the system folder (9x), with the size protocol.
QP_API BOOL GetPrintProcessorDirectoryA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer,
                                        DWORD size, LPDWORD needed);
// The file must be in the print-processor folder; an existing name gives 3005.
QP_API BOOL AddPrintProcessorA(LPSTR server, LPSTR environment, LPSTR pathName, LPSTR printProcessorName);
// 1798 for a name that is not installed; the built-in "WinPrint" stays.
QP_API BOOL DeletePrintProcessorA(LPSTR server, LPSTR environment, LPSTR printProcessorName);
QP_API std::vector<std::string> InstalledPrintProcessors();

// The default printer's name with the size protocol (*size in characters, terminator
// included); ERROR_FILE_NOT_FOUND when there is none.
QP_API BOOL GetDefaultPrinterA(LPSTR buffer, LPDWORD size);
// An installed printer becomes the default ("name,driver,port" in WIN.INI); a null or empty
// name clears it. Every top-level window hears WM_WININICHANGE with "windows".
QP_API BOOL SetDefaultPrinterA(LPCSTR printer);

} // namespace qp
