// The printer and port helpers the status monitor and the printer-list monitor share: the
// family's model file table and the own row a program finds in it by its file name, the
// installed printers read from the spooler's registry in the spooler's level-2 layout, a
// printer's job count, the resource library, port aliases, the printer's queue window and the
// placement of a dialog over the display window.
//
// The level-2 layout is the one the family's callers size their buffers by: 84-byte records of
// 21 32-bit fields, then a 768-byte text block per printer, 852 bytes a printer. A native record
// holds 64-bit pointers, so the records here hold 32-bit slots instead: a text field is the
// offset of its text from the start of the caller's buffer (0: none), read and written by the
// codec below only.
#pragma once

#include "qp/types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace statusmon {

// ---- the model file table ----
struct ModelFileRow {
    std::string_view model;
    std::string_view monitor;  // the status monitor program
    std::string_view analysis; // the status-analysis library
    std::string_view pictures;
    std::string_view resourcesJapanese;
    std::string_view resources;
    std::string_view listMonitor;
    std::string_view languageMonitor;
    std::string_view comProcess;
    std::string_view restarter;
    std::string_view monitorHelp;
};

std::span<const ModelFileRow> ModelFileTable();
const ModelFileRow* FindFileRowOfModel(std::string_view model);

// Which column names the program: 0 the status monitor column; 1 the analysis column, then the
// list monitor, then the monitor column; 2 the list monitor column.
inline constexpr int kOwnRowMonitor = 0;
inline constexpr int kOwnRowAnalysis = 1;
inline constexpr int kOwnRowListMonitor = 2;
// The first row whose column is `ownFileName`, compared as the system gives the name
// (case-sensitive); none for an empty name or another kind.
const ModelFileRow* FindOwnModelRow(std::string_view ownFileName, int kind);
// The same for this process's module file name (what follows its last "\").
const ModelFileRow* FindOwnModelRow(int kind);
std::string OwnModuleFileName();

// Whether the version-file lookup (the Windows folder as the application's, the system folder
// as the destination) finds the file's copy in the system folder; a copy elsewhere is missing.
bool InSystemFolder(std::string_view file);
// The file loaded from the system folder when it is there; else none.
qp::HMODULE LoadFromSystemFolder(std::string_view file);
// The row's resource library (its second resource column; the first is for a Japanese system).
qp::HMODULE LoadResourceLibrary(const ModelFileRow& row);

// ---- the installed printers ----
inline constexpr qp::DWORD kEnumLocalPrinters = 2;
inline constexpr qp::DWORD kPrinterLevel = 2;
inline constexpr std::size_t kPrinterRecordSize = 84;
inline constexpr std::size_t kPrinterTextSize = 256;
inline constexpr std::size_t kPrinterTextBlock = 3 * kPrinterTextSize;
inline constexpr std::size_t kPrinterEntrySize = kPrinterRecordSize + kPrinterTextBlock;
inline constexpr qp::DWORD kDirectPrinting = 0x2;

// One level-2 record, every field 32 bits; the text fields are slots (offsets into the buffer).
struct PrinterRecord {
    uint32_t serverName, printerName, shareName, portName, driverName, comment, location, devMode, sepFile,
        printProcessor, datatype, parameters, securityDescriptor;
    uint32_t attributes, priority, defaultPriority, startTime, untilTime, status, jobs, averagePpm;
};
static_assert(sizeof(PrinterRecord) == kPrinterRecordSize);
static_assert(offsetof(PrinterRecord, printerName) == 4);
static_assert(offsetof(PrinterRecord, portName) == 12);
static_assert(offsetof(PrinterRecord, driverName) == 16);
static_assert(offsetof(PrinterRecord, attributes) == 52);
static_assert(offsetof(PrinterRecord, jobs) == 76);
static_assert(offsetof(PrinterRecord, averagePpm) == 80);

// Little-endian, field by field.
PrinterRecord DecodePrinterRecord(std::span<const uint8_t, kPrinterRecordSize> bytes);
void EncodePrinterRecord(const PrinterRecord& record, std::span<uint8_t, kPrinterRecordSize> bytes);
// The NUL-ended text a slot names inside `buffer`; empty for 0 or a slot outside it.
std::string SlotText(std::span<const uint8_t> buffer, uint32_t slot);

// Only local printers (flags 2) at level 2 with a buffer, `needed` and `returned`. `needed` is
// the printer count × 852; a smaller buffer gives 0 with ERROR_INSUFFICIENT_BUFFER. Kept printer
// k has record k and text block k (the blocks follow all the records); a printer one of whose
// values cannot be read is skipped. Fields the enumeration does not fill keep the caller's bytes.
qp::BOOL EnumModelPrinters(qp::DWORD flags, qp::LPCSTR name, qp::DWORD level, qp::LPBYTE buffer,
                           qp::DWORD size, qp::LPDWORD needed, qp::LPDWORD returned);

struct ModelPrinter {
    std::string server, name, port, driver;
    qp::DWORD attributes = 0;
    qp::DWORD jobs = 0;
};
// EnumModelPrinters in a 4096-byte buffer, grown once to the size it asks for, decoded; none
// when it fails.
std::optional<std::vector<ModelPrinter>> ReadModelPrinters();

// The spooler's job count of the last local printer of that name; 0 when it cannot be read.
qp::DWORD GetPrinterJobCount(std::string_view printer);

// ---- ports, the queue window, dialogs ----
// The port an alias names under the family's PortEntry key: true and the port; otherwise
// false and `port` is the text itself.
bool ResolvePortEntry(std::string_view text, std::string& port);

// Opens the queue window of the installed printer with that name and port: through the shell's
// printer command when the shell exports it, else through the Printers folder's item of that
// name. True when it opened.
bool OpenPrinterQueue(qp::HWND window, std::string_view printer, std::string_view port);

// Centres the dialog over the display window's client area (two fifths down) and keeps it on
// the screen.
void PlaceDialog(qp::HWND display, qp::HWND dialog);

} // namespace statusmon
