// The list monitor's requests. It asks about one printer at a time; each printer it asked
// about keeps a record that follows it across ports and drivers. An answer comes from the
// status monitor's session when that watches the same port and model, else from a fetch of
// its own with the session's polling paused. A busy answer waits (the window retries the
// record) up to 7000 ms. A port the language monitor holds is never opened for the list: its
// device ID and state come from the session.
#include "comproc.h"

#include "fetch.h"
#include "portkind.h"
#include "statusreg.h"

#include "statusmon/protocol.h"

#include "qp/sync.h"

#include <algorithm>

namespace linkora {

using namespace qp;
using namespace statusmon;

namespace {

constexpr DWORD kListBusyLimitMs = 7000;
constexpr DWORD kIrDAListPauseMs = 2000;
// A session in one of these states is not in contact with a printer of its own model, so
// ListStatusQuery may try the port itself.
constexpr int16_t kForeignStates[] = {status::kNotWatchable,  status::kOpenFailed, status::kNoDeviceId,
                                      status::kOtherModel,    status::kBidiOff,    status::kLptUsb,
                                      status::kUsbNoDeviceId, status::kIrDA};
// States in which the port was turned down before it was opened. ListMonitoringOff takes them back
// even where a session exists.
constexpr int16_t kRefusedStates[] = {status::kNotWatchable, status::kBidiOff, status::kLptUsb,
                                      status::kIrDA};

template <std::size_t N> bool In(const int16_t (&set)[N], int16_t code) {
    return std::find(std::begin(set), std::end(set), code) != std::end(set);
}

// An IrDA record is matched by port alone: the functions below let it share replies with records
// of other drivers.
bool IrDARecord(const ListPrinterRecord& r) {
    return r.context.kind == kPortIrDA && (r.context.flags & modelflag::kIrDAKnown);
}

std::string TableText(const PortStatusContext& c) {
    return c.table ? c.table->Text(kMaxReplyText) : std::string();
}

} // namespace

ListPrinterRecord* ComProcess::FindListRecord(std::string_view printer) {
    const auto it = std::find_if(m_ListRecords.begin(), m_ListRecords.end(),
                                 [printer](const auto& r) { return r->printer == printer; });
    return it == m_ListRecords.end() ? nullptr : it->get();
}

// `except` leaves out the record that is being moved or removed, so the question becomes whether
// anyone else still needs this place.
bool ComProcess::ListWatches(std::string_view port, std::string_view driverModel,
                             const ListPrinterRecord* except) {
    return std::any_of(m_ListRecords.begin(), m_ListRecords.end(), [&](const auto& r) {
        return r.get() != except && r->port == port && (r->driverModel == driverModel || IrDARecord(*r));
    });
}

bool ComProcess::ListOnPort(std::string_view port, const ListPrinterRecord* except) {
    return std::any_of(m_ListRecords.begin(), m_ListRecords.end(),
                       [&](const auto& r) { return r.get() != except && r->port == port; });
}

void ComProcess::AnswerList(int16_t code, const MailslotRecord& r, std::string_view text) {
    SendComRecord3(code, text, r.model, r.port, true);
}

// Spreads one reply to every record it applies to, the asking one included, so other printers on
// the port need no fetch of their own. An IrDA record of another driver gets the text but not the
// request and busy state, which belong to the driver that was polled.
void ComProcess::CopyReplyToListRecords(std::string_view port, std::string_view driverModel,
                                        std::string_view text, bool fullReply,
                                        std::optional<DWORD> busySince) {
    for (auto& r : m_ListRecords) {
        if (r->port != port)
            continue;
        const bool same = r->driverModel == driverModel;
        if (!same && !IrDARecord(*r))
            continue;
        if (r->context.table)
            r->context.table->Parse(text);
        if (same) {
            r->context.fullReplySeen = fullReply;
            r->context.busySince = busySince;
        }
    }
}

// Must run before PlaceListRecord, which overwrites the port and driver used here. The old place
// is marked unwatched only if neither a session nor another record still uses it.
void ComProcess::ReleaseOldListPlace(ListPrinterRecord& r) {
    if (!IsPortActive(r.port, &r.driverModel) && !ListWatches(r.port, r.driverModel, &r))
        WritePrinterStatus(status::kUnwatched, r.context.modelName, r.context, r.port);
}

// Points a record at a new port and forgets what was tied to the old one. With fullReplySeen false
// the next fetch sends the request. The reply table, frame and flags are not touched;
// ListStatusQuery sets those itself.
void ComProcess::PlaceListRecord(ListPrinterRecord& r, std::string_view port, std::string_view driverModel) {
    r.port = std::string(port);
    r.driverModel = std::string(driverModel);
    r.context.fullReplySeen = false;
    r.context.deviceId.clear();
    r.context.lastReplyWritten.clear();
    r.context.provider = SelectPortProvider(port);
    r.context.kind = SelectPortKind(port);
    if (UsesPortAlias(r.context.kind, port)) {
        r.context.alias = AssignPortEntry(port);
        r.context.useAlias = true;
    } else {
        r.context.useAlias = false;
    }
}

// Gives a record that has just been placed the answer already known for the same port and driver,
// from the first match. The reply goes over as text and is parsed again, so `r` keeps its own key
// list; its table must therefore be built before this call.
void ComProcess::CopyFromSibling(ListPrinterRecord& r) {
    for (auto& other : m_ListRecords) {
        if (other.get() == &r || other->port != r.port ||
            (other->driverModel != r.driverModel && !IrDARecord(*other)))
            continue;
        r.lastState = other->lastState;
        r.context.fullReplySeen = other->context.fullReplySeen;
        if (r.context.table)
            r.context.table->Parse(TableText(other->context));
        return;
    }
}

void ComProcess::PruneListRecords() {
    std::erase_if(m_ListRecords, [this](const auto& r) {
        if (PrinterExists(r->printer))
            return false;
        if (!ListWatches(r->port, r->driverModel, r.get()))
            WritePrinterStatus(status::kUnwatched, r->context.modelName, r->context, r->port);
        return true;
    });
}

// False means that the request is not answered yet and has to be retried. Only a status query can
// return it, while the printer is busy.
bool ComProcess::HandleListRequest(const MailslotRecord& r) {
    switch (r.command) {
    case command::kListRunning:
        KillTimer(m_Window, kIdleTimer);
        m_ListConnected = true;
        return true;
    case command::kListQuery:
        return ListStatusQuery(r, *DecodeModelRecord(r.extra));
    case command::kListEnds:
        ListEnds();
        return true;
    case command::kListDeviceId:
        ListDeviceIdQuery(r);
        return true;
    case command::kListRawWrite:
        ListRawWrite(r);
        return true;
    default:
        return true;
    }
}

// The order matters: closing frames and the unwatched marks both need the records, so the list is
// cleared last. Ports with a session get no closing frame, because the session is still using
// them. The idle timer is armed again only if no session is left.
void ComProcess::ListEnds() {
    std::array<uint8_t, kReplyBuffer> reply{};
    for (auto& lr : m_ListRecords) {
        std::size_t length = 0;
        if (!FindPortSession(lr->port))
            FetchPortStatus(lr->context, reply, length, FetchMode::Closing, lr->port, lr->printer);
    }
    ListMonitoringOff();
    m_ListRecords.clear();
    m_ListConnected = false;
    if (m_Sessions.empty())
        PostMessageA(m_Window, kMsgArmIdle, 0, 0);
}

// Without a session both the port and the printer are marked unwatched. With one, the port belongs
// to the session: its state is changed only if the list had recorded a refusal, and a record with
// the session's own driver is otherwise skipped, as the session keeps that status current.
void ComProcess::ListMonitoringOff() {
    for (auto& lr : m_ListRecords) {
        if (PortSession* s = FindPortSession(lr->port)) {
            if (In(kRefusedStates, lr->lastState))
                WritePortState(lr->port, status::kUnwatched, {}, lr->context);
            else if (s->driverModel == lr->driverModel)
                continue;
        } else {
            WritePortState(lr->port, status::kUnwatched, {}, lr->context);
        }
        WritePrinterStatus(status::kUnwatched, lr->context.modelName, lr->context, lr->port);
    }
}

// Answers one status query by the first source that fits: a refusal from the port check, the
// session's reply, the record's last answer while the language monitor holds the port, or a fetch
// of its own. On the way the printer's record is created or moved to the asked port and driver.
// Returns false only for a busy printer, so that the window asks again.
bool ComProcess::ListStatusQuery(const MailslotRecord& q, const ModelRecord& m) {
    const std::string& P = q.port;
    const std::string& M = q.model;
    // No tick is passed, so an unreadable printer setting is refused at once here, without the
    // grace that a poll gets.
    if (const int16_t code = CheckPortAllowed(m.flags, P, m.printer, nullptr, kPortUnwatched)) {
        AnswerList(code, q);
        if (ListPrinterRecord* old = FindListRecord(m.printer)) {
            // With a session on the same port and driver the registry is left to it, and just the
            // record is dropped.
            if (!IsPortActive(P, &M)) {
                if (old->port != P || old->driverModel != M) {
                    ReleaseOldListPlace(*old);
                    if (old->port != P && !IsPortActive(old->port) && !ListOnPort(old->port, old))
                        WritePortState(old->port, status::kUnwatched, {}, old->context);
                }
                old->lastState = code;
                if (old->port != P)
                    PlaceListRecord(*old, P, M);
                if (!ListOnPort(P, old) && !IsPortActive(P))
                    WritePortState(P, code, {}, old->context);
                if (!ListWatches(P, M, old))
                    WritePrinterStatus(code, m.modelName, old->context, P);
            }
            // Comes last because the writes above still use the record's context. A refused
            // printer keeps no record, so its next accepted query starts afresh.
            std::erase_if(m_ListRecords, [old](const auto& r) { return r.get() == old; });
        }
        return true;
    }
    const std::string_view frameText = StatusFrameText(m.frame).value_or("");
    PortSession* S = FindPortSession(P);
    ListPrinterRecord* R = FindListRecord(m.printer);
    if (R && (R->port != P || R->driverModel != M)) {
        ReleaseOldListPlace(*R);
        if (R->port != P && !IsPortActive(R->port) && !ListOnPort(R->port, R))
            WritePortState(R->port, status::kUnwatched, {}, R->context);
        // A table with the same keys is kept; a different frame needs a new one, since replies are
        // parsed by its keys.
        if (!R->context.table || !R->context.table->KeyListMatches(frameText))
            R->context.table = ReplyKeyTable::Build(frameText);
        PlaceListRecord(*R, P, M);
        CopyFromSibling(*R);
        // Needed just for the first user of a USB port: with another record on it or an attached
        // session, the port is already known.
        if (IsUsbPortName(P) && !ListOnPort(P, R) && !(S && S->Attached()))
            RefreshUsbPorts();
    }
    if (!R) {
        m_ListRecords.push_back(std::make_unique<ListPrinterRecord>());
        R = m_ListRecords.back().get();
        R->printer = m.printer;
        PlaceListRecord(*R, P, M);
        R->context.table = ReplyKeyTable::Build(frameText);
        CopyFromSibling(*R);
        if (IsUsbPortName(P) && !ListOnPort(P, R) && !(S && S->Attached()))
            RefreshUsbPorts();
        PruneListRecords();
        // Pruning also drops the new record if its printer does not exist, so the pointer must be
        // looked up again. In that case the query ends without an answer.
        R = FindListRecord(m.printer);
        if (!R)
            return true;
    }
    R->context.kind = R->context.ProviderKind() == kPortOtherMonitor
                          ? kPortOtherMonitor
                          : ClassifyPort(P, R->context.ProviderKind());
    R->context.frame = m.frame;
    R->context.flags = m.flags;
    R->context.modelName = m.modelName;
    WriteModelNameMap(m.modelName, M);
    if (R->ending)
        return true;

    // The session's answer is used if it runs the same driver, or on IrDA any driver. A session
    // stopped by bidirectional support being off speaks for its own printer's setting only, so
    // another printer on the port is not answered from it.
    if (S && (S->printer == m.printer || S->lastState != status::kBidiOff) &&
        (S->driverModel == M || R->context.kind == kPortIrDA)) {
        std::optional<bool> answered;
        {
            // The port lock is taken before the reply lock and released after it. Both are held
            // while state and reply are copied, so the answer cannot mix two polls. The printer
            // status is written after the block, with the locks gone.
            std::optional<PortSession::PortLock> portLock;
            if (S->Running())
                portLock.emplace(*S);
            PortSession::ReplyLock replyLock(*S);
            const int16_t e = S->lastState;
            if (e == status::kBusy) {
                // The copy comes first because it puts the session's busy tick into the record,
                // and the limit below is measured from that. At 6500 ms the query is left for a
                // retry; at 7001 ms it is answered as no reply.
                CopyReplyToListRecords(P, M, {}, S->context.fullReplySeen, S->context.busySince);
                R->lastState = status::kBusy;
                if (R->context.busySince && GetTickCount() - *R->context.busySince > kListBusyLimitMs) {
                    R->context.busySince.reset();
                    AnswerList(status::kNoReply, q);
                    answered = true;
                } else {
                    answered = false;
                }
            } else if (e != 0) {
                R->lastState = e;
                R->context.fullReplySeen = false;
                R->context.lastReplyWritten.clear();
                AnswerList(e, q);
                answered = true;
            } else {
                const std::string text = TableText(S->context);
                // A session without any reply text yet must not wipe out what the list already
                // knows, so the record's own last state or text is sent instead.
                if (!text.empty()) {
                    AnswerList(command::kReplyText, q, text);
                    CopyReplyToListRecords(P, M, text, S->context.fullReplySeen, S->context.busySince);
                    R->context.lastReplyWritten = S->context.lastReplyWritten;
                    R->lastState = S->lastState;
                } else if (R->lastState != 0) {
                    AnswerList(R->lastState, q);
                } else {
                    AnswerList(command::kReplyText, q, TableText(R->context));
                }
                answered = true;
            }
        }
        // Only an IrDA record gets here with another driver. The session writes the status for its
        // own driver, so this one has to be written separately.
        if (S->driverModel != M)
            WritePrinterStatus(R->lastState, R->context.modelName, R->context, P);
        if (*answered)
            R->context.busySince.reset();
        return *answered;
    }
    // The port must not be opened now, so the answer is the record's last state, or its last reply
    // text if that state was 0.
    if (S && (S->driverModel.empty() || S->LmHolds())) {
        if (R->lastState != 0)
            AnswerList(R->lastState, q);
        else
            AnswerList(command::kReplyText, q, TableText(R->context));
        return true;
    }
    // The session is in contact with a printer of another model, so that is the answer and the
    // port is left alone.
    if (S && !In(kForeignStates, S->lastState)) {
        R->lastState = status::kOtherModel;
        AnswerList(status::kOtherModel, q);
        WritePrinterStatus(status::kOtherModel, R->context.modelName, R->context, P);
        return true;
    }

    std::array<uint8_t, kReplyBuffer> reply{};
    std::size_t length = 0;
    int16_t f = 0;
    bool paused = false;
    {
        // The pause covers just the fetch; polling goes on before the answer is sent. Without an
        // attached session there is nothing to pause.
        PausedPoll pause(S && S->Attached() ? S : nullptr);
        paused = pause.Paused();
        f = FetchPortStatus(R->context, reply, length, FetchMode::ListQuery, P, m.printer);
        // The fetch may have read a reply meant for the session. Clearing the mark makes the
        // session's next poll send its request again rather than wait for changes it has missed.
        // It has to happen while polling is still paused.
        if (paused)
            S->context.fullReplySeen = false;
    }
    bool answered = true;
    switch (f) {
    case status::kReplyPresent:
    // Nothing new is a success too: the last text in the table is sent again. The table is parsed
    // only for a fresh reply longer than its two length bytes.
    case status::kNothingNew:
        R->lastState = 0;
        R->context.busySince.reset();
        if (R->context.table && f == status::kReplyPresent && length > 2)
            R->context.table->Parse(
                std::string_view(reinterpret_cast<const char*>(reply.data()) + 2, length - 2));
        if (f == status::kReplyPresent)
            CopyReplyToListRecords(P, M, TableText(R->context), R->context.fullReplySeen, std::nullopt);
        AnswerList(command::kReplyText, q, TableText(R->context));
        // FetchPortStatus repeats a silent IEEE 1394 fetch only in poll mode, so here the next
        // list query is made to send the request itself.
        if (R->context.ProviderKind() == kPortIeee1394 && f == status::kNothingNew)
            R->context.fullReplySeen = false;
        break;
    case status::kBusy:
        // A record that last ended in no reply keeps that state, so a printer that has gone silent
        // does not flip back to busy with each new request.
        if (R->lastState != status::kNoReply) {
            R->lastState = status::kBusy;
            CopyReplyToListRecords(P, M, {}, R->context.fullReplySeen, R->context.busySince);
        }
        // No answer goes out and busySince survives, so the retries share one grace: once it has
        // passed 4000 ms, FetchPortStatus gives no reply and the default case answers with it.
        answered = false;
        break;
    case status::kTransient:
        // The list does not wait out a transient failure; it is told that there is no device ID,
        // and a later query can correct it.
        R->lastState = status::kNoDeviceId;
        AnswerList(status::kNoDeviceId, q);
        break;
    default:
        R->lastState = f;
        AnswerList(f, q);
    }
    if (R->context.kind == kPortIrDA)
        Sleep(kIrDAListPauseMs);
    // Written for an unanswered busy printer too, so the registry shows the state during the
    // retries.
    WritePortState(P, R->lastState, R->context.deviceId, R->context);
    WritePrinterStatus(R->lastState, R->context.modelName, R->context, P);
    if (answered)
        R->context.busySince.reset();
    return answered;
}

void ComProcess::ListDeviceIdQuery(const MailslotRecord& q) {
    PortSession* S = FindPortSession(q.port);
    // An ID the session has already read is sent with the session's own model and port, without
    // touching the port. That also works while the language monitor holds it.
    if (S && !S->context.deviceId.empty()) {
        SendComRecord3(command::kDeviceIdText, S->context.deviceId, S->driverModel, S->port, true);
        return;
    }
    if (S && S->LmHolds()) {
        AnswerList(status::kOpenFailed, q);
        return;
    }
    // A throwaway context: the query changes no list record, and its provider goes away with it.
    PortStatusContext scratch;
    scratch.provider = SelectPortProvider(q.port);
    if (!scratch.provider) {
        AnswerList(status::kNoDeviceId, q);
        return;
    }
    const std::string printer = scratch.ProviderKind() == kPortOtherMonitor
                                    ? FindFamilyPrinterOnPort(q.port).value_or("")
                                    : std::string();
    std::string deviceId;
    int16_t result = 0;
    {
        PausedPoll pause(S && S->Attached() ? S : nullptr);
        result = QueryDeviceId(scratch, deviceId, q.port, printer);
        // As in ListStatusQuery, the session has to send its request again after someone else has
        // used the port.
        if (pause.Paused())
            S->context.fullReplySeen = false;
    }
    if (result == 0)
        AnswerList(command::kDeviceIdText, q, deviceId);
    else
        AnswerList(result, q);
}

// Sends no answer in any case, so a write that is refused or fails goes unreported to the list
// monitor. Polling stays paused until the function returns, which keeps the session's requests out
// of the raw data.
void ComProcess::ListRawWrite(const MailslotRecord& q) {
    PortSession* S = FindPortSession(q.port);
    if (S && S->LmHolds())
        return;
    PortStatusContext scratch;
    scratch.provider = SelectPortProvider(q.port);
    if (!scratch.provider)
        return;
    const std::string printer = scratch.ProviderKind() == kPortOtherMonitor
                                    ? FindFamilyPrinterOnPort(q.port).value_or("")
                                    : std::string();
    PausedPoll pause(S && S->Attached() ? S : nullptr);
    WriteRawToPort(scratch, q.extra, q.port, printer);
}

} // namespace linkora
