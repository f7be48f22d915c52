// The shared printer and port helpers. The installed printers are read from the spooler's own
// registry key (the 9x spooler keeps them there), never from its calls, so a printer the spooler
// cannot open still lists; only the job counts come from the spooler.
#include "statusmon/printerreg.h"

#include "statusmon/names.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/regkey.h"
#include "qp/shellfolder.h"
#include "qp/shelllink.h"
#include "qp/spool.h"
#include "qp/sync.h"
#include "qp/verfind.h"
#include "qp/window.h"

#include <algorithm>
#include <cstring>

namespace statusmon {

using namespace qp;

namespace {

// Finds the model row that belongs to a program's file name, lists the installed printers, and
// opens a printer's queue window. EnumModelPrinters reads the registry into one byte buffer of
// fixed records followed by their texts, in which a record names a text by its offset;
// ReadModelPrinters sizes that buffer and turns it into owned strings. Job counts are added in a
// second pass through GetPrinterJobCount. OpenPrinterQueue checks the registry for the printer
// first, then tries the shell's printer command and, where that is missing, the Printers folder's
// context menu.
constexpr ModelFileRow kFileRows[] = {
    {"HX K1 Series", "STATORA.EXE", "STATLYZE.DLL", "PICTURA.DLL", "RESMINTJ.DLL", "RESMINT.DLL",
     "LISTORA.EXE", "LINGMON.DLL", "LINKORA.EXE", "WAKORA.EXE", "HXSTAT.HLP"},
    {"HX K2 Photo", "STATORA.EXE", "STATLYZE.DLL", "PICTURA.DLL", "RESMINTJ.DLL", "RESMINT.DLL",
     "LISTORA.EXE", "LINGMON.DLL", "LINKORA.EXE", "WAKORA.EXE", "HXSTAT.HLP"},
};

constexpr const char* kPrintersKey = "System\\CurrentControlSet\\Control\\Print\\Printers";
// A first guess for both enumerations; a longer list costs one retry with the size the call
// reported.
constexpr DWORD kFirstBuffer = 4096;
constexpr DWORD kLongestPortValue = 260;
constexpr DWORD kQueueWaitMs = 1000;
// The Printers folder's menu: command ids from 1, and the command that must be there.
constexpr UINT kFirstCommand = 1;
constexpr UINT kLastCommand = 0x7FFF;
constexpr UINT kRequiredCommand = 20;

using Column = std::string_view ModelFileRow::*;
constexpr Column kMonitorColumns[] = {&ModelFileRow::monitor};
// The order is the search order: FindOwnModelRow goes through all rows for one column before it
// takes the next.
constexpr Column kAnalysisColumns[] = {&ModelFileRow::analysis, &ModelFileRow::listMonitor,
                                       &ModelFileRow::monitor};
constexpr Column kListColumns[] = {&ModelFileRow::listMonitor};
// Indexed by the kind callers pass, so the order of the entries is part of the interface.
constexpr std::span<const Column> kKinds[] = {kMonitorColumns, kAnalysisColumns, kListColumns};

// Reads byte by byte, so the offset needs no alignment; the caller must leave four bytes from
// `at`.
uint32_t Long(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void PutLong(std::span<uint8_t> b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The fields in layout order, for the codec.
constexpr uint32_t PrinterRecord::*kFields[] = {
    &PrinterRecord::serverName,
    &PrinterRecord::printerName,
    &PrinterRecord::shareName,
    &PrinterRecord::portName,
    &PrinterRecord::driverName,
    &PrinterRecord::comment,
    &PrinterRecord::location,
    &PrinterRecord::devMode,
    &PrinterRecord::sepFile,
    &PrinterRecord::printProcessor,
    &PrinterRecord::datatype,
    &PrinterRecord::parameters,
    &PrinterRecord::securityDescriptor,
    &PrinterRecord::attributes,
    &PrinterRecord::priority,
    &PrinterRecord::defaultPriority,
    &PrinterRecord::startTime,
    &PrinterRecord::untilTime,
    &PrinterRecord::status,
    &PrinterRecord::jobs,
    &PrinterRecord::averagePpm,
};
// Field i lies at byte 4 * i, so the 21 entries make 84 bytes. A field missing from the list would
// shift all those behind it; this catches a wrong count but not a wrong order.
static_assert(std::size(kFields) * 4 == kPrinterRecordSize);

// A string value of at most 256 bytes with its terminator; none when it is missing, longer or
// of another type.
std::optional<std::string> ShortString(HKEY key, const char* name) {
    char text[kPrinterTextSize] = {};
    DWORD type = 0, size = sizeof text;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    // A REG_SZ value may be stored without its terminator, so the length is bounded here and not
    // left to the registry's data.
    return std::string(text, strnlen(text, sizeof text - 1));
}

std::optional<DWORD> DwordValue(HKEY key, const char* name) {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return value;
}

struct PrinterValues {
    std::string driver, port, name;
    DWORD attributes = 0;
};

// All four values must be there. A printer key that lacks one, or has one of the wrong type, gives
// none and the enumeration passes over it.
std::optional<PrinterValues> ReadPrinter(const RegKey& printers, const std::string& subKey) {
    const RegKey key(printers.get(), subKey);
    if (!key)
        return std::nullopt;
    auto driver = ShortString(key.get(), "Printer Driver");
    auto port = ShortString(key.get(), "Port");
    auto name = ShortString(key.get(), "Name");
    const auto attributes = DwordValue(key.get(), "Attributes");
    if (!driver || !port || !name || !attributes)
        return std::nullopt;
    return PrinterValues{std::move(*driver), std::move(*port), std::move(*name), *attributes};
}

// Writes `text` into its 256-byte field at `at` (cut to fit with its NUL) and gives the slot.
uint32_t PutText(LPBYTE buffer, std::size_t at, const std::string& text) {
    // A name of 300 characters keeps its first 255, with the NUL at index 255, so it cannot run
    // into the next field.
    const std::size_t n = std::min(text.size(), kPrinterTextSize - 1);
    std::memcpy(buffer + at, text.data(), n);
    buffer[at + n] = 0;
    return static_cast<uint32_t>(at);
}

std::string Folder(UINT (*get)(LPSTR, UINT)) {
    char folder[MAX_PATH] = {};
    const UINT n = get(folder, sizeof folder);
    // With too small a buffer these calls return the size they need, which is not below the
    // buffer's size; that and a failure both end as an empty string.
    return n < sizeof folder ? std::string(folder, n) : std::string();
}

// The result says whether the shell has the command at all, not whether the queue opened; that
// goes into `opened`. The caller therefore turns to the Printers folder only when the command is
// missing, not when it failed.
bool QueueThroughPrinterCommand(HWND window, const std::string& printer, bool& opened) {
    using InvokeFn = BOOL (*)(HWND, UINT, LPCSTR, LPCSTR, BOOL);
    // Looked up at run time because older shells do not export the function; a static import would
    // keep the program from starting there.
    HMODULE shell = LoadLibraryA("SHELL32.DLL");
    const auto invoke = shell ? GetProc<InvokeFn>(shell, "SHInvokePrinterCommandA") : nullptr;
    if (invoke)
        opened = invoke(window, PRINTACTION_OPEN, printer.c_str(), nullptr, FALSE) != FALSE;
    if (shell)
        FreeLibrary(shell);
    return invoke != nullptr;
}

// Walks the Printers folder to the item whose display name is exactly the printer's and invokes
// the default command of its context menu. A step that fails for one item moves on to the next,
// and false comes back when the items run out.
bool OpenThroughPrintersFolder(HWND window, const std::string& printer) {
    ComPtr<IShellFolder> folder;
    ComPtr<IEnumIDList> items;
    if (FAILED(SHBindToPrintersFolder(reinterpret_cast<IShellFolder**>(folder.Out()))) ||
        FAILED(folder->EnumObjects(window, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS,
                                   reinterpret_cast<IEnumIDList**>(items.Out()))))
        return false;
    for (;;) {
        LPITEMIDLIST raw = nullptr;
        ULONG fetched = 0;
        if (items->Next(1, &raw, &fetched) != S_OK || fetched != 1)
            return false;
        // The enumerator hands each item list over to the caller. The holder frees it on every way
        // out of the round, the `continue` ones included.
        const std::unique_ptr<ITEMIDLIST, void (*)(LPITEMIDLIST)> item(raw, ILFree);
        STRRET name{};
        char text[MAX_PATH] = {};
        if (FAILED(folder->GetDisplayNameOf(item.get(), SHGDN_NORMAL, &name)) ||
            FAILED(StrRetToBufA(&name, item.get(), text, sizeof text)) || printer != text)
            continue;
        ComPtr<IContextMenu> menu;
        LPCITEMIDLIST one = item.get();
        if (FAILED(folder->GetUIObjectOf(window, 1, &one, IID_IContextMenu, nullptr, menu.Out())))
            continue;
        // The holder destroys the menu at the end of the round, after InvokeCommand has used its
        // ids.
        const std::unique_ptr<std::remove_pointer_t<HMENU>, BOOL (*)(HMENU)> popup(CreatePopupMenu(),
                                                                                   DestroyMenu);
        if (!popup ||
            FAILED(menu->QueryContextMenu(popup.get(), 0, kFirstCommand, kLastCommand, CMF_EXPLORE)))
            continue;
        // The state is all ones when the menu has no such command. A missing or greyed command
        // rules the item out, although the command invoked below is the default one.
        const UINT state = GetMenuState(popup.get(), kRequiredCommand, MF_BYCOMMAND);
        // FALSE asks for the command id and not the position; all ones means the menu has no
        // default item.
        const UINT chosen = GetMenuDefaultItem(popup.get(), FALSE, 0);
        if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED)) ||
            chosen == static_cast<UINT>(-1))
            continue;
        CMINVOKECOMMANDINFO invoke{};
        invoke.cbSize = sizeof invoke;
        invoke.hwnd = window;
        // InvokeCommand wants the offset from the first id given to QueryContextMenu, not the id
        // itself: a chosen id of 21 is passed as 20.
        invoke.lpVerb = QP_MAKEINTRESOURCEA(chosen - kFirstCommand);
        invoke.nShow = SW_SHOWNORMAL;
        if (SUCCEEDED(menu->InvokeCommand(&invoke)))
            return true;
    }
}

} // namespace

// ---- the model file table ----
std::span<const ModelFileRow> ModelFileTable() {
    return kFileRows;
}

// The match is exact, case included. The pointer is into the constant table, so it stays valid and
// is not to be freed.
const ModelFileRow* FindFileRowOfModel(std::string_view model) {
    const auto it = std::ranges::find(kFileRows, model, &ModelFileRow::model);
    return it == std::end(kFileRows) ? nullptr : &*it;
}

// Gives null for an empty name, a kind outside kKinds or a file no row lists. "LISTORA.EXE" with
// kind 1 misses in the analysis column and is found in the listMonitor column. Both rows list the
// same files, so a match gives the first row.
const ModelFileRow* FindOwnModelRow(std::string_view ownFileName, int kind) {
    if (ownFileName.empty() || kind < 0 || static_cast<std::size_t>(kind) >= std::size(kKinds))
        return nullptr;
    for (Column column : kKinds[kind]) {
        const auto it = std::ranges::find(kFileRows, ownFileName, column);
        if (it != std::end(kFileRows))
            return &*it;
    }
    return nullptr;
}

std::string OwnModuleFileName() {
    char path[MAX_PATH] = {};
    // A null module means the running program, so code inside a DLL also gets the name of the EXE
    // that loaded it. On failure n is 0 and the name comes out empty, which FindOwnModelRow
    // answers with null.
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path cut to the buffer reports the full buffer size, so the length is held to 259.
    const std::string_view full(path, std::min<std::size_t>(n, sizeof path - 1));
    const auto slash = full.rfind('\\');
    return std::string(slash == std::string_view::npos ? full : full.substr(slash + 1));
}

const ModelFileRow* FindOwnModelRow(int kind) {
    return FindOwnModelRow(OwnModuleFileName(), kind);
}

HMODULE LoadResourceLibrary(const ModelFileRow& row) {
    return LoadFromSystemFolder(row.resources);
}

// The system folder is passed as the application folder, which without the shared-file flag is the
// destination VerFindFileA recommends. A file found anywhere else therefore sets VFF_CURNEDEST and
// is refused; one not found leaves `current` empty.
bool InSystemFolder(std::string_view name) {
    const std::string file(name);
    const std::string windows = Folder(GetWindowsDirectoryA);
    const std::string system = Folder(GetSystemDirectoryA);
    char current[MAX_PATH] = {}, destination[MAX_PATH] = {};
    UINT currentSize = sizeof current, destinationSize = sizeof destination;
    const DWORD found = VerFindFileA(0, file.c_str(), windows.c_str(), system.c_str(), current, &currentSize,
                                     destination, &destinationSize);
    return !file.empty() && current[0] && !(found & (VFF_CURNEDEST | VFF_BUFFTOOSMALL));
}

HMODULE LoadFromSystemFolder(std::string_view name) {
    if (!InSystemFolder(name))
        return nullptr;
    // The full path keeps LoadLibraryA from searching other folders for a file of the same name.
    // The caller owns the handle that comes back.
    return LoadLibraryA((Folder(GetSystemDirectoryA) + "\\" + std::string(name)).c_str());
}

// ---- the installed printers ----
PrinterRecord DecodePrinterRecord(std::span<const uint8_t, kPrinterRecordSize> bytes) {
    PrinterRecord r{};
    // The attributes are entry 13 of kFields and so come from byte 52, the jobs are entry 19 and
    // come from byte 76.
    for (std::size_t i = 0; i < std::size(kFields); ++i)
        r.*kFields[i] = Long(bytes, 4 * i);
    return r;
}

void EncodePrinterRecord(const PrinterRecord& record, std::span<uint8_t, kPrinterRecordSize> bytes) {
    for (std::size_t i = 0; i < std::size(kFields); ++i)
        PutLong(bytes, 4 * i, record.*kFields[i]);
}

std::string SlotText(std::span<const uint8_t> buffer, uint32_t slot) {
    // Offset 0 lies in the first record, where no text can start, so it serves as "no text". An
    // offset past the buffer also gives an empty string.
    if (slot == 0 || slot >= buffer.size())
        return {};
    const char* at = reinterpret_cast<const char*>(buffer.data() + slot);
    // The search for the NUL ends with the buffer, so a text without one is cut there.
    return std::string(at, strnlen(at, buffer.size() - slot));
}

// Follows the calling pattern of the spooler's enumeration: a buffer that is too small fails with
// ERROR_INSUFFICIENT_BUFFER and the size in `needed`. Other failures, such as unexpected flags or
// level, also return FALSE but do not set that error here.
BOOL EnumModelPrinters(DWORD flags, LPCSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                       LPDWORD returned) {
    if (flags != kEnumLocalPrinters || level != kPrinterLevel || !buffer || !needed || !returned)
        return FALSE;
    *returned = 0;
    const RegKey printers(HKEY_LOCAL_MACHINE, kPrintersKey);
    DWORD count = 0;
    if (!printers || RegQueryInfoKeyA(printers.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return FALSE;
    // Multiplied in 64 bits so that a large count cannot wrap to a small size and pass the check
    // below.
    const uint64_t want = uint64_t{count} * kPrinterEntrySize;
    *needed = static_cast<DWORD>(std::min<uint64_t>(want, UINT32_MAX));
    if (size < want) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const std::span<uint8_t> bytes(buffer, size);
    // The texts start behind room for `count` records, even if fewer are filled in: with three
    // subkeys they start at 252, and the record of the second printer at 84.
    const std::size_t texts = std::size_t{count} * kPrinterRecordSize;
    std::vector<DWORD> attributes;
    std::vector<std::string> names;
    // Never more printers than the buffer was sized for, should one be added meanwhile.
    for (DWORD i = 0; names.size() < count; ++i) {
        const auto subKey = printers.SubKey(i, kPrinterTextSize);
        if (!subKey)
            break;
        const auto printer = ReadPrinter(printers, *subKey);
        if (!printer)
            continue;
        // `i` counts the registry's subkeys and `k` the printers taken, so a subkey passed over
        // leaves no gap between records.
        const std::size_t k = names.size();
        const auto slot = bytes.subspan(k * kPrinterRecordSize).first<kPrinterRecordSize>();
        // Starting from the slot's present bytes leaves the fields not set below as the caller had
        // them. ReadModelPrinters hands in zeros, so serverName decodes to an empty string.
        PrinterRecord record = DecodePrinterRecord(slot);
        const std::size_t block = texts + k * kPrinterTextBlock;
        record.printerName = PutText(buffer, block, printer->name);
        record.driverName = PutText(buffer, block + kPrinterTextSize, printer->driver);
        record.portName = PutText(buffer, block + 2 * kPrinterTextSize, printer->port);
        record.attributes = printer->attributes;
        record.jobs = 0;
        EncodePrinterRecord(record, slot);
        attributes.push_back(printer->attributes);
        names.push_back(printer->name);
    }
    *returned = static_cast<DWORD>(names.size());
    // A printer that prints straight to its port keeps no queue the count would mean anything for.
    if (std::ranges::any_of(attributes, [](DWORD a) { return (a & kDirectPrinting) != 0; }))
        return TRUE;
    // Reached only when no printer prints directly; a single one that does leaves the job count at
    // 0 for the whole list. Each count runs a spooler enumeration of its own.
    for (std::size_t k = 0; k < names.size(); ++k) {
        const auto slot = bytes.subspan(k * kPrinterRecordSize).first<kPrinterRecordSize>();
        PrinterRecord record = DecodePrinterRecord(slot);
        record.jobs = GetPrinterJobCount(names[k]);
        EncodePrinterRecord(record, slot);
    }
    return TRUE;
}

// None means the enumeration failed, while an empty list means there are no printers to show.
std::optional<std::vector<ModelPrinter>> ReadModelPrinters() {
    std::vector<uint8_t> buffer(kFirstBuffer, 0);
    DWORD needed = 0, returned = 0;
    BOOL ok = EnumModelPrinters(kEnumLocalPrinters, nullptr, kPrinterLevel, buffer.data(),
                                static_cast<DWORD>(buffer.size()), &needed, &returned);
    // Grows the buffer once only. If printers are added between the two calls and it is too small
    // again, the result is none.
    if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size()) {
        buffer.assign(needed, 0);
        ok = EnumModelPrinters(kEnumLocalPrinters, nullptr, kPrinterLevel, buffer.data(), needed, &needed,
                               &returned);
    }
    if (!ok)
        return std::nullopt;
    std::vector<ModelPrinter> out;
    for (DWORD k = 0; k < returned; ++k) {
        const PrinterRecord r = DecodePrinterRecord(
            std::span(buffer).subspan(k * kPrinterRecordSize).first<kPrinterRecordSize>());
        // SlotText copies out of the buffer, so the list outlives it.
        out.push_back({SlotText(buffer, r.serverName), SlotText(buffer, r.printerName),
                       SlotText(buffer, r.portName), SlotText(buffer, r.driverName), r.attributes, r.jobs});
    }
    return out;
}

// Returns 0 for an empty name, a failed enumeration and an unlisted printer as well as for an
// empty queue, so 0 does not prove that the printer exists.
DWORD GetPrinterJobCount(std::string_view printer) {
    if (printer.empty())
        return 0;
    std::vector<BYTE> buffer(kFirstBuffer);
    DWORD needed = 0, returned = 0;
    BOOL ok = EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()),
                            &needed, &returned);
    if (!ok && needed > buffer.size()) {
        buffer.assign(needed, 0);
        ok = EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned);
    }
    if (!ok)
        return 0;
    // The name pointers in these structures point into the same buffer, so it must stay in place
    // and unresized until the loop is done.
    const auto* infos = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
    DWORD jobs = 0;
    for (DWORD i = 0; i < returned; ++i)
        if (infos[i].pPrinterName && printer == infos[i].pPrinterName)
            jobs = infos[i].cJobs;
    return jobs;
}

// ---- ports, the queue window, dialogs ----
bool ResolvePortEntry(std::string_view text, std::string& port) {
    // Set before the lookup, so on false the caller still has the text it passed in. `text` is
    // read again below and so must not be a view into `port`.
    port = std::string(text);
    const RegKey entries(HKEY_LOCAL_MACHINE, PortEntryKey());
    if (!entries)
        return false;
    char value[kLongestPortValue] = {};
    DWORD type = 0, size = sizeof value;
    const std::string name(text);
    if (RegQueryValueExA(entries.get(), name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(value),
                         &size) != ERROR_SUCCESS ||
        type != REG_SZ || !value[0])
        return false;
    // The stored value may fill the buffer without a terminator, so the length is bounded.
    port.assign(value, strnlen(value, sizeof value - 1));
    return true;
}

// The printer must stand in the registry under both this name and this port before the shell is
// asked; otherwise nothing is opened and the result is false.
bool OpenPrinterQueue(HWND window, std::string_view printer, std::string_view port) {
    const RegKey printers(HKEY_LOCAL_MACHINE, kPrintersKey);
    if (!printers)
        return false;
    bool listed = false;
    for (DWORD i = 0; !listed; ++i) {
        const auto subKey = printers.SubKey(i, kPrinterTextSize);
        if (!subKey)
            break;
        const RegKey key(printers.get(), *subKey);
        // A missing value compares unequal even to an empty text, so an incomplete key cannot
        // match.
        listed = key && ShortString(key.get(), "Name") == printer && ShortString(key.get(), "Port") == port;
    }
    if (!listed)
        return false;
    const std::string name(printer);
    // Set through the reference by the first way or by the assignment in the second. Once the
    // shell command exists its answer stands, so the wait can also follow a refusal.
    bool opened = false;
    // The queue window takes a moment to come up; the caller's next step waits for it.
    if (QueueThroughPrinterCommand(window, name, opened) ||
        (opened = OpenThroughPrintersFolder(window, name)))
        Sleep(kQueueWaitMs);
    return opened;
}

// Centres the dialog across the display's client area and puts two fifths of the spare height
// above it, then keeps it on the screen. A 400 by 300 dialog over a 1000 by 800 client area lands
// at 300, 200 within it.
void PlaceDialog(HWND display, HWND dialog) {
    RECT client{}, box{};
    GetClientRect(display, &client);
    GetWindowRect(dialog, &box);
    const int dw = box.right - box.left, dh = box.bottom - box.top;
    POINT at{(client.right - dw) / 2, (client.bottom - dh) * 2 / 5};
    // The position so far is relative to the client area; the screen limits below need screen
    // coordinates.
    ClientToScreen(display, &at);
    const int maxX = GetSystemMetrics(SM_CXFULLSCREEN) - dw;
    // SM_CYFULLSCREEN leaves out the height of a caption, so it is added back to reach the bottom
    // of the work area.
    const int maxY = GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION) - dh;
    at.x = at.x < 0 ? 0 : std::min<LONG>(at.x, maxX);
    at.y = at.y < 0 ? 0 : std::min<LONG>(at.y, maxY);
    // A dialog that is still hidden is moved without redrawing; a visible one must repaint at its
    // new place.
    SetWindowPos(dialog, 0, at.x, at.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | (IsWindowVisible(dialog) ? 0 : SWP_NOREDRAW));
}

} // namespace statusmon
