// The poll thread: wait to be allowed to run, fetch under the port lock, report under the
// reply lock, publish the registry values, then sleep the poll period unless woken.
#include "session.h"

#include "channels.h"
#include "fetch.h"
#include "statusreg.h"

#include "statusmon/codes.h"

namespace linkora {

using namespace qp;
using namespace statusmon;

namespace {

constexpr SIZE_T kPollStack = 16384; // the platform raises it to its minimum
constexpr int kRefusedExtraWaits = 10;
constexpr DWORD kRefusedWaitMs = 200;

bool RefusedState(int16_t code) {
    return code == status::kNotWatchable || code == status::kLptUsb || code == status::kIrDA;
}

} // namespace

PortSession::PortSession(std::string portName) : port(std::move(portName)) {
    InitializeCriticalSection(&m_PortLock);
    InitializeCriticalSection(&m_ReplyLock);
}

// The thread must have ended before the locks go, because it takes both of them in each round.
PortSession::~PortSession() {
    StopPollThread();
    DeleteCriticalSection(&m_PortLock);
    DeleteCriticalSection(&m_ReplyLock);
}

void PortSession::StartPollThread() {
    if (m_Running)
        return;
    // Run and exit stay set until reset, and so does idle, which starts set because no fetch is
    // under way. Wake resets itself, so one signal cuts short one sleep.
    m_Run = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_Exit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_Idle = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    m_Wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_Running = true;
    closeOnStop = true;
    DWORD id = 0;
    m_Thread = CreateThread(nullptr, kPollStack, &PortSession::ThreadEntry, this, 0, &id);
    // While the language monitor holds the port, the new thread waits at the run event until
    // ResumePoll or StopPollThread sets it.
    if (!LmHolds())
        SetEvent(m_Run);
}

// The stop flag cuts a running fetch short and the idle event tells when it is over. The lock
// covers the gap in which the thread has passed the run event but not yet reset idle. A critical
// section belongs to a thread, so the thread that pauses must also resume or stop.
bool PortSession::PausePoll() {
    if (!m_Running || m_PauserHolds)
        return false;
    ResetEvent(m_Run);
    context.stop = true;
    WaitForSingleObject(m_Idle, INFINITE);
    EnterCriticalSection(&m_PortLock);
    m_PauserHolds = true;
    return true;
}

void PortSession::ResumePoll() {
    if (!m_Running)
        return;
    context.stop = false;
    SetEvent(m_Run);
    SetEvent(m_Wake);
    if (m_PauserHolds) {
        m_PauserHolds = false;
        LeaveCriticalSection(&m_PortLock);
    }
}

// The running flag falls before the events are set, so the woken thread sees it and leaves its
// loop. A pauser's lock must be released before the wait, or the thread would block on it and
// never reach its end.
void PortSession::StopPollThread() {
    if (!m_Running)
        return;
    context.stop = true;
    m_Running = false;
    SetEvent(m_Run);
    SetEvent(m_Wake);
    if (m_PauserHolds) {
        m_PauserHolds = false;
        LeaveCriticalSection(&m_PortLock);
    }
    WaitForSingleObject(m_Exit, INFINITE);
    // The exit event is set just before the thread returns, so the thread itself is awaited too
    // before its handles are closed.
    WaitForSingleObject(m_Thread, INFINITE);
    for (HANDLE* h : {&m_Run, &m_Exit, &m_Idle, &m_Wake, &m_Thread}) {
        CloseHandle(*h);
        *h = nullptr;
    }
    context.stop = false;
}

DWORD PortSession::ThreadEntry(void* self) {
    static_cast<PortSession*>(self)->PollLoop();
    return 0;
}

void PortSession::Report(int16_t result, std::span<const uint8_t> reply, std::size_t length) {
    ReplyLock lock(*this);
    const auto sendText = [this] {
        if (Attached() && context.table)
            SendComRecord3(command::kReplyText, context.table->Text(kMaxReplyText), driverModel, port, false);
    };
    switch (result) {
    case status::kReplyPresent:
        replyRequested = false;
        lastState = status::kGoodReply;
        // The first two bytes are not part of the text given to the table. A reply of two bytes or
        // fewer leaves the old values, which are then sent again.
        if (context.table && length > 2)
            context.table->Parse(
                std::string_view(reinterpret_cast<const char*>(reply.data()) + 2, length - 2));
        sendText();
        break;
    case status::kBusy:
        // A busy port does not replace "no reply" as the last state, and a pending reply request
        // stays open.
        if (lastState != status::kNoReply)
            lastState = status::kBusy;
        break;
    case status::kIeeeOpenPending:
    case status::kTransient:
        break;
    case status::kNothingNew:
        // Nothing new after one of these two states means the printer is back to normal, so the
        // stored text is sent again unasked. Otherwise it is sent only on request.
        if (lastState == status::kStaBit0 || lastState == status::kSta2) {
            lastState = status::kGoodReply;
            replyRequested = false;
            sendText();
        } else if (replyRequested) {
            replyRequested = false;
            sendText();
        }
        break;
    default:
        lastState = result;
        replyRequested = false;
        if (Attached())
            SendComRecord(result, driverModel, port, false);
    }
}

void PortSession::PollLoop() {
    std::array<uint8_t, kReplyBuffer> reply{};
    while (m_Running) {
        WaitForSingleObject(m_Run, INFINITE);
        ResetEvent(m_Idle);
        EnterCriticalSection(&m_PortLock);
        // Checked again under the lock, since a stop may have come while the thread waited for the
        // run event or the lock.
        if (!m_Running) {
            LeaveCriticalSection(&m_PortLock);
            SetEvent(m_Idle);
            break;
        }
        std::size_t length = 0;
        const int16_t result = FetchPortStatus(context, reply, length, FetchMode::Poll, port, printer);
        Report(result, reply, length);
        if (result != status::kIeeeOpenPending) {
            int16_t state = 0;
            {
                // The state is copied so that the slower registry writes run without the reply
                // lock. It can differ from the fetch result, as when nothing new keeps the earlier
                // state.
                ReplyLock lock(*this);
                state = lastState;
            }
            WritePortState(port, state, context.deviceId, context);
            WritePrinterStatus(state, context.modelName, context, port);
        }
        LeaveCriticalSection(&m_PortLock);
        SetEvent(m_Idle);
        if (!m_Running)
            break;
        // A refused port is polled less often: 10 waits of 200 ms add 2 s to the period, so 2 s
        // becomes 4 s. A wake skips them, and a stop ends them within one wait.
        if (WaitForSingleObject(m_Wake, pollPeriod) == WAIT_TIMEOUT && RefusedState(result))
            for (int i = 0; i < kRefusedExtraWaits && m_Running; ++i)
                Sleep(kRefusedWaitMs);
    }
    if (closeOnStop) {
        std::size_t length = 0;
        // StopPollThread raised this flag to end the loop; it is lowered so that the closing fetch
        // does not start out stopped.
        context.stop = false;
        FetchPortStatus(context, reply, length, FetchMode::Closing, port, printer);
    }
    SetEvent(m_Exit);
}

} // namespace linkora
