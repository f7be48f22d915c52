// The exports of Setwright as its callers (the maker's setup program, the dialogs) see them, and
// the installer's own shared pieces.
#pragma once

#include "qp/spoolinst.h"
#include "qp/types.h"

#include <cstdint>
#include <string>
#include <string_view>

#define SETWRIGHT_EXPORT extern "C" __attribute__((visibility("default")))

namespace setwright {

// Which Windows the installer runs on.
enum InstallerOsCode : int {
    kOsNt4 = 100,
    kOsWin2000 = 101,
    kOsXpOrLater = 102,
    kOs9x = 103,
    kOsOther = 200,
};
InstallerOsCode GetInstallerOsCode();

// The installer values the setup program and the dialogs hand to each other.
enum InstValueSlot : int {
    kSlotDriverName = 103,
    kSlotPort = 104,
    kSlotInfPath = 105,
    kSlotSetupIni = 106,
};
// The slot's size in bytes, terminator included; 0 for an id that is not a slot.
std::size_t SlotSize(int id);
// False (the slot unchanged) for an id that is not a slot or a text that does not fit.
bool SetSlot(int id, std::string_view text);
std::string Slot(int id);
bool SetupMode();

// A version text as a number: the digits with every "." removed (1.23.4.5 gives 12345).
long VersionNumber(std::string_view text);
// "\StringFileInfo\<first translation>\ProductVersion" of a file; empty when it has none.
std::string ProductVersion(const std::string& path);
// 1 the source's product version (read as a decimal number) is higher, 0 equal, -1 lower, 2 one
// is unreadable.
int CompareProductVersions(const char* source, const char* target);
// The same for the last-write times.
int CompareWriteTimes(const char* source, const char* target);

} // namespace setwright

SETWRIGHT_EXPORT void DLL_SetInstValue(qp::LPCSTR text, int id);
SETWRIGHT_EXPORT void DLL_GetInstValue(qp::LPSTR buffer, int id);
SETWRIGHT_EXPORT int DLL_SetSetupMode(int flag);
SETWRIGHT_EXPORT qp::BOOL DLL_IsInstallShield(qp::LPCSTR title);
SETWRIGHT_EXPORT qp::BOOL DLL_IsAppRunning(qp::LPCSTR setupIni);
SETWRIGHT_EXPORT void DLL_SetTaskbarWindow(qp::HWND window);
SETWRIGHT_EXPORT int GetDevIDFromIni(qp::LPCSTR driver, qp::LPSTR buffer, int size, qp::LPCSTR setupIni);
SETWRIGHT_EXPORT qp::BOOL IsMiniDriverSupport(qp::LPCSTR driver, int unused, qp::LPCSTR setupIni, int kind,
                                              qp::LPSTR buffer);
SETWRIGHT_EXPORT int DLL_IsPreinstalled(qp::LPCSTR driver, qp::DWORD* version, qp::DWORD* minimumInstaller,
                                        qp::LPSTR sourcePath, qp::DWORD sourcePathSize);
SETWRIGHT_EXPORT void DLL_DelPreinstInfo(qp::LPCSTR driver);
SETWRIGHT_EXPORT int DLL_GetMyInstVesion();
SETWRIGHT_EXPORT int DLL_GetDriverVersionFromInf(qp::LPCSTR infPath);
SETWRIGHT_EXPORT int DLL_GetDriverVersionFromUI(qp::LPCSTR driver, qp::DWORD minimumVersion,
                                                qp::DWORD* versionFound);
SETWRIGHT_EXPORT int IsProductVersion40(qp::LPCSTR path);
SETWRIGHT_EXPORT int IsV40(const qp::DRIVER_INFO_3A* driver);
SETWRIGHT_EXPORT int VersoinCheckV40(qp::LPSTR names, qp::LPCSTR setupIni);

// INF reading and driver file lists.
SETWRIGHT_EXPORT int Is_Valid_InfFile(qp::LPCSTR inf);
SETWRIGHT_EXPORT int DLL_GetProvider(qp::LPCSTR inf, qp::LPSTR buffer);
SETWRIGHT_EXPORT int DLL_GetCatFile(qp::LPSTR buffer, qp::LPCSTR inf);
SETWRIGHT_EXPORT qp::BOOL DLL_IsValidCatFile(qp::LPCSTR inf);
SETWRIGHT_EXPORT int GetAllCopyDllFiles(qp::LPCSTR section, qp::LPCSTR key, qp::LPSTR buffer, int size,
                                        qp::LPCSTR inf, int skip, int* colour);
SETWRIGHT_EXPORT int GetAllCopyLMFiles(qp::LPCSTR section, qp::LPCSTR key, qp::LPSTR buffer, int unused,
                                       qp::LPCSTR inf, int unused2);
SETWRIGHT_EXPORT int DLL_GetCopyDllFiles(int disk, qp::LPCSTR modelsSection, qp::LPCSTR model,
                                         qp::LPSTR buffer, int size, qp::LPCSTR inf, int* colour);
SETWRIGHT_EXPORT int DLL_GetCopyLMFiles(int disk, qp::LPCSTR modelsSection, qp::LPCSTR model,
                                        qp::LPSTR buffer, int size, qp::LPCSTR inf);
SETWRIGHT_EXPORT int DLL_GetCopyColorProfiles(qp::LPSTR buffer, int unused, qp::LPCSTR inf);
SETWRIGHT_EXPORT int DLL_GetFDAllName(int disk, qp::LPSTR buffer, int size, int unused, qp::LPCSTR inf);
SETWRIGHT_EXPORT int DLL_GetDisksNames(int disk, qp::LPSTR buffer, int unused, qp::LPCSTR inf);
SETWRIGHT_EXPORT int DLL_GetCopyFileNameFromInf(qp::LPCSTR inf, qp::LPSTR buffer);
SETWRIGHT_EXPORT int DLL_Get1394DeviceID(qp::LPCSTR inf, qp::LPSTR first, qp::LPSTR second);
SETWRIGHT_EXPORT int DLL_GetDriverCversionFromIni(qp::LPCSTR ini);
SETWRIGHT_EXPORT int DLL_UpdateInfCacheFile();

// File utilities.
SETWRIGHT_EXPORT std::uint32_t DLL_GetFileSize(qp::LPCSTR folder, qp::LPCSTR file);
SETWRIGHT_EXPORT qp::BOOL DLL_CopyFile(qp::LPCSTR source, qp::LPCSTR target, int mode);
SETWRIGHT_EXPORT qp::BOOL DLL_MoveFile(qp::LPCSTR source, qp::LPCSTR target);
SETWRIGHT_EXPORT qp::BOOL DLL_DrvFileCopy(qp::LPCSTR file, qp::LPCSTR sourceFolder, qp::LPCSTR targetFolder);
SETWRIGHT_EXPORT qp::BOOL DLL_DrvCompressFileCopy(qp::LPCSTR file, qp::LPCSTR sourceFolder,
                                                  qp::LPCSTR targetFolder);
SETWRIGHT_EXPORT int DLL_MSExpandFileCopy(qp::LPCSTR file, qp::LPCSTR sourceFolder, qp::LPCSTR targetFolder);
SETWRIGHT_EXPORT int DLL_IsCopyOk(qp::LPCSTR source, qp::LPCSTR target);
SETWRIGHT_EXPORT int DLL_SetNextDirectory(qp::LPSTR buffer, qp::LPCSTR path, int next);
SETWRIGHT_EXPORT int DLL_Update1394Driver(qp::LPCSTR inf, qp::LPCSTR sourceFolder);
SETWRIGHT_EXPORT int FileOpenCheck(qp::LPCSTR path);
SETWRIGHT_EXPORT int DLL_FileOpenCheck(qp::LPCSTR path);
SETWRIGHT_EXPORT int EnumFile(qp::LPCSTR pattern, qp::LPSTR buffer, int* first);
SETWRIGHT_EXPORT void RemoveDoubleQuotation(int unused, qp::LPCSTR in, qp::LPSTR out);
SETWRIGHT_EXPORT int DLL_GetTempDirPath(qp::LPSTR buffer);
SETWRIGHT_EXPORT int DLL_CreateTempFile(qp::LPSTR buffer, qp::LPCSTR folder);
SETWRIGHT_EXPORT qp::LPSTR DLL_GetNameOnly(qp::LPSTR buffer, qp::LPCSTR path);
SETWRIGHT_EXPORT int DLL_MakeSubDirectory(qp::LPCSTR path);
SETWRIGHT_EXPORT int DLL_RemoveLastSpaceFromPath(qp::LPSTR text);
SETWRIGHT_EXPORT int IsEnoughDiskSpace(qp::DWORD thousands);
SETWRIGHT_EXPORT void DLL_Sleep(qp::DWORD milliseconds);

// ---- Spooler operations and installer folders ---------------------------------------------
SETWRIGHT_EXPORT int InstFindPrinter(qp::LPCSTR printer);
SETWRIGHT_EXPORT int InstAddPrinter(qp::HWND owner, qp::LPCSTR printer, qp::LPCSTR port, qp::LPCSTR driver,
                                    qp::LPCSTR datatype);
SETWRIGHT_EXPORT int InstAddMonitor(qp::LPCSTR monitor, qp::LPCSTR monitorFile);
SETWRIGHT_EXPORT qp::BOOL InstAddPrinterDriver(qp::HWND owner, qp::LPCSTR driver, qp::LPCSTR driverFile,
                                               qp::LPCSTR dataFile, qp::LPCSTR configFile,
                                               qp::LPCSTR helpFile, qp::LPCSTR dependentFiles,
                                               qp::LPCSTR monitor, qp::LPCSTR datatype, qp::LPCSTR oemUrl,
                                               qp::LPCSTR manufacturer, qp::LPCSTR provider,
                                               qp::LPCSTR hardwareId, qp::DWORD versionLow,
                                               qp::DWORD versionHigh, const qp::FILETIME* date);
SETWRIGHT_EXPORT int AddHXPrinterInfo(qp::HWND owner, qp::LPCSTR model, qp::LPCSTR inf, qp::LPCSTR setupIni,
                                      qp::LPCSTR deviceIdLibrary, int unused);
SETWRIGHT_EXPORT int DLL_AddPrintProcessor(qp::LPSTR server, qp::LPSTR environment, qp::LPSTR file,
                                           qp::LPSTR processor);
// Both buffers hold MAX_PATH characters.
SETWRIGHT_EXPORT int DLL_GetPrintProcessorInfo(qp::LPSTR file, qp::LPCSTR model, qp::LPSTR processor,
                                               qp::LPCSTR inf);
SETWRIGHT_EXPORT int DLL_IsInstalled(qp::LPCSTR driver);
SETWRIGHT_EXPORT qp::BOOL InstGetPrinterDriverDirectory(qp::LPSTR buffer, qp::DWORD size, qp::LPDWORD needed);
SETWRIGHT_EXPORT qp::BOOL InzUsedPortSelect();
SETWRIGHT_EXPORT qp::BOOL NextUsedPortSelect(qp::LPSTR port, qp::LPSTR description, qp::WORD size);
SETWRIGHT_EXPORT void EndUsedPortSelect();
SETWRIGHT_EXPORT int GetDriverFilesDirectory(qp::LPCSTR printer, qp::LPSTR buffer, qp::DWORD size, int kind);
SETWRIGHT_EXPORT void DeleteDriverFilesDirectory(qp::LPCSTR printer);

// ---- Removal and uninstall ------------------------------------------------------------------
SETWRIGHT_EXPORT int UninstallProcess(qp::HWND owner, qp::HINSTANCE texts, qp::LPCSTR driver);
SETWRIGHT_EXPORT int DLL_DeletePrinterAndDriver(qp::LPCSTR driver, qp::LPCSTR setwright5,
                                                qp::LPCSTR setwright4, qp::LPCSTR setupIni, qp::HWND owner,
                                                qp::HINSTANCE texts);
SETWRIGHT_EXPORT int UninstUnInitialize(int, int, int);
SETWRIGHT_EXPORT qp::BOOL InstDelPrinter(const qp::PRINTER_INFO_2A* printer);
SETWRIGHT_EXPORT int InstDelAllPrinter(qp::LPCSTR driver, qp::LPCSTR defaultPrinter, qp::LPCSTR defaultPort);
SETWRIGHT_EXPORT qp::BOOL InstDelPrinterDriver(qp::LPCSTR driver, qp::DWORD version);
SETWRIGHT_EXPORT int InstDelMonitor(qp::LPCSTR monitor);
SETWRIGHT_EXPORT int InstDelProcessor(qp::LPCSTR ini);
// Both lists are multi-strings of file names.
SETWRIGHT_EXPORT int InstDelCopyFiles(qp::LPCSTR files, qp::LPCSTR commonFiles);
// TRUE when deleted or scheduled for deletion at the next restart; else FALSE with the reason
// as the last error.
SETWRIGHT_EXPORT qp::BOOL DelDriverFile(qp::LPCSTR path);
SETWRIGHT_EXPORT qp::BOOL DelFolder(qp::LPCSTR path);
SETWRIGHT_EXPORT int RemoveDirAll(qp::LPCSTR path);
// The first name of the multi-string that is in use (a pointer into it), or null.
SETWRIGHT_EXPORT qp::LPCSTR ChkHXPrnDriverFile(qp::LPCSTR files);
SETWRIGHT_EXPORT qp::LPCSTR ChkHXPrnDriverFile4(qp::LPCSTR files);
SETWRIGHT_EXPORT int ChkLeftData_Spool(qp::LPCSTR pattern, int anyJob);
SETWRIGHT_EXPORT int DLL_CheckInst(qp::LPCSTR driver, int unused);
SETWRIGHT_EXPORT int DLL_AskSharedFile(qp::LPCSTR file);
