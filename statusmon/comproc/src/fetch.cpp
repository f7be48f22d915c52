// The fetch follows the poll's steps in order: admission without touching the port; open;
// device-ID checks; the request (or, once a complete reply came, only listening); reading;
// closing on every path that opened; then the outcome resolved into a code together with the
// busy grace of parallel ports and the counters of IEEE 1394 ports.
#include "fetch.h"

#include "portkind.h"
#include "statusreg.h"

#include "statusmon/codes.h"
#include "statusmon/protocol.h"

#include "qp/sync.h"

#include <algorithm>
#include <cstring>

namespace linkora {

using namespace qp;
using namespace statusmon;

namespace {

constexpr DWORD kKeyMissingGraceMs = 6000;
constexpr DWORD kDeviceIdGraceMs = 5000;
constexpr DWORD kBusyGraceMs = 4000;
constexpr DWORD kIrDAWriteDelayMs = 2000;
constexpr DWORD kListenPauseMs = 700;
constexpr DWORD kDeviceIdRetryMs = 100;
constexpr std::size_t kReadSize = 1024;
constexpr std::size_t kDeviceIdSize = 1025;
constexpr int kIeeeOpenFailuresHidden = 3;
constexpr int kIeeeNothingNewPasses = 2;
constexpr int kFirstTryOnce = 2;
constexpr int kFirstTryAll = 0;
constexpr int kListenReadsFirst = 3;
constexpr int kFirstDeviceIdPasses = 2;

// An unset tick has not elapsed. The unsigned difference stays right when the tick counter wraps,
// and exactly `ms` is still within the time.
bool Elapsed(const std::optional<DWORD>& since, DWORD ms) {
    return since && GetTickCount() - *since > ms;
}

// A device ID as the port gave it: some ports put the IEEE 1284 big-endian length (which
// counts itself) in front, others do not.
std::string DeviceIdText(std::span<const uint8_t> bytes) {
    // A 42-byte answer starting with 00 2A loses those two bytes. Plain text is not mistaken for a
    // length: "MD" would read as 19780, far above the 1025 bytes a read can give.
    if (bytes.size() >= 2 && static_cast<std::size_t>(bytes[0] << 8 | bytes[1]) == bytes.size())
        bytes = bytes.subspan(2);
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    return std::string(bytes.begin(), end);
}

// Up to two reads, 100 ms apart after a failed or empty one.
bool ReadDeviceId(PortProvider& provider, HANDLE handle, std::string& text) {
    std::vector<uint8_t> buffer(kDeviceIdSize, 0);
    for (int call = 0; call < 2; ++call) {
        DWORD length = 0;
        if (provider.GetDeviceId(handle, buffer, length) && length > 0) {
            text = DeviceIdText(
                std::span<const uint8_t>(buffer).first(std::min<std::size_t>(length, buffer.size())));
            // A read that gave bytes ends the attempts, even if its text turns out empty because a
            // NUL comes first. The second try is for failed or zero-length reads.
            return !text.empty();
        }
        if (call == 0)
            Sleep(kDeviceIdRetryMs);
    }
    return false;
}

bool OpenForFetch(PortStatusContext& context, HANDLE& handle, std::string_view port, std::string_view printer,
                  bool retry) {
    if (context.provider->Open(port, handle, printer))
        return true;
    return retry && OpenPortWithRetry(*context.provider, handle, port, printer);
}

// Skips the two length bytes in front of a reply; 2 bytes or fewer give an empty text. The view
// points into the reply buffer, so it must be used before that buffer is filled again.
std::string_view ReplyText(std::span<const uint8_t> reply, std::size_t length) {
    return length > 2 ? std::string_view(reinterpret_cast<const char*>(reply.data()) + 2, length - 2)
                      : std::string_view();
}

// The working state of one pass. Talk drives the port and leaves what it found in `reply`,
// `length`, `pending`, `check` and `requestTick`; Resolve then turns the raw state into the final
// code. FetchPortStatus builds a new one for each pass, so drained bytes and ticks do not leak
// into a repeated pass, while `context` carries what must last between fetches.
struct FetchRun {
    PortStatusContext& context;
    std::span<uint8_t, kReplyBuffer> reply;
    std::size_t& length;
    FetchMode mode;
    std::string_view port;
    std::string_view printer;
    int kind;

    std::vector<uint8_t> pending;
    int check = 0;
    DWORD requestTick = 0;

    // Steps 2 to 8. Returns the state, or none after a closing frame went out.
    std::optional<int16_t> Talk() {
        HANDLE handle = INVALID_HANDLE_VALUE;
        bool wrote = false;
        // A poll of an IEEE 1394 port gets a single open attempt, because Resolve counts its open
        // failures across polls instead. A list query has no such count, so it retries here.
        const bool retry = kind == kPortParallel || (kind == kPortIeee1394 && mode == FetchMode::ListQuery);
        int16_t state = status::kOpenFailed;
        if (OpenForFetch(context, handle, port, printer, retry)) {
            if (mode != FetchMode::Closing)
                MarkPortOpened(port, context);
            state = Exchange(handle, wrote);
        }
        // `wrote` is set before the write is tried, so a failed write is flushed too, and the
        // flush has to come while the handle is still open.
        if (wrote && kind == kPortIeee1394)
            context.provider->Flush(handle);
        // The test is on the handle, not on the result of the open, so a handle set by an open
        // that then reported failure is closed as well.
        if (handle != INVALID_HANDLE_VALUE)
            context.provider->Close(handle);
        // No value tells FetchPortStatus to return at once without Resolve, which leaves the reply
        // table and counters alone. A closing frame that could not be sent goes through Resolve as
        // a failed open.
        if (mode == FetchMode::Closing && state == status::kGoodReply)
            return std::nullopt;
        return state;
    }

    // Decides from a fresh device ID whether the printer may be sent a request. The first failing
    // test names the code: ID readable, command sets, model name, then state. Exchange treats any
    // non-zero result as a refusal, so success must be 0.
    int16_t CheckDeviceId(HANDLE handle) {
        if (!MatchDeviceId(handle, context)) {
            if (kind == kPortParallel && (context.flags & modelflag::kDeviceIdGrace) &&
                context.lastGoodDeviceId) {
                // The limit less one turns Elapsed's "more than" into "at least": 4999 ms after
                // the last good ID the failure is still transient, at 5000 ms it is reported. The
                // tick is then dropped, so further failures are reported at once until an ID is
                // read again.
                if (!Elapsed(context.lastGoodDeviceId, kDeviceIdGraceMs - 1))
                    return status::kTransient;
                context.lastGoodDeviceId.reset();
            }
            return status::kNoDeviceId;
        }
        // Stamped before the checks below, so an ID that is readable but refused for its model or
        // state still renews the grace.
        context.lastGoodDeviceId = GetTickCount();
        const DeviceIdFields& id = context.idFields;
        // One raster command set of either sort is enough, but the status commands are required as
        // well.
        if ((id.rasterLevel == 0 && !id.alternativeRaster) || !id.statusCommands)
            return status::kNoDeviceId;
        if (!(context.flags & modelflag::kAnyMdl) && id.mdl != context.modelName)
            return status::kOtherModel;
        if (id.sta == 1)
            return status::kStaBit0;
        if ((context.flags & modelflag::kNeedsSta) && id.sta == 32)
            return status::kSta32;
        if ((context.flags & modelflag::kSta2Busy) && id.sta == 2)
            return status::kSta2;
        return status::kGoodReply;
    }

    int16_t Exchange(HANDLE handle, bool& wrote) {
        PortProvider& provider = *context.provider;
        if (kind != kPortIrDA)
            if (const int16_t refused = CheckDeviceId(handle))
                return refused;
        DWORD written = 0;
        if (mode == FetchMode::Closing) {
            const auto frame = ClosingFrame(context.flags & modelflag::kDrainAndChd);
            if (kind == kPortIrDA)
                Sleep(kIrDAWriteDelayMs);
            wrote = true;
            return provider.Write(handle, frame, written, kFirstTryOnce, context.stop) ? status::kGoodReply
                                                                                       : status::kOpenFailed;
        }
        // The request is sent until a complete reply has come; after that the fetch just listens.
        // A parallel port in its busy grace also just listens, since the request sent at
        // `busySince` is still waiting for its answer.
        if (!context.fullReplySeen && (kind != kPortParallel || !context.busySince)) {
            // Bytes the printer had queued before the request are read out first, so they are not
            // taken for its answer. They are kept in `pending`, and Resolve falls back on them if
            // the write fails or nothing new arrives; a reply that does arrive replaces them.
            if (context.flags & modelflag::kDrainAndChd) {
                std::vector<uint8_t> side(kReadSize, 0);
                DWORD got = 0;
                if (provider.Read(handle, side, got, context.flags) && got > 0)
                    pending.assign(side.begin(), side.begin() + std::min<std::size_t>(got, kReadSize));
            }
            const int firstTry =
                (mode == FetchMode::ListQuery || kind == kPortIeee1394) ? kFirstTryOnce : kFirstTryAll;
            if (kind == kPortIrDA)
                Sleep(kIrDAWriteDelayMs);
            wrote = true;
            if (!provider.Write(handle, context.frame, written, firstTry, context.stop)) {
                if (kind == kPortIeee1394 && pending.empty())
                    ReadAfterFailedWrite(handle);
                return status::kNoReply;
            }
            // Taken right after the write, so the busy grace in Resolve is counted from the
            // request and not from the end of listening.
            requestTick = GetTickCount();
        }
        return Listen(handle);
    }

    // When the request could not be written, the port may still hold an earlier reply. It is
    // judged by its keys, and Resolve accepts it for a `check` of 1 or 2; without a table `check`
    // stays 0 and the fetch ends as no reply.
    void ReadAfterFailedWrite(HANDLE handle) {
        std::fill(reply.begin(), reply.end(), 0);
        DWORD got = 0;
        if (context.provider->Read(handle, reply.first(kReadSize), got, context.flags) && got > 0) {
            length = got;
            check = context.table ? context.table->CheckKeys(ReplyText(reply, length)) : 0;
        }
    }

    // Before the first complete reply these three kinds get up to three reads with 700 ms between
    // them, so at most 1400 ms of pauses; otherwise there is one read. A failed read or a stop
    // request ends the loop and counts as nothing new, not as an error of its own.
    int16_t Listen(HANDLE handle) {
        const bool longListen = !context.fullReplySeen &&
                                (kind == kPortUsb || kind == kPortIeee1394 || kind == kPortOtherMonitor);
        for (int reads = longListen ? kListenReadsFirst : 1; reads > 0 && !context.stop; --reads) {
            std::fill(reply.begin(), reply.end(), 0);
            DWORD got = 0;
            if (!context.provider->Read(handle, reply.first(kReadSize), got, context.flags))
                break;
            if (got > 0) {
                // At most 1024 bytes are counted, so the NUL that Resolve writes at reply[length]
                // fits in the 1025-byte buffer.
                length = std::min<std::size_t>(got, kReadSize);
                return status::kReplyPresent;
            }
            if (reads > 1)
                Sleep(kListenPauseMs);
        }
        return status::kNothingNew;
    }

    bool TakePending() {
        if (pending.empty())
            return false;
        std::copy(pending.begin(), pending.end(), reply.begin());
        length = pending.size();
        reply[length] = 0;
        return true;
    }

    // Forgets what was learned from the printer. With fullReplySeen false, the next fetch sends
    // the request again instead of just listening.
    void Fail() {
        context.fullReplySeen = false;
        if (context.table)
            context.table->Clear();
    }

    // Step 9.
    int16_t Resolve(int16_t state) {
        switch (state) {
        case status::kNoReply:
            if (TakePending())
                return status::kReplyPresent;
            // 1 also marks the reply as complete, so later fetches just listen; 2 passes the text
            // on but leaves the request to be sent again.
            if (check == 1 || check == 2) {
                context.fullReplySeen = context.fullReplySeen || check == 1;
                reply[length] = 0;
                return status::kReplyPresent;
            }
            Fail();
            return state;
        case status::kReplyPresent:
            // Models without the drain flag count any reply as complete. With it, the reply must
            // pass ReplyHasChd first; until one does, each fetch asks again. Once set, the mark
            // survives a partial reply.
            if (context.fullReplySeen || !(context.flags & modelflag::kDrainAndChd) ||
                ReplyHasChd(ReplyText(reply, length)))
                context.fullReplySeen = true;
            reply[length] = 0;
            return state;
        case status::kNothingNew:
            if (TakePending())
                return status::kReplyPresent;
            // After a complete reply silence just means that nothing changed, so the table is
            // kept.
            if (context.fullReplySeen)
                return state;
            if (kind != kPortParallel) {
                Fail();
                return status::kNoReply;
            }
            // Reached only when this pass wrote the request, so requestTick is set. The first
            // silent fetch starts the grace; later ones report busy until more than 4000 ms have
            // passed since the request, then no reply.
            if (!context.busySince) {
                context.busySince = requestTick;
                return status::kBusy;
            }
            if (Elapsed(context.busySince, kBusyGraceMs)) {
                context.busySince.reset();
                Fail();
                return status::kNoReply;
            }
            return status::kBusy;
        // Passing conditions: the table and fullReplySeen are kept, so the last reply is still
        // there when the printer is ready again.
        case status::kTransient:
        case status::kStaBit0:
        case status::kSta2:
        case status::kBusy:
            return state;
        case status::kOpenFailed:
            // The first three failed opens in a row are reported as pending with nothing cleared.
            // The fourth is reported as a failure and restarts the count, so a port that stays
            // shut repeats this pattern.
            if (mode == FetchMode::Poll && kind == kPortIeee1394 &&
                context.openFailedCount < kIeeeOpenFailuresHidden) {
                ++context.openFailedCount;
                return status::kIeeeOpenPending;
            }
            context.openFailedCount = 0;
            Fail();
            return state;
        default:
            Fail();
            return state;
        }
    }
};

} // namespace

// Judges a port from its name, the model's flags and the printer's settings, without opening it. A
// known kind is checked again against the port name, an unknown one is worked out from the name,
// and a port of another monitor is refused straight away.
int16_t CheckPortAllowed(uint32_t flags, std::string_view port, std::string_view printer,
                         std::optional<DWORD>* keyMissingSince, int kind) {
    int classified = kPortOtherMonitor;
    switch (kind) {
    case kPortParallel:
    case kPortIrDA:
    case kPortUsb:
    case kPortIeee1394:
    case kPortLptUsb:
        classified = ClassifyPort(port, kind);
        break;
    case kPortOtherMonitor:
        break;
    default:
        classified = SelectPortKind(port);
    }
    if (classified <= 0)
        return classified == kPortLptUsb && (flags & modelflag::kLptUsbKnown) ? status::kLptUsb
                                                                              : status::kNotWatchable;
    if ((classified == kPortIrDA && !(flags & modelflag::kIrDAKnown)) ||
        (classified == kPortUsb && !(flags & modelflag::kUsbAllowed)) ||
        (classified == kPortIeee1394 && !(flags & modelflag::kIeee1394Allowed)) ||
        classified == kPortOtherMonitor)
        return status::kNotWatchable;
    if (classified == kPortIrDA)
        return status::kIrDA;
    const int bidi = PrinterBidiEnabled(printer);
    // A negative value means the setting could not be read. Any readable value, on or off, ends
    // the wait for a missing key.
    if (bidi >= 0) {
        if (keyMissingSince)
            keyMissingSince->reset();
        return bidi == 1 ? status::kGoodReply : status::kBidiOff;
    }
    // A caller that passes no tick cannot wait across calls, so it gets the final code at once.
    if (!keyMissingSince)
        return status::kNoDeviceId;
    // The first miss sets the tick and later ones are transient for up to 6000 ms. The tick is
    // kept after that, so the final code stays until the setting can be read.
    if (*keyMissingSince)
        return Elapsed(*keyMissingSince, kKeyMissingGraceMs) ? status::kNoDeviceId : status::kTransient;
    *keyMissingSince = GetTickCount();
    return status::kTransient;
}

// Two passes, each with its own read. A missing MDL fails the pass; a missing STA, where the model
// needs one, is worth one more pass, but the second ID is accepted without it. Both passes parse
// into the same idFields, so marks from the first remain.
bool MatchDeviceId(HANDLE handle, PortStatusContext& context) {
    for (int pass = 0; pass < kFirstDeviceIdPasses; ++pass) {
        if (!ReadDeviceId(*context.provider, handle, context.deviceId))
            return false;
        const int found = ParseDeviceId(context.deviceId, context.idFields);
        if (!(found & kFoundMdl))
            continue;
        if (pass == 0 && (context.flags & modelflag::kNeedsSta) && !(found & kFoundSta))
            continue;
        return true;
    }
    return false;
}

int16_t FetchPortStatus(PortStatusContext& context, std::span<uint8_t, kReplyBuffer> reply,
                        std::size_t& length, FetchMode mode, std::string_view port,
                        std::string_view printer) {
    length = 0;
    const int kind = context.ProviderKind();
    int16_t state = CheckPortAllowed(context.flags, port, printer, &context.keyMissingSince, kind);
    // Returns before Resolve, so the table and counters stay as they are.
    if (state == status::kGoodReply && !context.provider)
        return status::kNotWatchable;
    // Runs at most twice. The second pass starts with fullReplySeen false, and Resolve then turns
    // silence on an IEEE 1394 port into no reply, so the condition for repeating cannot hold
    // again.
    for (bool again = true; again;) {
        again = false;
        FetchRun run{context, reply, length, mode, port, printer, kind};
        if (state == status::kGoodReply) {
            const auto talked = run.Talk();
            if (!talked)
                return status::kGoodReply;
            state = *talked;
        }
        // Refusals from CheckPortAllowed come through here as well, so most of them clear the
        // table just like a failure on the port.
        state = run.Resolve(state);
        if (state == status::kNoDeviceId && kind == kPortUsb && (context.flags & modelflag::kDeviceIdGrace))
            state = status::kUsbNoDeviceId;
        // The busy wait and the count of failed opens must be unbroken, so any other outcome ends
        // them.
        if (state != status::kBusy)
            context.busySince.reset();
        if (state != status::kIeeeOpenPending)
            context.openFailedCount = 0;
        // Two silent polls in a row are returned as they are. The third drops fullReplySeen and
        // goes round again at once, this time writing the request, which tells a quiet printer
        // from one that has stopped answering.
        if (kind == kPortIeee1394 && mode == FetchMode::Poll && state == status::kNothingNew) {
            if (context.nothingNewCount < kIeeeNothingNewPasses) {
                ++context.nothingNewCount;
                return state;
            }
            context.fullReplySeen = false;
            context.nothingNewCount = 0;
            state = status::kGoodReply;
            again = true;
            continue;
        }
        context.nothingNewCount = 0;
    }
    return state;
}

// Reads the ID text into the caller's string and leaves the context's own ID and parsed fields
// alone. Only a USB port is opened without retries.
int16_t QueryDeviceId(PortStatusContext& context, std::string& deviceId, std::string_view port,
                      std::string_view printer) {
    const int kind = context.ProviderKind();
    if (kind != kPortParallel && kind != kPortUsb && kind != kPortIeee1394)
        return status::kNoDeviceId;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!OpenForFetch(context, handle, port, printer, kind != kPortUsb))
        return status::kOpenFailed;
    const bool read = ReadDeviceId(*context.provider, handle, deviceId);
    context.provider->Close(handle);
    return read ? status::kGoodReply : status::kNoDeviceId;
}

bool WriteRawToPort(PortStatusContext& context, std::span<const uint8_t> bytes, std::string_view port,
                    std::string_view printer) {
    const int kind = context.ProviderKind();
    if (kind != kPortParallel && kind != kPortUsb && kind != kPortIeee1394)
        return false;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!context.provider->Open(port, handle, printer))
        return false;
    bool ok = false;
    if (ReadDeviceId(*context.provider, handle, context.deviceId)) {
        // The write gets a stop flag of its own, so a stop request on the context does not cut the
        // data short.
        const std::atomic<bool> neverStop{false};
        DWORD written = 0;
        ok = context.provider->Write(handle, bytes, written, kFirstTryOnce, neverStop);
        if (kind == kPortIeee1394)
            context.provider->Flush(handle);
    }
    context.provider->Close(handle);
    return ok;
}

} // namespace linkora
