// Interpreter host; see jawssupp.h.
#include "jawssupp.h"

#include "MessageDialog.h"
#include "colorres.h"
#include "hostsys.h"
#include "ripstatus.h"
#include "settings.h"

#include "qp/error.h"
#include "qp/module.h"
#include "qp/runtime.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace ripdesk {

// Loads the interpreter library, collects its entries in a table, registers the callbacks and
// forwards calls to it. The routes must be set before LoadInterpreter, which copies them when it
// registers. The first successful StartInterpreter starts the library, later ones run a device
// string, and UnloadInterpreter finishes and frees it. The wrappers copy the table under g_Lock
// and call the library after releasing it, so a callback can come back into this module without a
// deadlock. This array is indexed by result code.
const char* const InterpreterResultTable[15] = {
    "OK",
    "JAWS internal error... PostScript Error",
    "JAWS internal error... Invalid Device Type",
    "JAWS internal error... Invalid Number",
    "JAWS internal error... Invalid Pointer",
    "JAWS internal error... Invalid Interpreter",
    "JAWS internal error... Interpreter has quit",
    "JAWS internal error... File not found",
    "JAWS internal error... JAWS not initialized",
    "JAWS internal error... JAWS already initialized",
    "JAWS internal error... JAWS already finalized",
    "JAWS internal error... Out Of Memory",
    "JAWS internal error... Out Of Disk Space!",
    "JAWS internal error... Fatal Error",
    "JAWS internal error...  Invalid Call",
};

namespace {

// The interpreter's set-up from the settings: the password exitserver and startjob accept (an
// empty setting leaves the interpreter's default).
std::string StartupOptions() {
    // The option text is built under the lock, so the result holds its own copy of the password.
    std::lock_guard lock(SettingsLock());
    const char* password = Settings().exitServerPassword;
    return *password ? std::string(JAWS_OPTION_EXITSERVER_PASSWORD) + "=" + password : std::string();
}

// An entry is null while no library is loaded or when the library does not export it, so the
// wrappers test their pointer before the call.
struct InterpreterEntryTable {
    JawsStartupFn startup = nullptr;
    JawsFinishFn finish = nullptr;
    JawsCallbacksFn callbacks = nullptr;
    JawsInputFn input = nullptr;
    JawsEofFn eof = nullptr;
    JawsInterruptFn interrupt = nullptr;
    JawsBannerFn banner = nullptr;
};

std::mutex g_Lock; // leaf: the handle, the table and the routes
qp::HMODULE g_Library = nullptr;
InterpreterEntryTable g_Table;
InterpreterHostRoutes g_Routes;
std::atomic<bool> g_Started{false};

InterpreterEntryTable Table() {
    std::lock_guard lock(g_Lock);
    return g_Table;
}

// Fills the three callback positions that have no route.
void DoNothing() {}

// Handle and table are cleared in one locked step before the library goes, so a later Table() call
// gets null entries and not pointers into freed code.
void FreeLibrary() {
    qp::HMODULE library = nullptr;
    {
        std::lock_guard lock(g_Lock);
        library = g_Library;
        g_Library = nullptr;
        g_Table = {};
    }
    if (library)
        qp::FreeLibrary(library);
}

} // namespace

// New routes reach the library at the next LoadInterpreter, as registered callbacks are not
// changed here.
void SetInterpreterHostRoutes(InterpreterHostRoutes routes) {
    std::lock_guard lock(g_Lock);
    g_Routes = std::move(routes);
}

bool InterpreterStarted() {
    return g_Started.load();
}

// Codes outside the table, negative ones included, are shown by number: 20 gives "JAWS internal
// error... 20".
std::string InterpreterResultText(int32_t code) {
    if (code >= 0 && code <= 14)
        return InterpreterResultTable[code];
    return qp::fmt("JAWS internal error... %d", code);
}

// Does nothing once the interpreter is started. There is no return value: failures show in the
// status and the log, and the ready route runs only after the callbacks were registered with
// result 0.
void LoadInterpreter() {
    if (g_Started.load())
        return;
    RebuildResourceIndexes();
    HostLogMessage(1, "Initializing PostScript Interpreter\r\n");
    SetStatus(kRipInitializing);
    SetProgressValue(50);
    SetStatus(kStatusProgress);

    FreeLibrary(); // a library loaded earlier but never started is loaded afresh
    qp::HMODULE module = hostsys::LoadModule("jawsnt.dll");
    if (!module) {
        SetStatus(kRipError);
        HostLogMessage(1, "Could not Load JAWSNT.DLL, error: %d", int(qp::GetLastError()));
    }
    InterpreterEntryTable table;
    struct Row {
        const char* name;
        void** slot;
    };
    // Each row ties an exported name to the field of the local table that it fills.
    const Row rows[] = {
        {"postscript_dll_startup", reinterpret_cast<void**>(&table.startup)},
        {"postscript_dll_finish", reinterpret_cast<void**>(&table.finish)},
        {"postscript_dll_callbacks", reinterpret_cast<void**>(&table.callbacks)},
        {"postscript_dll_input", reinterpret_cast<void**>(&table.input)},
        {"postscript_dll_eof", reinterpret_cast<void**>(&table.eof)},
        {"postscript_dll_interrupt", reinterpret_cast<void**>(&table.interrupt)},
    };
    for (const Row& row : rows) {
        *row.slot = reinterpret_cast<void*>(qp::GetProcAddress(module, row.name)); // never the global scope
        if (!*row.slot) {
            SetStatus(kRipError);
            // The common prefix is skipped, so a missing startup entry is logged as "fp_startup".
            HostLogMessage(1, "Could not Load fp_%s, error: %d", row.name + std::strlen("postscript_dll_"),
                           int(qp::GetLastError()));
        }
    }
    // This entry is optional: its absence raises no error, and InterpreterBanner then returns 0.
    table.banner = qp::GetProc<JawsBannerFn>(module, "postscript_dll_banner");
    InterpreterHostRoutes routes;
    {
        // Handle and table are published together, and the routes are copied out so that
        // registering runs without the lock.
        std::lock_guard lock(g_Lock);
        g_Library = module;
        g_Table = table;
        routes = g_Routes;
    }
    if (table.callbacks) {
        int32_t result = table.callbacks(routes.textOut, routes.textOut2, DoNothing, DoNothing, DoNothing,
                                         routes.bandReady, routes.externalOperator, routes.pageGeometry,
                                         routes.adjustPage, routes.adjustRes);
        if (result != 0) {
            SetStatus(kRipError);
            HostLogMessage(1, "Callbaks Failed");
        } else {
            SetStatus(kRipIdle);
            if (routes.ready)
                routes.ready(); // the start follows without waiting out the monitor's period
        }
    }
    SetProgressValue(100);
    SetStatus(kStatusProgress);
}

// Has two uses. Before the start it calls the startup entry, and any failure code from there
// becomes JAWS_INVALID_INTERPRETER. After the start it feeds the record's device string as input
// and ends it with an end of file.
int32_t StartInterpreter(InterpreterStartRecord& record) {
    InterpreterEntryTable table = Table();
    if (g_Started.load()) {
        const char* deviceString = record.deviceString;
        if (!deviceString || !*deviceString)
            return 0; // nothing to run
        HostLogMessage(1, "Device String: %s", deviceString);
        int32_t result = InterpreterInput(deviceString, int32_t(std::strlen(deviceString)));
        if (result != 0)
            return result;
        return InterpreterEof();
    }
    if (!table.startup)
        return JAWS_INVALID_POINTER;
    const char* request = record.startFile;
    const std::string options = StartupOptions();
    // Only a start file marked with "@" is passed on, without the mark: "@boot.ps" gives
    // "boot.ps". Anything else starts with an empty name.
    int32_t result = (request && request[0] == '@') ? table.startup(0, request + 1, options.c_str())
                                                    : table.startup(0, "", options.c_str());
    if (result != 0) {
        HostLogMessage(1, "Startup Failed");
        return JAWS_INVALID_INTERPRETER;
    }
    // Set only after success, so a failed start can be tried again.
    g_Started = true;
    return 0;
}

int32_t InterpreterInput(const char* data, int32_t length) {
    auto input = Table().input;
    return input ? input(data, length) : JAWS_INVALID_POINTER;
}

int32_t InterpreterEof() {
    auto eof = Table().eof;
    return eof ? eof() : JAWS_INVALID_POINTER;
}

int32_t InterpreterInterrupt() {
    auto interrupt = Table().interrupt;
    return interrupt ? interrupt() : JAWS_INVALID_POINTER;
}

// What the library's finish entry returns is not passed on; 0 only says that it was called.
int32_t FinishInterpreter() {
    auto finish = Table().finish;
    if (!finish)
        return JAWS_INVALID_POINTER;
    finish();
    return 0;
}

// A library that is loaded but not started is left in place. Finish comes before the free, as its
// code is in the library.
int32_t UnloadInterpreter() {
    if (!g_Started.load())
        return 0;
    FinishInterpreter();
    FreeLibrary();
    g_Started = false;
    return 0;
}

int32_t InterpreterBanner(int32_t on) {
    auto banner = Table().banner;
    if (!banner)
        return 0;
    banner(on);
    return 1;
}

bool InterpreterLoaded() {
    std::lock_guard lock(g_Lock);
    return g_Library != nullptr;
}

// The path C:\a(1).pdf gives the line (C:/a\(1\).pdf) PDFrun.
std::string PdfStartLine(const char* spoolPath) {
    return "(" + PostScriptPathString(spoolPath) + ") PDFrun\r\n";
}

std::string PostScriptPathString(const char* path) {
    std::string out;
    for (const char* p = path ? path : ""; *p; ++p) {
        char c = *p == '\\' ? '/' : *p;
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string ToForwardSlashes(const char* path) {
    std::string text = path ? path : "";
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

// Either case is accepted, and a character that is no hex digit counts as 0: "4G" gives 40 hex.
uint8_t HexPairToByte(const char pair[2]) {
    static const char digits[] = "0123456789ABCDEF";
    auto value = [](char c) -> uint8_t {
        c = qp::CharUpperChar(c);
        const char* at = std::strchr(digits, c);
        // strchr also finds the terminator, so a zero character needs its own test.
        return (at && c) ? uint8_t(at - digits) : 0;
    };
    return uint8_t(value(pair[0]) << 4 | value(pair[1]));
}

// Decodes in place: "<414243>" becomes "ABC". Text that does not start with "<" stays as it is.
// Two characters are read for each byte written, so the output never overtakes the input.
void DecodeHexString(char* text) {
    if (!text || text[0] != '<')
        return;
    std::size_t out = 0;
    const char* in = text + 1;
    while (in[0] && in[0] != '>' && in[0] != '\r' && in[0] != '\n') {
        if (!in[1] || in[1] == '>' || in[1] == '\r' || in[1] == '\n')
            break; // a last unpaired character is dropped
        uint8_t byte = HexPairToByte(in);
        in += 2;
        // Bytes after the 255th are read but not stored.
        if (out < 255)
            text[out++] = char(byte);
    }
    text[out] = 0;
}

// Frees the library without calling its finish entry, unlike UnloadInterpreter.
void ResetInterpreterHost() {
    FreeLibrary();
    g_Started = false;
}

} // namespace ripdesk
