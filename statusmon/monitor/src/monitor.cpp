// Start-up and the single instance, the watcher threads, and the exchange with the
// communication process and the language monitor. A second start hands its whole command line
// to the running monitor as a global atom; the running one reads the name and deletes the atom.
#include "monitor.h"

#include "exchange.h"
#include "ids.h"

#include "statusmon/names.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/mailslot.h"
#include "qp/msgbox.h"
#include "qp/process.h"
#include "qp/registry.h"
#include "qp/resource.h"
#include "qp/sync.h"
#include "qp/ui.h"
#include "qp/verfind.h"
#include "qp/version.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace statora {

using namespace qp;
using namespace statusmon;

namespace {

// Set by the constructor and read through RunningMonitor; null when no monitor exists.
Monitor* g_Monitor = nullptr;

constexpr DWORD kWatchMs = 100;
// Thirty tries of 100 ms give the communication process about three seconds to report ready.
constexpr int kReadyTries = 30;
constexpr int kLogonWaits = 30;
// Counts the retries after the first attempt, so ClaimInstance tries up to eleven times.
constexpr int kClaimRetries = 10;
constexpr DWORD kClaimWaitMs = 200;
constexpr std::size_t kReadBuffer = 1024;
constexpr std::size_t kAtomText = 512;

// One whole message of a reader handle, none when nothing waits or it is too long.
std::optional<std::vector<uint8_t>> ReadMessage(HANDLE slot) {
    DWORD next = MAILSLOT_NO_MESSAGE;
    if (!GetMailslotInfo(slot, nullptr, &next, nullptr, nullptr) || next == MAILSLOT_NO_MESSAGE)
        return std::nullopt;
    // At least one byte is allocated, so an empty message still gets a valid buffer.
    std::vector<uint8_t> bytes(std::max<std::size_t>(next, 1));
    DWORD read = 0;
    // A message left in the slot would stay at the head of the queue and keep later ones from
    // being read.
    if (next > kReadBuffer) {
        // Too long for any record of the family: taken off the queue and dropped.
        ReadFile(slot, bytes.data(), next, &read, nullptr);
        return std::nullopt;
    }
    if (!ReadFile(slot, bytes.data(), next, &read, nullptr))
        return std::nullopt;
    bytes.resize(read);
    return bytes;
}

std::string OwnModuleFile() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string_view text(path);
    // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // returned.
    return std::string(text.substr(text.find_last_of('\\') + 1));
}

} // namespace

// Asks the mailslot for its next message every 100 ms; a waiting one is announced once by a
// posted message, and the UI thread sets the flag back to poll when it reads.
class Monitor::Watcher {
public:
    // The thread itself makes just one change, from kPoll to kAnnounced; the other changes come
    // from Poll, Pause and the destructor.
    static constexpr int kPoll = 0, kAnnounced = 1, kStop = 2;
    Watcher(HANDLE slot, HWND window, UINT message)
        : m_Thread([this, slot, window, message] {
              while (m_Flag.load() != kStop) {
                  DWORD next = MAILSLOT_NO_MESSAGE;
                  if (m_Flag.load() == kPoll && GetMailslotInfo(slot, nullptr, &next, nullptr, nullptr) &&
                      next != MAILSLOT_NO_MESSAGE) {
                      int expected = kPoll;
                      // The exchange succeeds only if the flag is still kPoll. A plain store could
                      // overwrite a kStop set since the test above, and the join in the destructor
                      // would then never return.
                      if (m_Flag.compare_exchange_strong(expected, kAnnounced))
                          PostMessageA(window, message, 0, 0);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
              }
          }) {}
    // The join can take as long as one 100 ms sleep. The thread uses the slot handle until then,
    // so the handle must stay open until the watcher is gone.
    ~Watcher() {
        m_Flag.store(kStop);
        m_Thread.join();
    }
    void Poll() { m_Flag.store(kPoll); }
    // Reuses the announced state: the thread keeps running but posts nothing, which leaves the
    // queue to a direct reader such as WaitComReady.
    void Pause() { m_Flag.store(kAnnounced); }

private:
    // Declared before the thread because members are initialised in this order and the thread
    // reads the flag as soon as it starts.
    std::atomic<int> m_Flag{kPoll};
    std::thread m_Thread;
};

Monitor::Monitor(MonitorOptions options) : m_Options(std::move(options)) {
    if (m_Options.ownFile.empty())
        m_Options.ownFile = OwnModuleFile();
    g_Monitor = this;
}

Monitor::~Monitor() {
    // The watcher threads use the slots and post to the display window, so they end before either
    // is destroyed.
    m_ComWatcher.reset();
    m_LmWatcher.reset();
    if (m_Display && IsWindow(m_Display))
        DestroyWindow(m_Display);
    if (m_Main && IsWindow(m_Main))
        DestroyWindow(m_Main);
    // After a start that ended early one or both slots may still be unopened.
    for (HANDLE* h : {&m_ComToSm, &m_LmToSm})
        if (*h != INVALID_HANDLE_VALUE)
            CloseHandle(*h);
    for (auto& p : m_Printers)
        if (p->pictures)
            FreeLibrary(p->pictures);
    if (m_Resources)
        FreeLibrary(m_Resources);
    if (g_Monitor == this)
        g_Monitor = nullptr;
}

std::string Monitor::SystemFile(std::string_view file) const {
    char folder[MAX_PATH] = {};
    GetSystemDirectoryA(folder, sizeof folder);
    return std::string(folder) + "\\" + std::string(file);
}

// The version-file lookup with the Windows folder and the system folder as destination: a copy
// found only elsewhere counts as missing, and so does no copy at all.
bool Monitor::SystemFilePresent(std::string_view file) const {
    return statusmon::InSystemFolder(file);
}

void Monitor::MissingFileBox(int textId, bool foreground) {
    // Only the instance that creates the mutex shows the box.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, kMutexMissingFile);
    // GetLastError is read straight after the creation, before another call can change it. The
    // mutex exists as long as the box is open, so a second start finds it and stays silent.
    const bool first = mutex && GetLastError() != ERROR_ALREADY_EXISTS;
    if (first) {
        const UINT type = MB_ICONWARNING | (foreground ? MB_SETFOREGROUND : 0);
        MessageBoxA(0, Res(textId).c_str(), Res(kStrCaption).c_str(), type);
        ReleaseMutex(mutex);
    }
    if (mutex)
        CloseHandle(mutex);
}

// A printer start needs the picture library of its own model. Other starts name no model to check,
// so one library of the table is enough.
bool Monitor::PicturesPresent(const ParsedLine& line) const {
    if (line.kind == StartKind::Printer) {
        const MonitorModelRow* row = FindMonitorModel(line.request.model);
        return row && SystemFilePresent(row->pictures);
    }
    for (const MonitorModelRow& row : MonitorModelTable())
        if (SystemFilePresent(row.pictures))
            return true;
    return false;
}

// True means that a running monitor's window was found, and the callers then end this start. The
// text is cut to 511 characters.
bool Monitor::HandOver(std::string_view commandLine) const {
    HWND running = FindWindowA(kMainClass, MainTitle().c_str());
    if (!running)
        return false;
    const std::string text(commandLine.substr(0, kAtomText - 1));
    const ATOM atom = GlobalAddAtomA(text.c_str());
    // The message is posted rather than sent, so this process need not wait; a global atom
    // outlives the process that added it.
    if (atom)
        PostMessageA(running, kMsgHandOver, atom, 0);
    return true;
}

// The mailslot doubles as the single-instance lock, since a second creation of the same name
// fails. If the name is taken but no main window is found yet, the other instance may still be
// starting, so the hand-over is tried again after a wait. With the name taken throughout, the
// waits add up to 200 + 10 * 100 = 1200 ms.
bool Monitor::ClaimInstance(std::string_view commandLine) {
    const std::string path = MailslotPath(Channel::ComToSm);
    for (int attempt = 0; attempt <= kClaimRetries; ++attempt) {
        m_ComToSm = CreateMailslotA(path.c_str(), 0, MAILSLOT_WAIT_FOREVER, nullptr);
        if (m_ComToSm != INVALID_HANDLE_VALUE)
            return true;
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            Sleep(attempt == 0 ? kClaimWaitMs : kWatchMs);
            if (HandOver(commandLine))
                return false;
        } else {
            Sleep(kWatchMs);
        }
    }
    return false;
}

// False means that this process should end, either because something is missing or because a
// running monitor got the command line. The cheap checks and the hand-over come before the
// libraries of the analysis and the windows, and the communication process is started last, once
// both slots exist.
bool Monitor::Start(std::string_view commandLine) {
    m_Row = FindOwnModelRow(m_Options.ownFile, 0);
    if (!m_Row)
        return false;
    // This mutex is held while another start shows the missing-resource box further down, so a
    // second box is avoided.
    if (HANDLE busy = OpenMutexA(SYNCHRONIZE, FALSE, kMutexMissingResource)) {
        CloseHandle(busy);
        return false;
    }
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version)) {
        m_Windows98 = version.dwMajorVersion > 4 || version.dwMinorVersion > 9;
        // On Windows 9x the high word of the build number repeats the major and minor version. A
        // build number of 0x040A08AE gives 0x0A, which is 10 and so class 1; a minor version of 90
        // gives class 2.
        const DWORD minor = (version.dwBuildNumber >> 16) & 0xFF;
        m_WindowsClass = version.dwMajorVersion != 4 ? 0 : minor >= 90 ? 2 : minor >= 10 ? 1 : 0;
    }

    const LineContext context{[](std::string_view port) { return ResolvePortEntry(port); },
                              [](std::string_view model) { return FindMonitorModel(model) != nullptr; }};
    m_Line = ParseMonitorCommandLine(commandLine, context);
    if (m_Line.kind == StartKind::Invalid)
        return false;
    // A logon start waits about three seconds before it looks for files or a running monitor. The
    // flag later makes RegisterMonitoredPrinter minimise the display instead of showing it.
    if (m_Line.logon) {
        for (int i = 0; i < kLogonWaits; ++i)
            Sleep(kWatchMs);
        m_Logon = true;
    }
    // A start with a bare port reports missing files to the language monitor and shows no box for
    // them.
    const bool bare = m_Line.kind == StartKind::BarePort;
    m_LastBarePort = bare;

    m_Resources = statusmon::LoadResourceLibrary(*m_Row);
    if (!m_Resources) {
        if (bare) {
            SendSmToLm(kLmMissingFile, m_Line.raw, true);
            return false;
        }
        HANDLE mutex = CreateMutexA(nullptr, TRUE, kMutexMissingResource);
        MessageBoxA(0, Res(kStrMissingResource).c_str(), Res(kStrCaption).c_str(), MB_ICONWARNING);
        if (mutex) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
        return false;
    }
    if (HandOver(commandLine))
        return false;
    m_Resume.ClearParallel();

    if (!SystemFilePresent(m_Row->analysis)) {
        if (bare)
            SendSmToLm(kLmMissingFile, m_Line.raw, true);
        else
            MissingFileBox(kStrMissingFile, false);
        return false;
    }
    if (!m_Analysis.Load(SystemFile(m_Row->analysis)))
        return false;
    if (!PicturesPresent(m_Line)) {
        if (bare)
            SendSmToLm(kLmMissingFile, m_Line.raw, true);
        else if (FindMonitorModel(m_Line.request.model))
            MissingFileBox(kStrMissingFile, true);
        return false;
    }
    if (!ClaimInstance(commandLine))
        return false;
    if (!CreateWindows())
        return false;
    m_LmToSm = CreateMailslotA(MailslotPath(Channel::LmToSm).c_str(), 0, MAILSLOT_WAIT_FOREVER, nullptr);
    if (m_LmToSm == INVALID_HANDLE_VALUE)
        return false;
    // The slot read by HandleLmMessage exists by now, so a record written in answer to this one
    // has somewhere to go.
    if (bare)
        SendSmToLm(command::kReady, m_Line.raw, true);

    // The watchers exist before the first wait for the communication process, which pauses one.
    m_ComWatcher = std::make_unique<Watcher>(m_ComToSm, m_Display, SMD_COMTOSM_WAITING);
    m_LmWatcher = std::make_unique<Watcher>(m_LmToSm, m_Display, SMD_LMTOSM_WAITING);
    // Keeps the ready record in the queue for WaitComReady instead of announcing it to the display
    // window.
    m_ComWatcher->Pause();

    if (!bare) {
        const int started = StartComProcess();
        if (started == -2)
            return false;
        if (started == 1)
            WaitComReady();
        MonitorRequest request = m_Line.request;
        // Printers are looked up by port, so the name must be in its normal form before
        // registration and lookup.
        request.port = NormalizePortName(request.port);
        RegisterMonitoredPrinter(request);
        MonitoredPrinter* p = FindMutable(request.port);
        // A printer with differing driver versions, or one whose communication process did not
        // report ready, is registered but not attached.
        if (p && !p->versionMismatch && !m_ReadyFailed) {
            SendToComProcess(command::kAttach, p->request, true);
            p->attachSent = true;
        }
        // Cleared only after the registration, which uses it to choose between minimising and
        // showing the window.
        m_Logon = false;
        EnableMenuItem(m_Menu, kCmdStartUp, MF_BYCOMMAND | MF_ENABLED);
    }
    m_ComWatcher->Poll();
    m_LmWatcher->Poll();
    return true;
}

int Monitor::RunLoop() {
    MSG msg{};
    while (GetMessageA(&msg, 0, 0, 0)) {
        bool taken = false;
        // Open dialogs see the message first, for their keyboard handling. Once one has taken it,
        // it must not be translated or dispatched again.
        for (HWND dialog : {m_Confirm, m_About, m_LibraryWindow, m_Page})
            if (!taken && dialog && IsWindow(dialog) && IsDialogMessageA(dialog, &msg))
                taken = true;
        if (!taken) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    m_Ended = true;
    return static_cast<int>(msg.wParam);
}

void Monitor::Pump(unsigned ms) {
    const DWORD end = UiClockNow() + ms;
    MSG msg{};
    // The signed difference keeps the deadline right when the tick counter wraps: with end 0x10
    // and now 0xFFFFFFF8 it is 24, so the loop goes on.
    while (!m_Ended && static_cast<int32_t>(end - UiClockNow()) > 0) {
        if (!PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) {
            Sleep(5);
            continue;
        }
        if (msg.message == WM_QUIT) {
            m_Ended = true;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

LRESULT Monitor::MainProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
    case kMsgHandOver:
        HandleHandOverMessage(static_cast<ATOM>(w));
        return 0;
    // Destroying the main window ends the message loop; the display window is separate.
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(h, msg, w, l);
    }
}

void Monitor::HandleHandOverMessage(ATOM atom) {
    char text[kAtomText] = {};
    const UINT length = GlobalGetAtomNameA(atom, text, sizeof text);
    // The atom is deleted only after its text has been copied. GlobalDeleteAtom returns zero in
    // the normal case, so the function goes on.
    if (length == 0 || GlobalDeleteAtom(atom) != 0)
        return;
    const LineContext context{[](std::string_view port) { return ResolvePortEntry(port); },
                              [](std::string_view model) { return FindMonitorModel(model) != nullptr; }};
    ParsedLine line = ParseMonitorCommandLine(std::string_view(text, length), context);
    if (line.logon) {
        for (int i = 0; i < kLogonWaits; ++i)
            Sleep(kWatchMs);
        m_Logon = true;
    }
    // A printer line whose picture library is missing is dropped here without a box.
    if (line.kind == StartKind::Printer && PicturesPresent(line)) {
        m_LastBarePort = false;
        // An open confirmation, library or about window keeps the display from being brought to
        // the front.
        if (!m_Confirm && !m_LibraryWindow && !m_About) {
            if (!m_Logon) {
                SetForegroundWindow(m_Display);
                ShowDisplay(kShowReasonSelect);
            } else if (IsWindowVisible(m_Display)) {
                // The display is already in view, so dropping the flag stops the registration
                // below from minimising it.
                m_Logon = false;
            }
        }
        EnableMenuItem(m_Menu, kCmdStartUp, MF_BYCOMMAND | MF_ENABLED);
        HandleHandOver(line.request);
        m_Analysis.SetStatMode(RequestFields(line.request), 1);
    } else if (line.kind == StartKind::BarePort) {
        // While this is set, RebuildResumeList does not write the resume list.
        m_LastBarePort = true;
        SendSmToLm(command::kReady, line.raw, true);
    }
    m_ClosedByUser = false;
    m_Logon = false;
}

// ---- the communication process ----

int Monitor::StartComProcess() {
    if (FindWindowA(kMainClass, ComTitle().c_str()))
        return -1;
    if (!SystemFilePresent(m_Row->comProcess)) {
        MissingFileBox(kStrMissingFile, false);
        return -2;
    }
    // CreateProcessA takes a writable command line, hence the local string.
    std::string line = SystemFile(m_Row->comProcess) + " SM;";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &si, &pi))
        return -2;
    // Closing the handles does not end the process; its window title is what later calls look for.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 1;
}

bool Monitor::WaitComReady() {
    if (m_ComWatcher)
        m_ComWatcher->Pause();
    bool ready = true;
    // The first message decides: a ready record clears m_ReadyFailed, and another or undecodable
    // one sets it. If none arrives in the time given, m_ReadyFailed keeps its value and the result
    // is true.
    for (int i = 0; i < kReadyTries; ++i) {
        const auto bytes = ReadMessage(m_ComToSm);
        if (!bytes) {
            Sleep(kWatchMs);
            continue;
        }
        const auto record = DecodeMailslotRecord(*bytes);
        if (record && record->command == command::kReady) {
            m_ReadyFailed = false;
        } else {
            m_ReadyFailed = true;
            ready = false;
        }
        break;
    }
    if (m_ComWatcher)
        m_ComWatcher->Poll();
    return ready;
}

void Monitor::SendToComProcess(int16_t cmd, const MonitorRequest& request, bool withModel) {
    auto startIfNeeded = [this] {
        const int started = StartComProcess();
        if (started == 1)
            WaitComReady();
        return started != -2;
    };
    // An attach makes sure that the process runs first; the other commands do not start it.
    if (cmd == command::kAttach && !startIfNeeded())
        return;
    std::vector<uint8_t> extra;
    // A model missing from the table sends the command without a model record.
    if (withModel)
        if (const MonitorModelRow* row = FindMonitorModel(request.model))
            extra = EncodeModelRecord(BuildModelRecord(request, *row));
    if (!WriteSmToCom(cmd, request.model, request.port, extra)) {
        // A failed write is repeated once, and just for an attach, after another attempt to start
        // the process. Other commands are dropped.
        if (cmd != command::kAttach || !startIfNeeded() ||
            !WriteSmToCom(cmd, request.model, request.port, extra))
            return;
    }
    // Each attach that was written arms the watchdog; the next message read by HandleComReply
    // stops it.
    if (cmd == command::kAttach)
        SetTimer(m_Display, kTimerWatchdog, kWatchdogMs, nullptr);
}

void Monitor::SendAttach(MonitoredPrinter& p, int16_t cmd) {
    SendToComProcess(cmd, p.request, cmd != command::kReplyRequest);
}

void Monitor::Watchdog() {
    // A window timer repeats until it is killed, and this one should act once.
    KillTimer(m_Display, kTimerWatchdog);
    // If the process still runs or cannot be started there is nothing to repeat. A fresh process
    // knows no printer, so the current one is attached again, which also rearms the timer.
    if (StartComProcess() != 1)
        return;
    WaitComReady();
    if (m_Current)
        SendToComProcess(command::kAttach, m_Current->request, true);
}

void Monitor::Analyse(std::span<const uint8_t> record, const std::string& port, const std::string& model) {
    m_Analysis.StatusAnalysis(record, port, model);
}

// A locally made record takes the same path through the analysis as a received one, so the display
// needs no second way to be updated.
void Monitor::Synthesise(int16_t cmd, const std::string& port, const std::string& model) {
    Analyse(SynthesisedRecord(cmd, model, port), port, model);
}

void Monitor::HandleComReply() {
    // Polling resumes before the read so that further queued messages are announced too. An extra
    // announcement for the message taken below finds an empty slot and returns.
    if (m_ComWatcher)
        m_ComWatcher->Poll();
    const auto bytes = ReadMessage(m_ComToSm);
    if (!bytes)
        return;
    KillTimer(m_Display, kTimerWatchdog);
    const auto record = DecodeChannelRecord(Channel::ComToSm, *bytes);
    if (!record)
        return;
    MonitoredPrinter* p = FindMutable(record->port);
    if (!p)
        return;
    const MonitorModelRow* row = FindMonitorModel(record->model);
    const auto mapped = RemapReply(record->command, row && row->busyCode == 1);
    if (!mapped)
        return;
    p->receiving = mapped->receiving;
    std::vector<uint8_t> passed = *bytes;
    // The command lies in bytes 2 and 3, low byte first, and the rest of the record stays as
    // received. A reply mapped to 268, which is 0x010C, writes 0x0C and then 0x01.
    passed[2] = static_cast<uint8_t>(mapped->command & 0xFF);
    passed[3] = static_cast<uint8_t>((mapped->command >> 8) & 0xFF);
    Analyse(passed, record->port, record->model);
}

void Monitor::RegisterMonitoredPrinter(const MonitorRequest& request) {
    const int started = StartComProcess();
    if (started == -2)
        return;
    if (started == 1)
        WaitComReady();
    const bool mismatch = !CheckDriverVersions(request.model);
    // A printer already known may have been attached before the versions came to differ, so it is
    // detached here.
    if (MonitoredPrinter* known = FindMutable(request.port)) {
        known->versionMismatch = mismatch;
        if (mismatch) {
            SendToComProcess(command::kDetach, known->request, false);
            known->attachSent = false;
        }
    }
    // The announcement goes through the analysis before the entry is looked up again, because a
    // new printer may have no entry until then.
    Synthesise(kRecordAnnounce, request.port, request.model);
    // In the background case the display stays with the printer it is showing.
    if (!m_Background)
        m_Analysis.CurDispPort(request.port, request.model);
    MonitoredPrinter* p = FindMutable(request.port);
    if (!p)
        return;
    DisplayProc(m_Display, SMD_CANCEL_DISABLED, 1, reinterpret_cast<LPARAM>(request.port.c_str()));
    DisplayProc(m_Display, SMD_PRINTER_NAME, reinterpret_cast<WPARAM>(request.printer.c_str()),
                reinterpret_cast<LPARAM>(request.port.c_str()));
    if (p == m_Current)
        SetStatusControls(true);
    if (m_Logon) {
        ShowWindow(m_Display, SW_MINIMIZE);
        SetWindowTextA(m_Display, Res(kStrCaption).c_str());
    } else if (!IsWindowVisible(m_Display)) {
        ShowDisplay(kShowReasonSelect);
        Retitle();
    }
    // Differing versions take precedence, so a communication process that is not ready is reported
    // only when the versions agree.
    if (mismatch)
        Synthesise(kRecordVersionsDiffer, request.port, request.model);
    else if (m_ReadyFailed)
        Synthesise(kRecordNotReady, request.port, request.model);
    p->request = request;
    p->port = request.port;
    p->model = request.model;
    p->printer = request.printer;
    p->active = true;
    p->attached = true;
    p->receiving = false;
    p->versionMismatch = mismatch;
    // Comes after active and attached are set, since the list takes up printers with both flags.
    RebuildResumeList();
    SaveMonitorSettings(m_Settings);
}

// An unknown port is registered. An attached printer is registered again when its model or printer
// name changed; with both unchanged it is at most selected. A detached one is attached again if
// its request changed or it was inactive, and is then selected.
void Monitor::HandleHandOver(MonitorRequest request) {
    request.port = NormalizePortName(request.port);
    MonitoredPrinter* p = FindMutable(request.port);
    auto attach = [this](MonitoredPrinter& q) {
        // The first attach of a printer goes out as kAttach, later ones as kAttachCopy.
        SendAttach(q, q.attachSent ? command::kAttachCopy : command::kAttach);
        q.attachSent = true;
    };
    // After a registration: a printer whose language monitor carries another version stays
    // detached.
    auto attachRegistered = [&](MonitoredPrinter& q) {
        if (q.versionMismatch)
            q.attachSent = false;
        else
            attach(q);
    };
    if (!p) {
        // With the current printer detached, the new one is registered without taking over the
        // display. The flag covers just this one call.
        m_Background = !m_Printers.empty() && m_Current && !m_Current->attached;
        RegisterMonitoredPrinter(request);
        m_Background = false;
        if (MonitoredPrinter* added = FindMutable(request.port)) {
            added->attachSent = false;
            attachRegistered(*added);
        }
        return;
    }
    if (p->attached) {
        if (request.model != p->model) {
            // A change of model is refused while the printer is receiving.
            if (p->receiving)
                return;
            // The picture lists and the library belong to the old model. The pointer is cleared as
            // well, or the destructor would free the library twice.
            p->main = {};
            p->guide = {};
            if (p->pictures)
                FreeLibrary(p->pictures);
            p->pictures = nullptr;
        } else if (request.printer == p->printer) {
            if (p != m_Current && m_Current && m_Current->attached)
                OnCommand(kCmdPrinterFirst + p->menuId);
            return;
        } else {
            DisplayProc(m_Display, SMD_PRINTER_NAME, reinterpret_cast<WPARAM>(request.printer.c_str()),
                        reinterpret_cast<LPARAM>(request.port.c_str()));
            p->request = request;
            if (p != m_Current) {
                p->warnings = kWarningsUndetermined;
                p->inkType[0] = p->inkType[1] = 0;
            }
        }
        RegisterMonitoredPrinter(request);
        if (MonitoredPrinter* again = FindMutable(request.port))
            attachRegistered(*again);
        return;
    }
    // Compared with the stored request, not with the model and printer fields that the attached
    // branch uses.
    if (request.model != p->request.model) {
        p->request = request;
        attach(*p);
    } else if (request.printer != p->request.printer) {
        p->request.printer = request.printer;
        attach(*p);
    } else if (!p->active) {
        SendAttach(*p, command::kAttach);
        p->attachSent = true;
    }
    p->active = true;
    if (p != m_Current)
        SelectPrinter(*p);
}

// ---- the language monitor and the driver ----

std::string Monitor::LmPortPart(std::string_view port) const {
    // A port without an entry, or with an empty lmPort, is passed on unchanged.
    for (const auto& p : m_Printers)
        if (p->port == port && !p->lmPort.empty())
            return p->lmPort;
    return std::string(port);
}

void Monitor::SendSmToLm(int16_t cmd, std::string_view port, bool own) {
    // With own set the port text goes out as given, as a bare-port start needs before it has a
    // printer entry.
    WriteSmToLm(cmd, own ? std::string(port) : LmPortPart(port));
}

void Monitor::SendSmToLmData(int16_t cmd, std::span<const uint8_t> data, std::string_view port) {
    // Data for a port that is not monitored is dropped.
    if (Find(port))
        WriteSmToLm(cmd, LmPortPart(port), data);
}

void Monitor::HandleLmMessage() {
    if (m_LmWatcher)
        m_LmWatcher->Poll();
    const auto bytes = ReadMessage(m_LmToSm);
    if (!bytes)
        return;
    // The record passes unchanged, but only once its texts are where its head says.
    const auto record = DecodeMailslotRecord(*bytes);
    if (!record)
        return;
    Analyse(*bytes, record->port, record->model);
}

void Monitor::CallSetMenuItem() {
    m_Settings.resourceOffset = 0;
    m_Settings.windows98OrLater = m_Windows98 ? 1 : 0;
    m_Analysis.SetMenuItem(&m_Settings);
}

void Monitor::RebuildResumeList() {
    SaveMonitorSettings(m_Settings);
    for (const auto& p : m_Printers)
        if (p->active && p->attached)
            m_Resume.Add(p->request);
    // After a bare-port start or hand-over the list is updated in memory but not saved.
    if (!m_LastBarePort)
        SaveResumeList(m_Resume, m_Settings, m_Row->restarter);
}

MonitorRequestFields RequestFields(const MonitorRequest& r) {
    // The fields start zeroed and at most STATUS_TEXT_FIELD - 1 bytes are copied into each, so a
    // text that is too long is cut and still ends in a zero.
    MonitorRequestFields f{};
    auto put = [](char(&field)[STATUS_TEXT_FIELD], const std::string& text) {
        std::memcpy(field, text.data(), std::min(text.size(), STATUS_TEXT_FIELD - 1));
    };
    put(f.port, r.port);
    put(f.model, r.model);
    put(f.printer, r.printer);
    put(f.logon, r.logon);
    return f;
}

Monitor* RunningMonitor() {
    return g_Monitor;
}

std::string ResolvePortEntry(std::string_view text) {
    std::string port;
    statusmon::ResolvePortEntry(text, port);
    return port;
}

// HandOver finds the running monitor by this title, so the main window must carry exactly this
// text. The version word keeps monitors with another one apart.
std::string MainTitle() {
    return std::string("Mervan HX Status Monitor WW ") + std::string(kVersionWord);
}

// StartComProcess takes a main-class window with this title as proof that the process runs, so
// that process must use the same text.
std::string ComTitle() {
    return std::string("Mervan HX Status COM WW ") + std::string(kVersionWord);
}

} // namespace statora
