// Arbitrary bytes as one job through the built interpreter library: the host must
// survive whatever the job does. A job that runs too long is interrupted (the
// library ends its worker when the job does not stop by itself).
#include "../tests/recording_host.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {

jaws::test::Host* g_Host = nullptr;
// Never destroyed: the watchdog thread waits on them until the process ends.
std::mutex& g_Mutex = *new std::mutex;
std::condition_variable& g_Cv = *new std::condition_variable;
uint64_t g_Job = 0;
bool g_Running = false;

// Interrupts a job that is still running after half a second.
void Watchdog() {
    std::unique_lock lock(g_Mutex);
    for (;;) {
        g_Cv.wait(lock, [] { return g_Running; });
        uint64_t job = g_Job;
        if (!g_Cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return !g_Running || g_Job != job; }))
            g_Host->interrupt();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static jaws::test::Host host;
    g_Host = &host;
    host.keepBandBytes = false;
    if (host.Start("") != 0)
        std::abort();
    std::thread(Watchdog).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::lock_guard lock(g_Mutex);
        ++g_Job;
        g_Running = true;
    }
    g_Cv.notify_all();
    g_Host->input(reinterpret_cast<const char*>(data), int32_t(size));
    g_Host->eof();
    {
        std::lock_guard lock(g_Mutex);
        g_Running = false;
    }
    g_Cv.notify_all();
    g_Host->Clear();
    return 0;
}
