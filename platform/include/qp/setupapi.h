// The Setup API over the device tree (qp/devtree.h) and the INF view of the profile layer
// (qp/profile.h): device information sets, scripted Plug-and-Play driver updates, the OEM INF
// store in "<Windows>\INF", the INF line functions, directory ids, file queues and the stand-in
// compressed file format of install disks.
//
// Handles are the objects themselves (HINF, HDEVINFO, HSPFILEQ point at what they own), so a
// closed handle must not be used again, as on Windows. Sizes follow the needed-size protocol:
// a short or null buffer gives ERROR_INSUFFICIENT_BUFFER with the size needed (terminator
// included) in *required.
//
// Scripted driver updates come from the machine's devices/pnp.ini, beside its arrivals:
//
//   [Drivers]
//   <hardware id> = <result>[,reboot][,<service>]
//
// <result> is 0 for success or the error to fail with (decimal or 0x hex). A hardware id with
// no line succeeds when a device carries it and gives ERROR_NO_SUCH_DEVINST otherwise.
#pragma once

#include "qp/com.h"
#include "qp/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace qp {

// ---- Errors of the Setup API ----------------------------------------------------------------
inline constexpr DWORD ERROR_EXPECTED_SECTION_NAME = 0xE0000000u;
inline constexpr DWORD ERROR_WRONG_INF_STYLE = 0xE0000100u;
inline constexpr DWORD ERROR_SECTION_NOT_FOUND = 0xE0000101u;
inline constexpr DWORD ERROR_LINE_NOT_FOUND = 0xE0000102u;
inline constexpr DWORD ERROR_NO_ASSOCIATED_CLASS = 0xE0000200u;
inline constexpr DWORD ERROR_CLASS_MISMATCH = 0xE0000201u;
inline constexpr DWORD ERROR_INVALID_CLASS = 0xE0000209u;
inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020Bu;
inline constexpr DWORD ERROR_INF_IN_USE_BY_DEVICES = 0xE000023Du;
inline constexpr DWORD TRUST_E_NOSIGNATURE_SUBJECT = 0x800B0003u; // an unsigned driver refused

// ---- Device information sets ----------------------------------------------------------------
using HDEVINFO = struct DeviceInfoSet*;
inline const HDEVINFO INVALID_DEVINFO_HANDLE = reinterpret_cast<HDEVINFO>(-1);

struct SP_DEVINFO_DATA {
    DWORD cbSize = sizeof(SP_DEVINFO_DATA);
    GUID ClassGuid;
    DWORD DevInst = 0;
    ULONG_PTR Reserved = 0;
};

inline constexpr DWORD DIGCF_DEFAULT = 0x1;
inline constexpr DWORD DIGCF_PRESENT = 0x2;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x4;
inline constexpr DWORD DIGCF_PROFILE = 0x8;

inline constexpr DWORD SPDRP_DEVICEDESC = 0x00;
inline constexpr DWORD SPDRP_HARDWAREID = 0x01;
inline constexpr DWORD SPDRP_COMPATIBLEIDS = 0x02;
inline constexpr DWORD SPDRP_SERVICE = 0x04;
inline constexpr DWORD SPDRP_CLASS = 0x07;
inline constexpr DWORD SPDRP_CLASSGUID = 0x08;
inline constexpr DWORD SPDRP_DRIVER = 0x09;
inline constexpr DWORD SPDRP_MFG = 0x0B;
inline constexpr DWORD SPDRP_LOCATION_INFORMATION = 0x0D;

using DI_FUNCTION = UINT;
inline constexpr DI_FUNCTION DIF_REMOVE = 0x05;

// The class GUIDs by name ("Printer", "Ports", "USB", ...): the number known in *required.
QP_API BOOL SetupDiClassGuidsFromNameA(LPCSTR className, GUID* guids, DWORD size, DWORD* required);
// Devices of a class (null with DIGCF_ALLCLASSES: every class), present only with DIGCF_PRESENT;
// `enumerator` (optional) keeps the instance ids that start with it. In instance-id order.
QP_API HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
QP_API BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
// ERROR_INVALID_USER_BUFFER when cbSize is not the structure's size, ERROR_NO_MORE_ITEMS past the end.
QP_API BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);
// REG_MULTI_SZ for the id lists, REG_SZ for the rest. A property the device does not have gives
// ERROR_INVALID_DATA.
QP_API BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property,
                                              DWORD* type, BYTE* buffer, DWORD size, DWORD* required);
// DIF_REMOVE removes the devnode, its children, their instance keys and driver keys.
QP_API BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* data);

// ---- Plug-and-Play driver update ------------------------------------------------------------
inline constexpr DWORD INSTALLFLAG_FORCE = 0x1;
inline constexpr DWORD INSTALLFLAG_READONLY = 0x2;
inline constexpr DWORD INSTALLFLAG_NONINTERACTIVE = 0x4;

// Installs the INF's driver on every device with the hardware (or compatible) id, following the
// script. On success each device gets the INF's class, a driver key naming the INF, and the
// scripted service; on Windows 2000 and later a printer-class INF then has the printer class
// installer make each device's printer on the device's port (its driver installed from the INF
// when missing) and run the INF's vendor setup for it. A printer that cannot be made fails the
// update and takes the printers of that update with it.
QP_API BOOL UpdateDriverForPlugAndPlayDevicesA(HWND parent, LPCSTR hardwareId, LPCSTR infPath, DWORD flags,
                                               BOOL* rebootRequired);

// ---- The OEM INF store ----------------------------------------------------------------------
inline constexpr DWORD SPOST_NONE = 0;
inline constexpr DWORD SPOST_PATH = 1;
inline constexpr DWORD SPOST_URL = 2;

inline constexpr DWORD SP_COPY_DELETESOURCE = 0x1;
inline constexpr DWORD SP_COPY_REPLACEONLY = 0x2;
inline constexpr DWORD SP_COPY_NEWER = 0x4;
inline constexpr DWORD SP_COPY_NOOVERWRITE = 0x8;
inline constexpr DWORD SP_COPY_NODECOMP = 0x10;
inline constexpr DWORD SP_COPY_NOSKIP = 0x400;
inline constexpr DWORD SP_COPY_FORCE_NEWER = 0x2000;

inline constexpr DWORD SUOI_FORCEDELETE = 0x1;

// Copies the INF to "<Windows>\INF\OEM<n>.INF" (first free n) with its ".PNF" beside it. An INF
// of the same bytes already there gives that name (ERROR_FILE_EXISTS with SP_COPY_NOOVERWRITE).
// *component points at the file name inside `destination`.
QP_API BOOL SetupCopyOEMInfA(LPCSTR source, LPCSTR mediaLocation, DWORD mediaType, DWORD copyStyle,
                             LPSTR destination, DWORD size, DWORD* required, LPSTR* component);
// Only "OEM<n>.INF" names of the store; a device's INF needs SUOI_FORCEDELETE. The system
// module offers it from Windows XP on.
QP_API BOOL SetupUninstallOEMInfA(LPCSTR infFileName, DWORD flags, LPVOID reserved);

// ---- INF files and their lines --------------------------------------------------------------
using HINF = struct InfHandle*;
inline const HINF INVALID_INF_HANDLE = reinterpret_cast<HINF>(-1);

struct INFCONTEXT {
    HINF Inf = nullptr;
    HINF CurrentInf = nullptr;
    UINT Section = 0;
    UINT Line = 0;
};

inline constexpr DWORD INF_STYLE_NONE = 0x0;
inline constexpr DWORD INF_STYLE_OLDNT = 0x1;
inline constexpr DWORD INF_STYLE_WIN4 = 0x2;

// Directory ids: the standard ones, and those a printer installer sets.
inline constexpr DWORD DIRID_WINDOWS = 10;
inline constexpr DWORD DIRID_SYSTEM = 11;
inline constexpr DWORD DIRID_DRIVERS = 12;
inline constexpr DWORD DIRID_INF = 17;
inline constexpr DWORD DIRID_PRINTER_DRIVER = 66000;
inline constexpr DWORD DIRID_PRINT_PROCESSOR = 66001;
inline constexpr DWORD DIRID_PRINTER_SYSTEM = 66002;
inline constexpr DWORD DIRID_PRINTER_COLOR = 66003;

// A bare name is looked up in "<Windows>\INF". INF_STYLE_WIN4 needs a [Version] Signature;
// `className` (optional) must equal the [Version] Class. *errorLine is 0 (the reader is lenient).
QP_API HINF SetupOpenInfFileA(LPCSTR fileName, LPCSTR className, DWORD style, UINT* errorLine);
QP_API void SetupCloseInfFile(HINF inf);
// A null key gives the section's first line. ERROR_LINE_NOT_FOUND when there is none.
QP_API BOOL SetupFindFirstLineA(HINF inf, LPCSTR section, LPCSTR key, INFCONTEXT* context);
QP_API BOOL SetupFindNextLine(const INFCONTEXT* in, INFCONTEXT* out);
QP_API BOOL SetupFindNextMatchLineA(const INFCONTEXT* in, LPCSTR key, INFCONTEXT* out);
// The fields after "=" joined with ","; with a null context, the line found by section and key.
QP_API BOOL SetupGetLineTextA(const INFCONTEXT* context, HINF inf, LPCSTR section, LPCSTR key, LPSTR buffer,
                              DWORD size, DWORD* required);
// Field 0 is the key; ERROR_INVALID_PARAMETER past the last field.
QP_API BOOL SetupGetStringFieldA(const INFCONTEXT* context, DWORD index, LPSTR buffer, DWORD size,
                                 DWORD* required);
QP_API DWORD SetupGetFieldCount(const INFCONTEXT* context);
// A null or empty path forgets a user id (50000 and up, and the printer ids).
QP_API BOOL SetupSetDirectoryIdA(HINF inf, DWORD id, LPCSTR path);
// The destination folder of a copy section ([DestinationDirs], else its DefaultDestDir): of the
// context's section when a context is given.
QP_API BOOL SetupGetTargetPathA(HINF inf, const INFCONTEXT* context, LPCSTR section, LPSTR buffer, DWORD size,
                                DWORD* required);

// ---- File queues ----------------------------------------------------------------------------
using HSPFILEQ = struct FileQueue*;
inline const HSPFILEQ INVALID_FILEQ_HANDLE = reinterpret_cast<HSPFILEQ>(-1);

inline constexpr UINT SPFILENOTIFY_STARTQUEUE = 0x1;
inline constexpr UINT SPFILENOTIFY_ENDQUEUE = 0x2;
inline constexpr UINT SPFILENOTIFY_STARTCOPY = 0xB;
inline constexpr UINT SPFILENOTIFY_ENDCOPY = 0xC;
inline constexpr UINT SPFILENOTIFY_COPYERROR = 0xD;
inline constexpr UINT SPFILENOTIFY_FILEOPDELAYED = 0x19;

inline constexpr UINT FILEOP_ABORT = 0;
inline constexpr UINT FILEOP_DOIT = 1;
inline constexpr UINT FILEOP_SKIP = 2;

struct FILEPATHS_A {
    LPCSTR Target = nullptr;
    LPCSTR Source = nullptr;
    UINT Win32Error = 0;
    DWORD Flags = 0;
};

using PSP_FILE_CALLBACK_A = UINT (*)(LPVOID context, UINT notification, UINT_PTR param1, UINT_PTR param2);

QP_API HSPFILEQ SetupOpenFileQueue();
QP_API BOOL SetupCloseFileQueue(HSPFILEQ queue);
// Queues the files of the section's CopyFiles entries (copy sections, or "@file") from
// `sourceRoot`; a source missing plainly is taken compressed (its last letter "_").
// SP_COPY_NEWER leaves a target that is not older than its source (by file version when both
// carry one, else by write time).
QP_API BOOL SetupInstallFilesFromInfSectionA(HINF inf, HINF layout, HSPFILEQ queue, LPCSTR section,
                                             LPCSTR sourceRoot, UINT copyStyle);
// Copies what the queue holds. A target in use is copied beside it and moved into place at the
// next restart (SPFILENOTIFY_FILEOPDELAYED). A failed copy asks the callback, whose
// FILEOP_ABORT ends the commit with FALSE and that error.
QP_API BOOL SetupCommitFileQueueA(HWND owner, HSPFILEQ queue, PSP_FILE_CALLBACK_A callback, LPVOID context);
// The default callback shows no progress here: it records what it was told, and aborts on errors.
QP_API LPVOID SetupInitDefaultQueueCallbackEx(HWND owner, HWND alternateProgress, UINT progressMessage,
                                              DWORD reserved1, LPVOID reserved2);
QP_API LPVOID SetupInitDefaultQueueCallback(HWND owner);
QP_API void SetupTermDefaultQueueCallback(LPVOID context);
QP_API UINT SetupDefaultQueueCallbackA(LPVOID context, UINT notification, UINT_PTR param1, UINT_PTR param2);
// What a default callback context was told, one "<notification> <target>" per event.
QP_API std::vector<std::string> DefaultQueueCallbackRecord(LPVOID context);

// ---- Compressed install files ---------------------------------------------------------------
// The stand-in format of install disks: "QPCMP1", a method byte (0 stored, 1 PackBits), the
// original size (32 bits, little-endian), then the bytes.
inline constexpr UINT FILE_COMPRESSION_NONE = 0;
inline constexpr UINT FILE_COMPRESSION_QPCMP1 = 1;

// Expands a compressed source (or copies a plain one) to the target. A source missing plainly
// is taken with its last letter "_". *compressionType (optional) receives the source's type.
// The result is an error code (ERROR_SUCCESS on success).
QP_API DWORD SetupDecompressOrCopyFileA(LPCSTR source, LPCSTR target, UINT* compressionType);
// The compressed form of bytes (PackBits when it is smaller), for packages and tests.
QP_API std::string CompressInstallFile(std::string_view bytes);

} // namespace qp
