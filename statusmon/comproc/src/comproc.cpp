// Start-up, the message loop that polls the three mailslots every 100 ms, the idle exit one
// second after the last user, the end of the Windows session, and the status monitor's
// requests. The attach changes what the poll thread fetches with, so it runs with polling
// paused; no request takes a lock that does not exist, because a session carries both its
// locks for all its life.
#include "comproc.h"

#include "fetch.h"
#include "portkind.h"
#include "statusreg.h"

#include "statusmon/names.h"
#include "statusmon/protocol.h"

#include "qp/sync.h"

#include <algorithm>

namespace linkora {

using namespace qp;
using namespace statusmon;

namespace {

constexpr const char* kClassName = "Mervan HX Status Monitor WW Class";
constexpr std::string_view kTitlePrefix = "Mervan HX Status COM WW ";
constexpr DWORD kLoopPauseMs = 100;
constexpr UINT kIdleMs = 1000;
constexpr UINT kListRetryMs = 1500;
constexpr DWORD kExStyleLeft = 0;
// Longest port or alias name taken from the command line; further characters are cut off.
constexpr std::size_t kMaxLinePort = 257;
constexpr ReaderSlot kSlots[] = {kSmToCom, kLmToCom, kLstToCom};
// Runs parallel to kSlots. The loop sets m_Marks by position here and the window procedure clears
// it by ReaderSlot value, so both arrays must stay in enum order.
constexpr UINT kSlotMessages[] = {kMsgSmToCom, kMsgLmToCom, kMsgLstToCom};

// Set before the window is created, because CreateWindowExA already sends messages to the
// procedure; while it is null, messages get default handling.
ComProcess* g_Process = nullptr;

LRESULT ComWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    return g_Process ? g_Process->WindowProc(h, msg, w, l) : DefWindowProcA(h, msg, w, l);
}

// Used both to search for a running process and to create the window, so the two must build the
// same text. The version word is part of it, so a process with another version word is not found.
std::string WindowTitle() {
    return std::string(kTitlePrefix) + std::string(kVersionWord);
}

// The keyword and what follows it: a keyword stands alone or before ";".
bool Keyword(std::string_view line, std::string_view word, std::string_view& rest) {
    // "LM;LPT1" with the word "LM" leaves "LPT1" in rest, and "LM" alone leaves it empty. "LMX" is
    // refused, though rest has been changed by then, so callers use rest only after true.
    if (!line.starts_with(word))
        return false;
    rest = line.substr(word.size());
    if (!rest.empty() && rest.front() != ';')
        return false;
    if (!rest.empty())
        rest.remove_prefix(1);
    return true;
}

// Who started the process hears that it could not serve: 770 to the language monitor's port
// channel, 769 to the monitors'.
void NoticeStarter(const CommandLine& line, int16_t lmCode) {
    switch (line.mode) {
    case Mode::LanguageMonitor:
        SendComToLm(lmCode, line.alias.empty() ? line.port : line.alias);
        break;
    case Mode::StatusMonitor:
        SendComRecord(command::kReady, {}, {}, false);
        break;
    case Mode::ListMonitor:
        SendComRecord(command::kReady, {}, {}, true);
        break;
    }
}

} // namespace

// Leading spaces are skipped and the keywords are case-sensitive. Whatever follows "SM;" or "LST;"
// is ignored; only "LM" needs a name after it.
std::optional<CommandLine> ParseCommandLine(std::string_view line) {
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    std::string_view rest;
    CommandLine parsed;
    if (Keyword(line, "SM", rest))
        return parsed;
    if (Keyword(line, "LST", rest)) {
        parsed.mode = Mode::ListMonitor;
        return parsed;
    }
    if (!Keyword(line, "LM", rest))
        return std::nullopt;
    // The name ends at the next ";" or after 257 characters. For "LPT1;x" find gives 4 and the
    // name is "LPT1"; with no ";" find gives npos and the limit applies.
    const std::string_view named = rest.substr(0, std::min(rest.find(';'), kMaxLinePort));
    if (named.empty())
        return std::nullopt;
    parsed.mode = Mode::LanguageMonitor;
    // A name counts as an alias only if it has an alias number and its entry can be looked up.
    // Otherwise it is taken literally as the port, and alias stays empty.
    if (auto port = AliasNumber(named) ? LookupPortEntry(named) : std::nullopt) {
        parsed.alias = std::string(named);
        parsed.port = *port;
    } else {
        parsed.port = std::string(named);
    }
    return parsed;
}

// Claims the single instance, creates the window and mailslots, tells the starter, then loops
// until WM_QUIT. A failed start returns 0 without entering the loop.
int ComProcess::Run(const CommandLine& line) {
    m_Line = line;
    g_Process = this;
    const std::string title = WindowTitle();
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = ComWindowProc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = kClassName;
    // The search comes first, so a second process neither registers the class nor opens mailslots
    // that the running one already owns.
    if (FindWindowA(kClassName, title.c_str()) || !RegisterClassA(&wc)) {
        NoticeStarter(line, command::kComFailed);
        return 0;
    }
    m_Window = CreateWindowExA(kExStyleLeft, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, 0, nullptr, nullptr, nullptr);
    if (!m_Window)
        return 0;
    UsbPortMonLoad();
    if (!m_Mailslots.Create()) {
        NoticeStarter(line, command::kComFailed);
        DestroyWindow(m_Window);
        UsbPortMonFree();
        return 0;
    }
    // Sent only once the mailslots exist, so a starter that answers at once has a reader to write
    // to.
    NoticeStarter(line, command::kReady);
    if (line.mode == Mode::LanguageMonitor) {
        PortSession& s = GetPortSession(line.port);
        // This bit makes a later status monitor attach put its model and printer in the saved
        // fields instead of the live ones. The session itself keeps NothingLeft false.
        s.flags |= kLmHoldsBit;
        if (!line.alias.empty()) {
            s.context.alias = line.alias;
            s.context.useAlias = true;
        }
    }
    ResetAllMonitoring(true);

    MSG msg{};
    bool quit = false;
    while (!quit) {
        bool busy = false;
        // Peeking without removal means GetMessageA is called only when a message is there and
        // cannot block the mailslot polling. One message is handled per pass.
        if (PeekMessageA(&msg, 0, 0, 0, PM_NOREMOVE)) {
            busy = true;
            if (!GetMessageA(&msg, 0, 0, 0)) {
                quit = true;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // A mark means that a message for this slot is already posted and not yet handled. It
        // keeps the queue to one message per slot, however often the loop comes round before the
        // record is read.
        for (std::size_t i = 0; i < std::size(kSlots); ++i)
            if (!m_Marks[i] && m_Mailslots.Waiting(kSlots[i])) {
                PostMessageA(m_Window, kSlotMessages[i], 0, 0);
                m_Marks[i] = true;
            }
        // Sleeps only when the pass handled no message and no slot is marked, so a backlog of
        // records is worked off without the 100 ms pause.
        if (!busy && std::none_of(std::begin(m_Marks), std::end(m_Marks), [](bool b) { return b; }))
            Sleep(kLoopPauseMs);
    }
    m_Sessions.clear();
    m_ListRecords.clear();
    m_Mailslots.Close();
    UsbPortMonFree();
    Ieee1394MonFree();
    g_Process = nullptr;
    // The loop ends with WM_QUIT in msg, so wParam is the code given to PostQuitMessage.
    return static_cast<int>(msg.wParam);
}

LRESULT ComProcess::WindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    // The mark is cleared before reading, so the loop can post for the next record even if this
    // one is unreadable or does not decode. Records are still read while the session is ending;
    // they are just not acted on.
    const auto take = [this](ReaderSlot slot, Channel channel) -> std::optional<MailslotRecord> {
        m_Marks[slot] = false;
        const auto bytes = m_Mailslots.Read(slot);
        return bytes ? DecodeChannelRecord(channel, *bytes) : std::nullopt;
    };
    switch (msg) {
    case kMsgSmToCom:
        if (auto r = take(kSmToCom, Channel::SmToCom); r && !m_EndingSession)
            HandleMonitorRequest(*r);
        return 0;
    case kMsgLmToCom:
        KillTimer(h, kIdleTimer);
        if (auto r = take(kLmToCom, Channel::LmToCom); r && !m_EndingSession)
            HandleLmMessage(*r);
        return 0;
    case kMsgLstToCom: {
        KillTimer(h, kListRetryTimer);
        m_Marks[kLstToCom] = false;
        // Read here without take, because the raw bytes are needed: a request that
        // HandleListRequest refuses is stored whole and tried again after 1500 ms. A newer list
        // message cancels the timer of an earlier stored one.
        const auto bytes = m_Mailslots.Read(kLstToCom);
        const auto r = bytes ? DecodeChannelRecord(Channel::LstToCom, *bytes) : std::nullopt;
        if (r && !m_EndingSession && !HandleListRequest(*r)) {
            m_StoredListRecord = *bytes;
            SetTimer(h, kListRetryTimer, kListRetryMs, nullptr);
        }
        return 0;
    }
    case kMsgArmIdle:
        SetTimer(h, kIdleTimer, kIdleMs, nullptr);
        return 0;
    case WM_TIMER:
        // Windows timers repeat until killed, so killing first makes both of them one-shot. The
        // list retry sets its timer again when the request is refused once more.
        KillTimer(h, w);
        // Checked again at expiry, since a session or the list monitor may have arrived during the
        // second of waiting.
        if (w == kIdleTimer && NothingLeft())
            DestroyWindow(h);
        if (w == kListRetryTimer) {
            const auto r = DecodeChannelRecord(Channel::LstToCom, m_StoredListRecord);
            if (r && !m_EndingSession && !HandleListRequest(*r))
                SetTimer(h, kListRetryTimer, kListRetryMs, nullptr);
        }
        return 0;
    case WM_DESTROY:
        if (NothingLeft())
            PostQuitMessage(0);
        return 0;
    case WM_ENDSESSION:
        // wParam is zero when the end of the session was cancelled; work then goes on as before.
        if (w)
            EndSession();
        return 0;
    default:
        return DefWindowProcA(h, msg, w, l);
    }
}

void ComProcess::EndSession() {
    // Set before the threads are stopped, so requests dispatched from now on are read and dropped
    // and cannot start polling again.
    m_EndingSession = true;
    for (auto& s : m_Sessions)
        s->StopPollThread();
    for (auto& r : m_ListRecords)
        r->ending = true;
    ResetAllMonitoring(true);
}

// Port names are compared exactly, including case. The pointer stays valid while other sessions
// are added, because the vector holds owning pointers, but not past RemovePortSession for that
// port.
PortSession* ComProcess::FindPortSession(std::string_view port) {
    const auto it =
        std::find_if(m_Sessions.begin(), m_Sessions.end(), [port](const auto& s) { return s->port == port; });
    return it == m_Sessions.end() ? nullptr : it->get();
}

PortSession& ComProcess::GetPortSession(std::string_view port) {
    if (PortSession* s = FindPortSession(port))
        return *s;
    m_Sessions.push_back(std::make_unique<PortSession>(std::string(port)));
    return *m_Sessions.back();
}

void ComProcess::RemovePortSession(std::string_view port) {
    std::erase_if(m_Sessions, [port](const auto& s) { return s->port == port; });
}

// A null driverModel accepts whichever model the session has. A session whose lastState is still 0
// counts as active, as only the four listed states rule it out.
bool ComProcess::IsPortActive(std::string_view port, const std::string* driverModel) {
    const PortSession* s = FindPortSession(port);
    if (!s || (driverModel && s->driverModel != *driverModel))
        return false;
    const int16_t st = s->lastState;
    return st != status::kNotWatchable && st != status::kBidiOff && st != status::kLptUsb &&
           st != status::kIrDA;
}

void ComProcess::HandleMonitorRequest(const MailslotRecord& r) {
    switch (r.command) {
    case command::kAttachCopy:
        // The copy must precede the attach below, which may replace driverModel and the key table
        // and clears fullReplySeen. The text is taken under the reply lock, which is released
        // before the list records are touched.
        if (PortSession* s = FindPortSession(r.port); s && s->Attached() && m_ListConnected) {
            std::string text;
            {
                PortSession::ReplyLock lock(*s);
                text = s->context.table ? s->context.table->Text(kMaxReplyText) : std::string();
            }
            CopyReplyToListRecords(r.port, s->driverModel, text, s->context.fullReplySeen,
                                   s->context.busySince);
        }
        [[fallthrough]];
    case command::kAttach:
        KillTimer(m_Window, kIdleTimer);
        AttachMonitorPort(r, *DecodeModelRecord(r.extra));
        break;
    case command::kReplyRequest:
        ReplyRequest(r);
        break;
    case command::kRawWrite:
        RawWriteForMonitor(r);
        break;
    case command::kDetach:
        if (DetachMonitorPort(r))
            PostMessageA(m_Window, kMsgArmIdle, 0, 0);
        break;
    default:
        break;
    }
}

// Points the port's session at the requested printer, creating the session if needed, and starts
// polling. Repeating it for an attached port is allowed and is how the model changes.
void ComProcess::AttachMonitorPort(const MailslotRecord& r, const ModelRecord& m) {
    PortSession& s = GetPortSession(r.port);
    if (!s.Attached() && IsUsbPortName(r.port))
        RefreshUsbPorts();
    s.flags |= kAttachedBit;
    // Everything below is what the poll thread fetches with.
    PausedPoll paused(&s);
    // Reports the previous model as unwatched while context.modelName still names it; further down
    // it is overwritten. Skipped when the list monitor still watches that model on this port.
    if (!s.LmHolds() && !s.driverModel.empty() && s.driverModel != r.model &&
        !ListWatches(r.port, s.driverModel))
        WritePrinterStatus(status::kUnwatched, s.context.modelName, s.context, r.port);
    // While the language monitor holds the port, its live model, printer and lastState stay
    // untouched and the new values wait in the saved fields. The key table below is chosen by the
    // same test.
    if (s.LmHolds()) {
        s.savedDriverModel = r.model;
        s.savedPrinter = m.printer;
    } else {
        s.driverModel = r.model;
        s.printer = m.printer;
        s.lastState = 0;
    }
    s.pollPeriod = m.pollPeriod;
    s.context.provider = SelectPortProvider(r.port);
    s.context.kind = SelectPortKind(r.port);
    if (UsesPortAlias(s.context.kind, r.port)) {
        // An alias already in use is kept, so attaching again does not assign another entry.
        if (!s.LmHolds() && !s.context.useAlias) {
            s.context.alias = AssignPortEntry(r.port);
            s.context.useAlias = true;
        }
    } else {
        s.context.useAlias = false;
    }
    s.context.keyMissingSince.reset();
    s.context.frame = m.frame;
    s.context.flags = m.flags;
    s.context.modelName = m.modelName;
    {
        PortSession::ReplyLock lock(s);
        auto& table = s.LmHolds() ? s.context.savedTable : s.context.table;
        const std::string_view frameText = StatusFrameText(m.frame).value_or("");
        // The table is rebuilt only when the frame's key list differs, so attaching again with the
        // same keys keeps it.
        if (!table || !table->KeyListMatches(frameText))
            table = ReplyKeyTable::Build(frameText);
        s.context.fullReplySeen = false;
        const auto list = std::find_if(m_ListRecords.begin(), m_ListRecords.end(), [&](const auto& lr) {
            return lr->printer == m.printer && lr->port == r.port;
        });
        if (list != m_ListRecords.end() && !s.LmHolds()) {
            ListPrinterRecord& lr = **list;
            const std::string text = lr.context.table ? lr.context.table->Text(kMaxReplyText) : std::string();
            // Takes over what the list monitor already knows about the same printer and port. With
            // a full reply, its text is parsed and sent to the status monitor at once, without
            // waiting for a poll; otherwise the busy time and last state carry on from the list
            // record.
            if (lr.context.fullReplySeen) {
                if (!text.empty() && table) {
                    table->Parse(text);
                    SendComRecord3(command::kReplyText, text, s.driverModel, r.port, false);
                }
                s.context.fullReplySeen = true;
            } else {
                s.context.busySince = lr.context.busySince;
                s.lastState = lr.lastState;
            }
        }
    }
    WriteModelNameMap(m.modelName, r.model);
    // Comes last, when provider, alias, frame and table are all set for the thread's first fetch.
    s.StartPollThread();
}

// Answers at once only with a full reply, a lastState of 0 and some text; otherwise the request is
// noted in the session. Test and flag share one lock, so a reply stored under that lock cannot
// slip in between and leave the request unnoticed.
void ComProcess::ReplyRequest(const MailslotRecord& r) {
    PortSession& s = GetPortSession(r.port);
    PortSession::ReplyLock lock(s);
    const std::string text = s.context.table ? s.context.table->Text(kMaxReplyText) : std::string();
    if (s.context.fullReplySeen && s.lastState == 0 && !text.empty())
        SendComRecord3(command::kReplyText, text, s.driverModel, s.port, false);
    else
        s.replyRequested = true;
}

void ComProcess::RawWriteForMonitor(const MailslotRecord& r) {
    PortSession* s = FindPortSession(r.port);
    // Raw data is dropped unless the port has a running session that the language monitor does not
    // hold.
    if (!s || s->LmHolds() || !s->Running())
        return;
    // The write uses a context of its own, so the session's polling state is not changed by it.
    // Polling is paused only after a provider has been found.
    PortStatusContext scratch;
    scratch.provider = SelectPortProvider(r.port);
    if (!scratch.provider)
        return;
    PausedPoll paused(s);
    WriteRawToPort(scratch, r.extra, r.port, s->printer);
}

// Returns true only when this was the last user, which tells the caller to arm the idle exit.
bool ComProcess::DetachMonitorPort(const MailslotRecord& r) {
    PortSession& s = GetPortSession(r.port);
    s.flags &= ~kAttachedBit;
    if (m_ListConnected) {
        std::string text;
        {
            PortSession::ReplyLock lock(s);
            text = s.context.table ? s.context.table->Text(kMaxReplyText) : std::string();
        }
        CopyReplyToListRecords(r.port, s.driverModel, text, s.context.fullReplySeen, s.context.busySince);
    }
    // The language monitor still needs the session, so it stays with its thread running and only
    // the attached bit is gone.
    if (s.LmHolds())
        return false;
    // Must be set before StopPollThread. It is false while the list monitor watches this model on
    // the port.
    s.closeOnStop = !ListWatches(r.port, s.driverModel);
    s.StopPollThread();
    if (!ListWatches(r.port, s.driverModel))
        WritePrinterStatus(status::kUnwatched, s.context.modelName, s.context, r.port);
    // The printer status above depends on port and model, the port state on the port alone. If the
    // list monitor has only another model on this port, the printer is written as unwatched but
    // the port is not.
    if (!ListOnPort(r.port))
        WritePortState(r.port, status::kUnwatched, {}, s.context);
    // Destroys the session, so s must not be used afterwards. It has to precede NothingLeft, which
    // would otherwise still count this session.
    RemovePortSession(r.port);
    return NothingLeft();
}

} // namespace linkora
