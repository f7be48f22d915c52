// Platform costs side by side with their plain-Linux peers:
//   registry value read (one key folder, atomic-replace files) vs reading a small file;
//   an event hand-off between two threads vs a bare mutex and condition variable;
//   Sleep on the machine clock at [Clock] Scale=10 vs the unscaled sleep it stands for.
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/sync.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct BenchMachine {
    BenchMachine() {
        char pattern[] = "/tmp/qpbench-XXXXXX";
        root = ::mkdtemp(pattern);
        qp::SwitchMachineRoot(root);
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, "Software\\Norvale", "Language", "USENGLISH");
        std::ofstream(root / "peer.txt") << "USENGLISH";
    }
    ~BenchMachine() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

BenchMachine& Machine() {
    static BenchMachine machine;
    return machine;
}

void RegistryRead(benchmark::State& state) {
    Machine();
    for (auto _ : state)
        benchmark::DoNotOptimize(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, "Software\\Norvale", "Language"));
}
BENCHMARK(RegistryRead);

void PeerFileRead(benchmark::State& state) {
    const auto file = Machine().root / "peer.txt";
    for (auto _ : state) {
        std::ifstream in(file);
        std::string text;
        in >> text;
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(PeerFileRead);

void EventHandOff(benchmark::State& state) {
    qp::HANDLE ping = qp::CreateEventA(nullptr, qp::FALSE, qp::FALSE, nullptr);
    qp::HANDLE pong = qp::CreateEventA(nullptr, qp::FALSE, qp::FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        while (qp::WaitForSingleObject(ping, qp::INFINITE) == qp::WAIT_OBJECT_0 && !stop)
            qp::SetEvent(pong);
    });
    for (auto _ : state) {
        qp::SetEvent(ping);
        qp::WaitForSingleObject(pong, qp::INFINITE);
    }
    stop = true;
    qp::SetEvent(ping);
    partner.join();
    qp::CloseHandle(ping);
    qp::CloseHandle(pong);
}
BENCHMARK(EventHandOff);

void PeerConditionVariable(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0; // 0 idle, 1 ping, 2 pong
    bool stop = false;
    std::thread partner([&] {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return turn == 1 || stop; });
            if (stop)
                return;
            turn = 2;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(m);
        turn = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return turn == 2; });
    }
    {
        std::lock_guard lock(m);
        stop = true;
    }
    cv.notify_all();
    partner.join();
}
BENCHMARK(PeerConditionVariable);

// Sleep(100) on a machine whose clock runs ten times faster: about 10 ms of real time.
void ScaledSleep(benchmark::State& state) {
    std::ofstream(Machine().root / "machine.ini", std::ios::app) << "\n[Clock]\nScale=10\n";
    qp::ResetMachineCaches();
    for (auto _ : state)
        qp::Sleep(100);
}
BENCHMARK(ScaledSleep)->Unit(benchmark::kMillisecond)->Iterations(20);

void PeerSleep10ms(benchmark::State& state) {
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
BENCHMARK(PeerSleep10ms)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
