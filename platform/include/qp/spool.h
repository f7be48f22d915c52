// The spooler core, the part that printer drivers' companions read: printer handles, printer
// information level 2, printer data and driver information level 1. Printers live in the
// registry layout of the NT family, HKLM\System\CurrentControlSet\Control\Print\Printers\<name>
// with the subkey PrinterDriverData; a connection "\\server\printer" reads the same layout in
// that server's remote hive. Calls return BOOL (or the DWORD code for printer data) and set the
// thread's last error; records are native structures whose strings are packed from the end of
// the caller's buffer, with the size probe of every level call (FALSE, 122 and *needed).
#pragma once

#include "qp/error.h"
#include "qp/types.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qp {

inline constexpr DWORD PRINTER_ACCESS_ADMINISTER = 0x4;
inline constexpr DWORD PRINTER_ACCESS_USE = 0x8;
inline constexpr DWORD PRINTER_ALL_ACCESS = 0xF000C;

// The registry key that holds every printer of a machine.
inline constexpr const char* SPOOL_PRINTERS_KEY = "System\\CurrentControlSet\\Control\\Print\\Printers";

// A printer's device mode: the public part at the offsets of the NT 5 record, then the driver's
// private area of dmDriverExtra bytes at dmSize (private byte n is the byte at dmSize + n).
struct DEVMODEA {
    BYTE dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    short dmOrientation;
    short dmPaperSize;
    short dmPaperLength; // tenths of a millimetre
    short dmPaperWidth;
    short dmScale;
    short dmCopies;
    short dmDefaultSource;
    short dmPrintQuality;
    short dmColor;
    short dmDuplex;
    short dmYResolution;
    short dmTTOption;
    short dmCollate;
    BYTE dmFormName[32];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
static_assert(sizeof(DEVMODEA) == 156);
static_assert(offsetof(DEVMODEA, dmSize) == 36 && offsetof(DEVMODEA, dmFields) == 40);
static_assert(offsetof(DEVMODEA, dmPaperSize) == 46 && offsetof(DEVMODEA, dmPrintQuality) == 58);
static_assert(offsetof(DEVMODEA, dmFormName) == 70 && offsetof(DEVMODEA, dmICMMethod) == 124);
static_assert(offsetof(DEVMODEA, dmMediaType) == 132);

inline constexpr WORD DM_SPECVERSION = 0x0401;
// dmFields bits.
inline constexpr DWORD DM_ORIENTATION = 0x1;
inline constexpr DWORD DM_PAPERSIZE = 0x2;
inline constexpr DWORD DM_PAPERLENGTH = 0x4;
inline constexpr DWORD DM_PAPERWIDTH = 0x8;
inline constexpr DWORD DM_COPIES = 0x100;
inline constexpr DWORD DM_PRINTQUALITY = 0x400;
inline constexpr DWORD DM_COLOR = 0x800;
inline constexpr DWORD DM_YRESOLUTION = 0x2000;
inline constexpr DWORD DM_FORMNAME = 0x10000;
inline constexpr DWORD DM_ICMMETHOD = 0x800000;
inline constexpr DWORD DM_MEDIATYPE = 0x2000000;
inline constexpr short DMORIENT_PORTRAIT = 1;
inline constexpr short DMCOLOR_MONOCHROME = 1;
inline constexpr short DMCOLOR_COLOR = 2;
inline constexpr short DMPAPER_LETTER = 1;
inline constexpr short DMPAPER_A4 = 9;
inline constexpr short DMPAPER_USER = 256;

struct PRINTER_DEFAULTSA {
    LPSTR pDatatype;
    DEVMODEA* pDevMode;
    DWORD DesiredAccess;
};
struct PRINTER_DEFAULTSW {
    LPWSTR pDatatype;
    void* pDevMode;
    DWORD DesiredAccess;
};

struct PRINTER_INFO_2A {
    LPSTR pServerName; // null for a local printer, "\\server" for a connection
    LPSTR pPrinterName;
    LPSTR pShareName;
    LPSTR pPortName;
    LPSTR pDriverName;
    LPSTR pComment;
    LPSTR pLocation;
    DEVMODEA* pDevMode; // copy of the "Default DevMode" value, or null
    LPSTR pSepFile;
    LPSTR pPrintProcessor;
    LPSTR pDatatype;
    LPSTR pParameters;
    void* pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};
struct PRINTER_INFO_2W {
    LPWSTR pServerName;
    LPWSTR pPrinterName;
    LPWSTR pShareName;
    LPWSTR pPortName;
    LPWSTR pDriverName;
    LPWSTR pComment;
    LPWSTR pLocation;
    void* pDevMode;
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    void* pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};

struct DRIVER_INFO_1A {
    LPSTR pName;
};
struct DRIVER_INFO_1W {
    LPWSTR pName;
};

// A local printer's name, "\\server\printer" (a connection), or a null name for the local
// server. An unknown printer gives 1801. The access asked for in the defaults is granted only
// when the machine's user may have it: administer access needs the user's administrator flag
// (else 5); no defaults mean use access.
QP_API BOOL OpenPrinterA(LPCSTR name, HANDLE* printer, const PRINTER_DEFAULTSA* defaults);
QP_API BOOL OpenPrinterW(LPCWSTR name, HANDLE* printer, const PRINTER_DEFAULTSW* defaults);
QP_API BOOL ClosePrinter(HANDLE printer);

// Levels 2 and 5 here (other levels give 124).
QP_API BOOL GetPrinterA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
QP_API BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);

// Result: 0, 2 for a missing value, 234 (ERROR_MORE_DATA) with *needed for a null or small
// buffer, 6 for a bad handle. Data are returned exactly as stored.
QP_API DWORD GetPrinterDataA(HANDLE printer, LPCSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                             LPDWORD needed);
QP_API DWORD GetPrinterDataW(HANDLE printer, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                             LPDWORD needed);
QP_API DWORD SetPrinterDataA(HANDLE printer, LPCSTR valueName, DWORD type, const BYTE* data, DWORD size);
QP_API DWORD SetPrinterDataW(HANDLE printer, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD size);

// Level 1: the "Printer Driver" value of the printer; the A form also gives levels 2 and 3 with
// the driver's files (qp/spoolinst.h). The environment is ignored.
QP_API BOOL GetPrinterDriverA(HANDLE printer, LPSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                              LPDWORD needed);
QP_API BOOL GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                              LPDWORD needed);

// ---- Forms and the driver's DEVMODE ----------------------------------------------------------
inline constexpr DWORD FORM_USER = 0;
inline constexpr DWORD FORM_BUILTIN = 1;
inline constexpr DWORD FORM_PRINTER = 2;
struct SIZEL {
    LONG cx;
    LONG cy;
};
struct RECTL {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
struct FORM_INFO_1A {
    DWORD Flags;
    LPSTR pName;
    SIZEL Size; // thousandths of a millimetre
    RECTL ImageableArea;
};

// Level 1 only (else 124): the built-in standard sizes (Letter, Legal, Tabloid, A3, A4, A5,
// B4 (JIS), B5 (JIS), envelopes ...), then the forms of the printer driver's description. The
// size protocol of the level calls; a bad handle gives 6.
QP_API BOOL EnumFormsA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                       LPDWORD returned);

// DocumentProperties modes; IDOK is its success result.
inline constexpr DWORD DM_OUT_BUFFER = 2;
inline constexpr DWORD DM_IN_PROMPT = 4;
inline constexpr DWORD DM_IN_BUFFER = 8;
inline constexpr LONG DOCPROPERTIES_IDOK = 1;

// The printer's DEVMODE as its driver makes it. Mode 0: the size of the whole record (public part
// plus the driver's area). DM_OUT_BUFFER: `out` receives the printer's default DEVMODE (its
// stored one when that has the driver's sizes, else the driver description's), merged with `in`
// under DM_IN_BUFFER: the public fields that in's dmFields names, and the private area when in
// has the driver's dmDriverExtra. Result 1, or a negative value with the last error (6 for a
// bad handle). The window and DM_IN_PROMPT are accepted and never show a dialog.
QP_API LONG DocumentPropertiesA(HWND hwnd, HANDLE printer, LPSTR deviceName, DEVMODEA* out, DEVMODEA* in,
                                DWORD mode);

// ---- Ports ----------------------------------------------------------------------------------
// EnumPorts lists the built-in local-port monitor's ports first (LPT1:-LPT3:, COM1:-COM4:,
// FILE:, then the ports added to it, in the order they were added), then the ports of the
// installed monitors. The server is null, "" or this machine's "\\name"; another "\\server"
// reads the ports added on that server.
inline constexpr const char* LOCAL_PORT_MONITOR = "Local Port";
inline constexpr DWORD PORT_TYPE_WRITE = 0x1;
inline constexpr DWORD PORT_TYPE_READ = 0x2;
inline constexpr DWORD PORT_TYPE_REDIRECTED = 0x4;
inline constexpr DWORD PORT_TYPE_NET_ATTACHED = 0x8;

struct PORT_INFO_1A {
    LPSTR pName;
};
struct PORT_INFO_1W {
    LPWSTR pName;
};
struct PORT_INFO_2A {
    LPSTR pPortName;
    LPSTR pMonitorName;
    LPSTR pDescription;
    DWORD fPortType;
    DWORD Reserved;
};
struct PORT_INFO_2W {
    LPWSTR pPortName;
    LPWSTR pMonitorName;
    LPWSTR pDescription;
    DWORD fPortType;
    DWORD Reserved;
};

// Levels 1 and 2 (others give 124). A null or short buffer gives FALSE, 122, *needed and
// *returned 0.
QP_API BOOL EnumPortsA(LPSTR server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                       LPDWORD returned);
QP_API BOOL EnumPortsW(LPWSTR server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                       LPDWORD returned);

// ---- Printers of the machine ------------------------------------------------------------------
inline constexpr DWORD PRINTER_ENUM_DEFAULT = 0x1;
inline constexpr DWORD PRINTER_ENUM_LOCAL = 0x2;
inline constexpr DWORD PRINTER_ENUM_CONNECTIONS = 0x4;
inline constexpr DWORD PRINTER_ENUM_NAME = 0x8;
// PRINTER_INFO_1 Flags of a printer record.
inline constexpr DWORD PRINTER_ENUM_ICON8 = 0x800000;

inline constexpr DWORD PRINTER_ATTRIBUTE_DIRECT = 0x2;
inline constexpr DWORD PRINTER_ATTRIBUTE_DEFAULT = 0x4;
inline constexpr DWORD PRINTER_ATTRIBUTE_SHARED = 0x8;
inline constexpr DWORD PRINTER_ATTRIBUTE_NETWORK = 0x10;
inline constexpr DWORD PRINTER_ATTRIBUTE_LOCAL = 0x40;
inline constexpr DWORD PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS = 0x100;
inline constexpr DWORD PRINTER_ATTRIBUTE_ENABLE_BIDI = 0x800;

inline constexpr DWORD PRINTER_CONTROL_PAUSE = 1;
inline constexpr DWORD PRINTER_CONTROL_RESUME = 2;
inline constexpr DWORD PRINTER_CONTROL_PURGE = 3;
// PRINTER_INFO_2 Status.
inline constexpr DWORD PRINTER_STATUS_PAUSED = 0x1;

struct PRINTER_INFO_1A {
    DWORD Flags;
    LPSTR pDescription; // "name,driver,location"
    LPSTR pName;
    LPSTR pComment;
};
struct PRINTER_INFO_1W {
    DWORD Flags;
    LPWSTR pDescription;
    LPWSTR pName;
    LPWSTR pComment;
};
struct PRINTER_INFO_4A {
    LPSTR pPrinterName;
    LPSTR pServerName;
    DWORD Attributes;
};
struct PRINTER_INFO_4W {
    LPWSTR pPrinterName;
    LPWSTR pServerName;
    DWORD Attributes;
};
struct PRINTER_INFO_5A {
    LPSTR pPrinterName;
    LPSTR pPortName;
    DWORD Attributes;
    DWORD DeviceNotSelectedTimeout;
    DWORD TransmissionRetryTimeout;
};
struct PRINTER_INFO_5W {
    LPWSTR pPrinterName;
    LPWSTR pPortName;
    DWORD Attributes;
    DWORD DeviceNotSelectedTimeout;
    DWORD TransmissionRetryTimeout;
};

// Flags PRINTER_ENUM_LOCAL (every printer of this machine), PRINTER_ENUM_NAME with a null name,
// "" or this machine's "\\name" (the same) or another "\\server" (that server's printers), or
// PRINTER_ENUM_DEFAULT alone (the default printer of WIN.INI); connections are not listed yet.
// Levels 1, 2, 4 and 5 (others give 124). The records come in the registry order of
// Print\Printers. A null or short buffer gives FALSE, 122, *needed and *returned 0; nothing to
// return gives TRUE.
QP_API BOOL EnumPrintersA(DWORD flags, LPSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                          LPDWORD returned);
QP_API BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                          LPDWORD returned);

// Level 0 with a command: PRINTER_CONTROL_PAUSE, RESUME and PURGE (which removes every job) need
// administer access on the handle (else 5). A paused printer keeps its jobs; the pause shows in
// PRINTER_INFO_2's Status. Level 5 (A only) sets the attributes: PRINTER_ATTRIBUTE_DEFAULT makes
// the printer the default without administer access (it is not stored); a change of any other
// attribute needs administer access. Level 2 (A only) renames the printer to the record's name
// with administer access (1801 an invalid name, 1802 a name taken, 3009 while it has jobs); its
// other fields are not applied. Other levels give 124, an unknown command 1803, a connection 50.
// Fault points "spool.SetPrinter.Pause", ".Resume" and ".Purge" (see qp/machine.h).
QP_API BOOL SetPrinterA(HANDLE printer, DWORD level, LPBYTE info, DWORD command);
QP_API BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD command);

// Level 2 on the local server (null or this machine's name). The checks, in this order: the
// name exists 1802, the driver is unknown 1797, the port is unknown 1796, the print processor is
// unknown 1798 (without regard to case; "WinPrint" is built in). An empty processor or data type
// takes "WinPrint" and "RAW". Returns a handle with every access, or null. Fault point
// "spool.AddPrinter" (after the level check).
QP_API HANDLE AddPrinterA(LPSTR server, DWORD level, LPBYTE info);

// ---- Jobs -------------------------------------------------------------------------------------
inline constexpr DWORD JOB_STATUS_PAUSED = 0x1;
inline constexpr DWORD JOB_STATUS_ERROR = 0x2;
inline constexpr DWORD JOB_STATUS_DELETING = 0x4;
inline constexpr DWORD JOB_STATUS_SPOOLING = 0x8;
inline constexpr DWORD JOB_STATUS_PRINTING = 0x10;
inline constexpr DWORD JOB_STATUS_OFFLINE = 0x20;
inline constexpr DWORD JOB_STATUS_PAPEROUT = 0x40;
inline constexpr DWORD JOB_STATUS_PRINTED = 0x80;
inline constexpr DWORD JOB_STATUS_RESTART = 0x800;
inline constexpr DWORD JOB_STATUS_COMPLETE = 0x1000;

inline constexpr DWORD JOB_CONTROL_PAUSE = 1;
inline constexpr DWORD JOB_CONTROL_RESUME = 2;
inline constexpr DWORD JOB_CONTROL_CANCEL = 3;
inline constexpr DWORD JOB_CONTROL_RESTART = 4;
inline constexpr DWORD JOB_CONTROL_DELETE = 5;

struct JOB_INFO_1A {
    DWORD JobId;
    LPSTR pPrinterName;
    LPSTR pMachineName;
    LPSTR pUserName;
    LPSTR pDocument;
    LPSTR pDatatype;
    LPSTR pStatus;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD TotalPages;
    DWORD PagesPrinted;
    SYSTEMTIME Submitted;
};
struct JOB_INFO_1W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pDatatype;
    LPWSTR pStatus;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD TotalPages;
    DWORD PagesPrinted;
    SYSTEMTIME Submitted;
};
struct JOB_INFO_2A {
    DWORD JobId;
    LPSTR pPrinterName;
    LPSTR pMachineName;
    LPSTR pUserName;
    LPSTR pDocument;
    LPSTR pNotifyName;
    LPSTR pDatatype;
    LPSTR pPrintProcessor;
    LPSTR pParameters;
    LPSTR pDriverName;
    DEVMODEA* pDevMode; // the printer's default, or null
    LPSTR pStatus;
    void* pSecurityDescriptor;
    DWORD Status;
    DWORD Priority;
    DWORD Position; // 1 for the first job of the queue
    DWORD StartTime;
    DWORD UntilTime;
    DWORD TotalPages;
    DWORD Size; // bytes of the spool file; 0 until the job is scheduled or its document ends
    SYSTEMTIME Submitted;
    DWORD Time;
    DWORD PagesPrinted;
};
struct JOB_INFO_2W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pNotifyName;
    LPWSTR pDatatype;
    LPWSTR pPrintProcessor;
    LPWSTR pParameters;
    LPWSTR pDriverName;
    void* pDevMode;
    LPWSTR pStatus;
    void* pSecurityDescriptor;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD TotalPages;
    DWORD Size;
    SYSTEMTIME Submitted;
    DWORD Time;
    DWORD PagesPrinted;
};
struct ADDJOB_INFO_1A {
    LPSTR Path; // "<spool folder>\%05d.SPL", stored after the record
    DWORD JobId;
};
struct ADDJOB_INFO_1W {
    LPWSTR Path;
    DWORD JobId;
};
struct DOC_INFO_1A {
    LPSTR pDocName;
    LPSTR pOutputFile;
    LPSTR pDatatype;
};
struct DOC_INFO_1W {
    LPWSTR pDocName;
    LPWSTR pOutputFile;
    LPWSTR pDatatype;
};

// A new job, spooling (0x8), whose spool file "<spool folder>\%05d.SPL" the caller writes itself:
// the 9x family's folder is C:\WINDOWS\SPOOL\PRINTERS, the NT family's <system>\spool\PRINTERS.
// Level 1 only (else 124); the size probe of the level calls. Job ids are machine-wide.
// Jobs of connections live in the server's spooler: the job calls on one give 50, except raw
// printing below, whose document the server's spooler receives when it ends.
// Fault point "spool.AddJob".
QP_API BOOL AddJobA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
QP_API BOOL AddJobW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
// Ends the spooling of a job made by AddJob: its size becomes its spool file's (0 when the file
// is missing) and the job is complete, status 0 (a paused printer keeps it: pausing is the
// printer's state, not the job's). An unknown id, or a job that is not spooling, gives 87.
// Fault point "spool.ScheduleJob".
QP_API BOOL ScheduleJob(HANDLE printer, DWORD jobId);

// Jobs in queue order, at most `count` from position `first` (0 = the first job); levels 1 and 2
// (else 124). Fault point "spool.EnumJobs".
QP_API BOOL EnumJobsA(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buffer, DWORD size,
                      LPDWORD needed, LPDWORD returned);
QP_API BOOL EnumJobsW(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buffer, DWORD size,
                      LPDWORD needed, LPDWORD returned);

// Level 0, 1 or 2 (else 124). With a command the record is not read: JOB_CONTROL_PAUSE and
// RESUME set and clear the job's paused bit, RESTART sets its restart bit, CANCEL and DELETE
// remove the job and delete its spool file under its original name only, so a file the caller
// renamed stays. Command 0 with a level-1 or level-2 record sets the document name and priority.
// An unknown id or command gives 87. Fault point "spool.SetJob.Cancel" (cancel and delete).
QP_API BOOL SetJobA(HANDLE printer, DWORD jobId, DWORD level, LPBYTE info, DWORD command);
QP_API BOOL SetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE info, DWORD command);

// Raw printing, as an application printing to a queue does: StartDocPrinter makes a spooling job
// (level 1 only, else 124) and returns its id (0 on failure); WritePrinter appends to its spool
// file; EndDocPrinter completes it (status 0, its size the bytes written); AbortPrinter cancels
// it. One document at a time per handle: a second StartDocPrinter gives 87; the page and write
// calls and EndDocPrinter without a document give 3004. Fault point "spool.StartDoc".
QP_API DWORD StartDocPrinterA(HANDLE printer, DWORD level, LPBYTE docInfo);
QP_API DWORD StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE docInfo);
QP_API BOOL StartPagePrinter(HANDLE printer);
QP_API BOOL WritePrinter(HANDLE printer, LPVOID data, DWORD bytes, LPDWORD written);
QP_API BOOL EndPagePrinter(HANDLE printer);
QP_API BOOL EndDocPrinter(HANDLE printer);
QP_API BOOL AbortPrinter(HANDLE printer);

// GetPrinterDataA on a server handle (OpenPrinter with a null or empty name) answers the
// spooler's own values: "DefaultSpoolDirectory" (REG_SZ), the folder AddJob's paths lie in;
// other names give 2. The W form gives 6 on a server handle, as before.
inline constexpr const char* SPLREG_DEFAULT_SPOOL_DIRECTORY = "DefaultSpoolDirectory";

namespace spool {

// The stand-in printer driver every seeded machine knows, so printers can be added before the
// installation side has put real drivers in.
inline constexpr const char* STANDIN_DRIVER = "Quintrel PostScript";

// The spool folder of this machine's family, as a Windows path without a trailing "\".
QP_API std::string SpoolFolder();

// Thin wrappers over the calls above for tools and tests (they never change a result).
// AddPrinter level 2 with a local printer's usual attributes (0x40); an empty driver is the
// stand-in driver. TRUE or FALSE with the last error.
QP_API BOOL AddLocalPrinter(std::string_view name, std::string_view port, std::string_view driver = {});
// The names of the local printers, in EnumPrinters order.
QP_API std::vector<std::string> LocalPrinterNames();

// A printer handle opened with OpenPrinterA and closed with the object; empty when the open
// failed (the last error tells why).
class Printer {
public:
    explicit Printer(const std::string& name, DWORD access = PRINTER_ACCESS_USE) {
        PRINTER_DEFAULTSA defaults{nullptr, nullptr, access};
        if (!OpenPrinterA(name.c_str(), &m_Handle, &defaults))
            m_Handle = nullptr;
    }
    ~Printer() {
        if (m_Handle)
            ClosePrinter(m_Handle);
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
    HANDLE get() const { return m_Handle; }
    explicit operator bool() const { return m_Handle != nullptr; }
    // Gives the handle up unclosed (a program that ends with a document open).
    HANDLE release() { return std::exchange(m_Handle, nullptr); }

private:
    HANDLE m_Handle = nullptr;
};

// Adds a port to the local-port monitor of this machine (what its configuration dialog does):
// FALSE with 183 when a port of that name is listed already, 123 for an empty name or one
// holding "\\" or ",".
QP_API BOOL AddLocalPort(LPCSTR name);
// The registry key under HKLM that keeps the local monitor's added ports, one value each.
inline constexpr const char* LOCAL_PORTS_KEY =
    "System\\CurrentControlSet\\Control\\Print\\Monitors\\Local Port\\Ports";
} // namespace spool

} // namespace qp
