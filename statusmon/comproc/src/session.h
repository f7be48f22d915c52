// One watched port: the printer the status monitor watches on it (and the pair kept aside
// while the language monitor holds it), its poll thread, and the two locks. Both locks exist
// from the session's creation to its removal, so no request ever takes a lock that is not
// there; the port lock is held by the poll thread around each fetch and by a pauser, the
// reply lock guards the reply table, the last state and the reply-requested flag. Lock order:
// port lock before reply lock.
#pragma once

#include "context.h"

#include "qp/sync.h"

#include <atomic>
#include <string>

namespace linkora {

inline constexpr uint32_t kAttachedBit = 1; // the status monitor attached the port
inline constexpr uint32_t kLmHoldsBit = 2;  // the language monitor holds it

class PortSession {
public:
    explicit PortSession(std::string portName);
    ~PortSession();
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    std::string port;
    std::string printer;
    std::string savedPrinter;
    std::string driverModel;
    std::string savedDriverModel;
    std::string lmModelName;
    bool lmSetPrinter = false;
    uint32_t flags = 0;
    qp::DWORD pollPeriod = 2000;
    int16_t lastState = 0;
    bool replyRequested = false;
    PortStatusContext context;
    // Set by the window thread before a stop: send the closing frame at the thread's end.
    bool closeOnStop = true;

    bool Attached() const { return flags & kAttachedBit; }
    bool LmHolds() const { return flags & kLmHoldsBit; }
    bool Running() const { return m_Running; }

    void StartPollThread();
    // Stops polling and takes the port lock, so the caller may use the port; false when the
    // thread does not run or a pause holds already.
    bool PausePoll();
    void ResumePoll();
    void StopPollThread();

    // The reply lock, for the window thread's reads and changes of the table and states.
    class ReplyLock {
    public:
        explicit ReplyLock(PortSession& s) : m_S(s) { qp::EnterCriticalSection(&m_S.m_ReplyLock); }
        ~ReplyLock() { qp::LeaveCriticalSection(&m_S.m_ReplyLock); }
        ReplyLock(const ReplyLock&) = delete;
        ReplyLock& operator=(const ReplyLock&) = delete;

    private:
        PortSession& m_S;
    };
    // The port lock, when the answer comes from this session's state.
    class PortLock {
    public:
        explicit PortLock(PortSession& s) : m_S(s) { qp::EnterCriticalSection(&m_S.m_PortLock); }
        ~PortLock() { qp::LeaveCriticalSection(&m_S.m_PortLock); }
        PortLock(const PortLock&) = delete;
        PortLock& operator=(const PortLock&) = delete;

    private:
        PortSession& m_S;
    };

private:
    static qp::DWORD ThreadEntry(void* self);
    void PollLoop();
    void Report(int16_t result, std::span<const uint8_t> reply, std::size_t length);

    qp::CRITICAL_SECTION m_PortLock{};
    qp::CRITICAL_SECTION m_ReplyLock{};
    qp::HANDLE m_Run = nullptr;
    qp::HANDLE m_Exit = nullptr;
    qp::HANDLE m_Idle = nullptr;
    qp::HANDLE m_Wake = nullptr;
    qp::HANDLE m_Thread = nullptr;
    std::atomic<bool> m_Running{false};
    bool m_PauserHolds = false;
};

// Pauses a session's polling for the scope, when it polls; resumes it after unless the
// language monitor has taken the port meanwhile.
class PausedPoll {
public:
    explicit PausedPoll(PortSession* s) : m_S(s), m_Paused(s && s->PausePoll()) {}
    ~PausedPoll() {
        if (m_Paused && !m_S->LmHolds())
            m_S->ResumePoll();
    }
    PausedPoll(const PausedPoll&) = delete;
    PausedPoll& operator=(const PausedPoll&) = delete;
    bool Paused() const { return m_Paused; }

private:
    PortSession* m_S;
    bool m_Paused;
};

} // namespace linkora
