// The simulated ports' behaviour: paced writes against COMMTIMEOUTS, reads from the reply queue,
// and the comm device controls (a parallel port serves the time-outs and the device id, the IrDA
// port the time-outs and the serial line settings). All waits run on the machine clock, so a test
// on the fake clock steps through a 200 ms write time-out without waiting for it.
#include "port_internal.h"

#include "qp/sync.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

namespace qp::port {
namespace {

// Read time-outs all at their "return at once" values.
constexpr DWORD kMaxDword = 0xFFFFFFFFu;
// How often a waiting read looks at its queue, in machine-clock milliseconds.
constexpr DWORD kReadPollMs = 10;
// A write with no write time-out still ends, so a stuck device cannot hold a thread for ever.
constexpr std::uint64_t kNoTimeoutLimitMs = 60000;

// Returns at once when the moment has passed. The test also keeps the unsigned subtraction from
// wrapping to a huge sleep.
void SleepUntil(std::uint64_t when) {
    const std::uint64_t now = Clock::NowMs();
    if (when > now)
        Sleep(static_cast<DWORD>(when - now));
}

// Copies with memcpy because the input bytes need not be aligned for T. Input longer than T is
// accepted and its tail ignored; on short input the value stays as it was, so a refused request
// changes no setting.
template <class T> bool TakeInput(std::string_view input, T& value) {
    if (input.size() < sizeof value)
        return false;
    std::memcpy(&value, input.data(), sizeof value);
    return true;
}

// Answers with the value's raw bytes and their count. A buffer that is too small gets the status
// alone, with no partial data.
template <class T> Outcome Give(const T& value, ULONG outputLength) {
    if (outputLength < sizeof value)
        return {km::STATUS_BUFFER_TOO_SMALL};
    return {km::STATUS_SUCCESS, std::string(reinterpret_cast<const char*>(&value), sizeof value),
            sizeof value};
}

Outcome Refused() {
    return {km::STATUS_INVALID_DEVICE_REQUEST};
}

} // namespace

// Takes the data in steps until it is all taken or the next step would fall after the deadline.
// With a 200 ms constant, 10 bytes, 4 bytes per step and 80 ms between steps, the steps at 80 and
// 160 ms take 8 bytes, the one at 240 ms is too late, and the call ends at 200 ms with
// STATUS_TIMEOUT and a count of 8. Empty data succeeds without a wait.
Outcome SimulatedPort::State::Write(std::string_view data) {
    std::unique_lock guard(lock);
    const std::uint64_t start = Clock::NowMs();
    // One non-zero field is enough to set a limit: constant 50 and multiplier 2 give 100 bytes 250
    // ms. The multiplier is widened first so that the product cannot wrap at 32 bits.
    const std::uint64_t allowed =
        timeouts.WriteTotalTimeoutConstant || timeouts.WriteTotalTimeoutMultiplier
            ? timeouts.WriteTotalTimeoutConstant +
                  static_cast<std::uint64_t>(timeouts.WriteTotalTimeoutMultiplier) * data.size()
            : kNoTimeoutLimitMs;
    const std::uint64_t deadline = start + allowed;
    std::size_t taken = 0;
    std::uint64_t stepAt = start;
    while (taken < data.size()) {
        // Step times are counted from the start, not from the last wake-up, so late sleeps do not
        // add up. A step due exactly at the deadline is still taken.
        stepAt += stepDelayMs;
        if (stepAt > deadline)
            break;
        // Zero bytes per step means that one step takes everything left.
        const std::size_t step =
            bytesPerStep ? std::min(bytesPerStep, data.size() - taken) : data.size() - taken;
        // The lock is open during the sleep so that other calls can use the port meanwhile.
        // ScriptWrites may therefore change the pace for the following steps, but the deadline
        // stays as first computed.
        guard.unlock();
        SleepUntil(stepAt);
        guard.lock();
        taken += step;
    }
    // A write that times out lasts its full allowance, even though the last step that fitted ended
    // earlier.
    if (taken < data.size()) {
        guard.unlock();
        SleepUntil(deadline);
        guard.lock();
    }
    const std::string_view block = data.substr(0, taken);
    // The block is recorded in one piece after the pacing, so Received shows nothing of a write
    // still under way.
    received.append(block);
    events |= EV_TXEMPTY;
    if (responder && taken) {
        // The local reference keeps the responder alive if SetResponder swaps it during the call.
        // The lock is released around Answer so that it may use the port itself. The block views
        // the caller's data, not the received text, and so stays valid meanwhile.
        std::shared_ptr<Responder> answering = responder;
        guard.unlock();
        const std::string reply = answering->Answer(block);
        guard.lock();
        replies.insert(replies.end(), reply.begin(), reply.end());
        if (!reply.empty())
            events |= EV_RXCHAR;
    }
    return {taken == data.size() ? km::STATUS_SUCCESS : km::STATUS_TIMEOUT, {}, taken};
}

// Waits only for the queue to hold something, then hands over what is there: a request for 100
// bytes with 3 queued gets 3 at once.
Outcome SimulatedPort::State::Read(ULONG length) {
    std::unique_lock guard(lock);
    // These three values together ask for no wait at all; an empty queue then counts as success
    // with zero bytes instead of a time-out.
    const bool atOnce = timeouts.ReadIntervalTimeout == kMaxDword && !timeouts.ReadTotalTimeoutConstant &&
                        !timeouts.ReadTotalTimeoutMultiplier;
    // Constant 100 and multiplier 1 give a 50-byte read 150 ms. A total of zero falls back to the
    // general limit.
    const std::uint64_t allowed = timeouts.ReadTotalTimeoutConstant +
                                  static_cast<std::uint64_t>(timeouts.ReadTotalTimeoutMultiplier) * length;
    const std::uint64_t deadline = Clock::NowMs() + (allowed ? allowed : kNoTimeoutLimitMs);
    // Nothing wakes a reader when bytes arrive, so the queue is polled. Each sleep runs with the
    // lock open, or PushReply could not add the bytes being waited for.
    while (replies.empty() && !atOnce && Clock::NowMs() < deadline) {
        guard.unlock();
        Sleep(static_cast<DWORD>(std::min<std::uint64_t>(kReadPollMs, deadline - Clock::NowMs())));
        guard.lock();
    }
    const std::size_t count = std::min<std::size_t>(length, replies.size());
    // The status is settled before the erase below, which may empty the queue.
    Outcome out{replies.empty() && !atOnce ? km::STATUS_TIMEOUT : km::STATUS_SUCCESS,
                std::string(replies.begin(), replies.begin() + static_cast<std::ptrdiff_t>(count)), count};
    replies.erase(replies.begin(), replies.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

// The tables are built anew on each call because their handlers capture this call's arguments by
// reference. The lock is held while a handler runs, so handlers use the fields directly and not
// the locking public methods.
Outcome SimulatedPort::State::Control(ULONG code, std::string_view input, ULONG outputLength) {
    std::lock_guard guard(lock);
    using Handler = std::function<Outcome()>;
    // Requests both kinds serve, then the serial line's, then the parallel printer's.
    const std::map<ULONG, Handler> common = {
        {comm::kSetTimeouts,
         [&] { return TakeInput(input, timeouts) ? Outcome{} : Outcome{km::STATUS_INVALID_PARAMETER}; }},
        {comm::kGetTimeouts, [&] { return Give(timeouts, outputLength); }},
    };
    const std::map<ULONG, Handler> serialOnly = {
        {comm::kSetState,
         [&] { return TakeInput(input, dcb) ? Outcome{} : Outcome{km::STATUS_INVALID_PARAMETER}; }},
        {comm::kGetState, [&] { return Give(dcb, outputLength); }},
        {comm::kSetMask,
         [&] { return TakeInput(input, mask) ? Outcome{} : Outcome{km::STATUS_INVALID_PARAMETER}; }},
        {comm::kGetMask, [&] { return Give(mask, outputLength); }},
        {comm::kWaitEvent,
         [&] {
             // Answers at once instead of waiting. Only events in the mask are reported and
             // cleared: with EV_RXCHAR and EV_TXEMPTY pending and a mask of EV_RXCHAR, EV_TXEMPTY
             // stays for a later mask.
             const DWORD happened = events & mask;
             events &= ~mask;
             return Give(happened, outputLength);
         }},
        {comm::kSetQueueSize,
         [&] {
             // Input must hold both DWORDs, the receive size first. The sizes are only recorded;
             // the reply queue is not cut to them.
             DWORD sizes[2] = {};
             if (!TakeInput(input, sizes))
                 return Outcome{km::STATUS_INVALID_PARAMETER};
             inQueue = sizes[0];
             outQueue = sizes[1];
             return Outcome{};
         }},
        {comm::kPurge,
         [&] {
             DWORD flags = 0;
             if (!TakeInput(input, flags))
                 return Outcome{km::STATUS_INVALID_PARAMETER};
             // Every valid purge is recorded, but only the receive flags have an effect, dropping
             // the queued replies.
             purges.push_back(flags);
             if (flags & (PURGE_RXCLEAR | PURGE_RXABORT))
                 replies.clear();
             return Outcome{};
         }},
        {comm::kEscape,
         [&] {
             DWORD function = 0;
             if (!TakeInput(input, function) ||
                 (function != SETDTR && function != CLRDTR && function != SETRTS && function != CLRRTS))
                 return Outcome{km::STATUS_INVALID_PARAMETER};
             // The RTS functions are accepted without being stored; only DTR has a state to read
             // back.
             if (function == SETDTR || function == CLRDTR)
                 dtr = function == SETDTR;
             return Outcome{};
         }},
        {comm::kClearError,
         [&] {
             // The field order is the layout of the answer: the error word, which stays zero, then
             // the status, where only the receive count is filled in.
             struct {
                 DWORD errors;
                 COMSTAT status;
             } answer{};
             answer.status.cbInQue = static_cast<DWORD>(replies.size());
             return Give(answer, outputLength);
         }},
    };
    const std::map<ULONG, Handler> parallelOnly = {
        {IOCTL_PAR_QUERY_DEVICE_ID,
         [&] {
             std::string answer;
             if (idFormat == DeviceIdFormat::WithLength) {
                 // The length counts its own two bytes and goes high byte first: an id of 300
                 // characters gives 302, sent as 0x01 0x2E.
                 const std::size_t total = deviceId.size() + 2;
                 answer.push_back(static_cast<char>((total >> 8) & 0xFF));
                 answer.push_back(static_cast<char>(total & 0xFF));
             }
             answer += deviceId;
             if (outputLength < answer.size())
                 return Outcome{km::STATUS_BUFFER_TOO_SMALL};
             // Read before the move, since the braces are evaluated left to right and the text may
             // be empty afterwards.
             const std::size_t size = answer.size();
             return Outcome{km::STATUS_SUCCESS, std::move(answer), size};
         }},
    };
    // The common table is searched first, then the one for this kind of port, so a serial request
    // to a parallel port ends in Refused.
    for (const auto* table : {&common, serial ? &serialOnly : &parallelOnly})
        if (const auto found = table->find(code); found != table->end())
            return found->second();
    return Refused();
}

// ---------------------------------------------------------------------------------------------
// The models' public side.

SimulatedPort::SimulatedPort(bool serial) : m_State(std::make_shared<State>(serial)) {}
SimulatedPort::~SimulatedPort() = default;

// One byte per step and 100 ms make a device that takes a byte every 100 ms.
void SimulatedPort::ScriptWrites(std::size_t bytesPerStep, DWORD stepDelayMs) {
    std::lock_guard guard(m_State->lock);
    m_State->bytesPerStep = bytesPerStep;
    m_State->stepDelayMs = stepDelayMs;
}
// Empty input raises no event, so EV_RXCHAR is raised only when bytes were added.
void SimulatedPort::PushReply(std::string_view bytes) {
    std::lock_guard guard(m_State->lock);
    m_State->replies.insert(m_State->replies.end(), bytes.begin(), bytes.end());
    if (!bytes.empty())
        m_State->events |= EV_RXCHAR;
}
// A null responder switches answering off. A write already calling the old one finishes with it.
void SimulatedPort::SetResponder(std::shared_ptr<Responder> responder) {
    std::lock_guard guard(m_State->lock);
    m_State->responder = std::move(responder);
}
std::string SimulatedPort::Received() const {
    std::lock_guard guard(m_State->lock);
    return m_State->received;
}
std::size_t SimulatedPort::QueuedReplyBytes() const {
    std::lock_guard guard(m_State->lock);
    return m_State->replies.size();
}

// False selects the parallel request table in Control.
ParallelPrinter::ParallelPrinter(std::string deviceId, DeviceIdFormat format) : SimulatedPort(false) {
    SetDeviceId(std::move(deviceId), format);
}
void ParallelPrinter::SetDeviceId(std::string deviceId, DeviceIdFormat format) {
    std::lock_guard guard(Shared().lock);
    Shared().deviceId = std::move(deviceId);
    Shared().idFormat = format;
}

// Fills the settings without the lock because no other thread can know the port during
// construction. A later set-state request replaces the whole block.
IrdaPort::IrdaPort() : SimulatedPort(true) {
    // What a freshly opened serial port reports before anyone sets it.
    DCB& dcb = Shared().dcb;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
}
bool IrdaPort::Dtr() const {
    std::lock_guard guard(Shared().lock);
    return Shared().dtr;
}
// The flags of each purge in the order received, copied under the lock.
std::vector<DWORD> IrdaPort::Purges() const {
    std::lock_guard guard(Shared().lock);
    return Shared().purges;
}
std::pair<DWORD, DWORD> IrdaPort::QueueSizes() const {
    std::lock_guard guard(Shared().lock);
    return {Shared().inQueue, Shared().outQueue};
}

} // namespace qp::port
