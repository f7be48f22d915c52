// The language monitor's records. While it holds a port the poll thread stays paused; the
// status monitor's printer, model and table wait in the saved pair and the saved table until
// the port comes back. An alias it names must be one the PortEntry key gave out, since it
// becomes a mailslot and a registry name.
#include "comproc.h"

#include "portkind.h"
#include "statusreg.h"

#include "statusmon/names.h"
#include "statusmon/protocol.h"

#include <utility>

namespace linkora {

using namespace qp;
using namespace statusmon;

namespace {

// One row turns a command that only reports a condition into the state to store, and says whether
// the table's contents go too. For example, kLmNoDeviceId empties the table, while kLmNoReply
// leaves the last values in place.
struct StateCommand {
    int16_t command;
    int16_t state;
    bool clearTable;
};
constexpr StateCommand kStateCommands[] = {{command::kLmNoDeviceId, status::kNoDeviceId, true},
                                           {command::kLmNoReply, status::kNoReply, false},
                                           {command::kLmStaBit0, status::kStaBit0, false},
                                           {command::kLmUsbNoDeviceId, status::kUsbNoDeviceId, true},
                                           {command::kLmSta2, status::kSta2, false}};

} // namespace

// Copies lastState under the lock and lets go before the registry writes. Callers in
// HandleLmMessage close their own lock scope before they call this.
void ComProcess::LmRegistryUpdate(PortSession& s) {
    int16_t state = 0;
    {
        PortSession::ReplyLock lock(s);
        state = s.lastState;
    }
    WritePortState(s.port, state, s.context.deviceId, s.context);
    WritePrinterStatus(state, s.lmModelName, s.context, s.port);
}

// The answer is sent last, after the flag is set and the poll paused. answerTo is the name the
// language monitor used, which can be an alias rather than s.port.
void ComProcess::LmTakePort(PortSession& s, std::string_view answerTo) {
    s.flags |= kLmHoldsBit;
    s.PausePoll();
    SendComToLm(command::kPortGiven, answerTo);
}

void ComProcess::LmGiveBack(PortSession& s) {
    s.flags &= ~kLmHoldsBit;
    s.lmSetPrinter = false;
    WritePrinterStatus(status::kUnwatched, s.lmModelName, s.context, s.port);
    WritePortState(s.port, status::kUnwatched, {}, s.context);
    // The other records on this port must agree with the kUnwatched just written, so their
    // remembered state and busy time start afresh.
    for (auto& lr : m_ListRecords)
        if (lr->port == s.port) {
            lr->context.fullReplySeen = false;
            lr->context.busySince.reset();
            lr->context.lastStateWritten = status::kUnwatched;
        }
    // Restored only when both halves are present; otherwise printer and model stay as they are.
    // The exchange empties the pair, so a second give-back does not restore it again.
    if (!s.savedPrinter.empty() && !s.savedDriverModel.empty()) {
        s.printer = std::exchange(s.savedPrinter, {});
        s.driverModel = std::exchange(s.savedDriverModel, {});
    }
    if (s.context.savedTable) {
        PortSession::ReplyLock lock(s);
        s.context.table = std::move(s.context.savedTable);
        // Moving from the saved table is not enough: it must test empty, because kLmFrame saves
        // the current table only when nothing is saved yet.
        s.context.savedTable.reset();
    }
    if (s.Attached()) {
        s.context.fullReplySeen = false;
        s.context.busySince.reset();
        if (s.Running())
            s.ResumePoll();
        else
            s.StartPollThread();
        return;
    }
    // The name is copied because s.port belongs to the session about to be removed. The thread
    // stops before the removal, and s must not be used after it.
    const std::string port = s.port;
    s.StopPollThread();
    RemovePortSession(port);
    if (NothingLeft())
        PostMessageA(m_Window, kMsgArmIdle, 0, 0);
}

void ComProcess::HandleLmMessage(const MailslotRecord& r) {
    std::string port = r.port;
    // An alias is turned back into its real port so both names reach one session. An alias with no
    // entry is used as it came.
    if (AliasNumber(PortKeyName(port).value_or("")))
        port = LookupPortEntry(*PortKeyName(port)).value_or(port);
    PortSession& s = GetPortSession(port);
    const std::string text = ExtraText(r);
    for (const StateCommand& c : kStateCommands)
        if (c.command == r.command) {
            {
                // State and table change under one lock, so a reader holding it cannot pair the
                // new state with the old values.
                PortSession::ReplyLock lock(s);
                s.lastState = c.state;
                if (c.clearTable && s.context.table)
                    s.context.table->Clear();
            }
            LmRegistryUpdate(s);
            return;
        }
    switch (r.command) {
    case command::kLmReply: {
        PortSession::ReplyLock lock(s);
        s.lastState = 0;
        if (s.context.table)
            s.context.table->Parse(text);
    }
        LmRegistryUpdate(s);
        break;
    case command::kLmDeviceId:
        s.context.deviceId = text;
        WriteDeviceIdForPort(s.port, text, s.context);
        break;
    case command::kLmTake:
        LmTakePort(s, r.port);
        break;
    case command::kLmTakeAlias:
        // A refused alias gets no answer and leaves the session and its poll as they were.
        if (!AliasNumber(text) || !LookupPortEntry(text))
            break;
        s.context.alias = text;
        s.context.useAlias = true;
        LmTakePort(s, text);
        break;
    case command::kLmGiveBack:
        LmGiveBack(s);
        break;
    case command::kLmPrinter: {
        PausedPoll paused(&s);
        s.context.kind = SelectPortKind(s.port);
        s.flags |= kLmHoldsBit;
        if (s.Attached()) {
            s.savedPrinter = s.printer;
            s.savedDriverModel = s.driverModel;
        }
        s.driverModel = r.model;
        s.printer = text;
        s.lmSetPrinter = true;
        // The map is keyed by lmModelName, so it uses the name that an earlier kLmModelName
        // stored.
        WriteModelNameMap(s.lmModelName, r.model);
        break;
    }
    case command::kLmModelName:
        WritePortState(s.port, status::kJustOpened, {}, s.context);
        s.lmModelName = text;
        break;
    case command::kLmFrame: {
        const std::string_view frameText = StatusFrameText(r.extra).value_or("");
        PausedPoll paused(&s);
        PortSession::ReplyLock lock(s);
        const bool keys = s.context.table && s.context.table->KeyListMatches(frameText);
        // With a status monitor attached, the first frame moves its table aside and builds a new
        // one even if the keys match. Later frames with the same keys keep the current table and
        // its values; different keys replace it without touching the saved one.
        if (!keys || (s.Attached() && !s.context.savedTable)) {
            if (s.Attached() && !s.context.savedTable)
                s.context.savedTable = std::move(s.context.table);
            s.context.table = ReplyKeyTable::Build(frameText);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace linkora
