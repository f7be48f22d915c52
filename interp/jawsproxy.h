// The in-process half of the interpreter library: the seven entries' state and
// the worker process that runs Ghostscript.
//
// Callbacks are made only from inside startup, input and eof, on the calling
// thread, while those calls serve the worker's requests. interrupt only stores
// a flag (shared with the worker); a job that does not reach one of the
// worker's interception points within half a second of it is ended by ending the
// worker, which is restarted at the job's eof.
#pragma once

#include "jaws_api.h"
#include "testjob.h"
#include "wire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace jaws {

struct Callbacks {
    JawsTextOutFn textOut = nullptr, textOut2 = nullptr;
    JawsBandReadyFn bandReady = nullptr;
    JawsExternalOperatorFn externalOperator = nullptr;
    JawsPageGeometryFn pageGeometry = nullptr;
    JawsAdjustPageFn adjustPage = nullptr;
    JawsAdjustResFn adjustRes = nullptr;
};

class Library {
public:
    static Library& Instance();

    int32_t SetCallbacks(const Callbacks& cb);
    int32_t Startup(int32_t reserved, const char* startName, const char* options);
    int32_t Finish();
    int32_t Input(const char* data, int32_t length);
    int32_t Eof();
    int32_t Interrupt();
    int32_t Banner(int32_t on);

private:
    enum class Served { Done, Died, Killed };
    class EntryGuard;

    bool SpawnWorker();
    void StopWorker(bool graceful);
    Served Serve(int32_t& result);
    void PassInterrupt();
    int32_t StartWorker(); // spawn + Start with m_StartName
    int32_t EndJob();
    int32_t DoEof();
    bool TestJobRuns(); // the worker still prints the test job (testjob.h)
    void Text(std::string_view text);
    void Line(const std::string& text) { Text(text + "\n"); }

    std::mutex m_Mutex; // guards m_Inside changes and finish's wait
    std::condition_variable m_Left;
    std::atomic<std::thread::id> m_Inside{};
    bool m_InCallback = false;

    Callbacks m_Cb;
    bool m_HaveCallbacks = false;
    std::atomic<bool> m_Started{false};
    std::atomic<bool> m_Finishing{false};
    bool m_Quit = false; // restart after a fatal error failed: every call answers 6
    std::string m_StartName;
    std::string m_Password; // exitserver's and startjob's, from the startup options
    bool m_Banner = true;

    // Worker
    std::atomic<pid_t> m_Pid{-1}; // read by finish from another thread
    int m_Socket = -1;
    int m_SharedFd = -1;
    wire::Shared* m_Shared = nullptr;
    uint8_t* m_BandMemory = nullptr;
    std::string m_Temp;

    // Job
    std::atomic<bool> m_JobOpen{false};
    std::atomic<bool> m_Interrupt{false};
    std::atomic<int64_t> m_InterruptAt{0}; // steady clock, ms
    bool m_Flush = false;
    bool m_NeedRestart = false;
    bool m_PendingEof = false;

    // The test job after each job: its output goes to m_Test, never to the callbacks.
    TestJob m_Test;
    bool m_Testing = false;
    int64_t m_TestStart = 0; // steady clock, ms
};

} // namespace jaws
