// JawsWorker: the Ghostscript side of jawsnt.so, in a process of its own so that
// the library can stop any job (also one that never returns to its caller) by
// ending the process, and survive a crash inside Ghostscript.
//
// Usage (by jawsnt.so only): JawsWorker <temp folder> [<LIB folder>...]
// with the channel socket on descriptor 3 and the shared memory on descriptor 4.
// JAWS_DEBUG=1 in the environment makes startup failures print Ghostscript's code
// on the worker's own stderr.
#include "../wire_io.h"
#include "engine.h"

#include <chrono>
#include <csignal>
#include <span>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using namespace jaws::wire;

int main(int argc, char** argv) {
    // The library's process going away ends the worker, also in a job that never returns.
    // (Not PR_SET_PDEATHSIG: it follows the thread that started the worker, not the process.)
    pid_t parent = getppid();
    std::thread([parent] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (getppid() != parent)
                _exit(0);
        }
    }).detach();
    if (argc < 2)
        return 2;
    void* map = mmap(nullptr, kSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, kSharedFd, 0);
    if (map == MAP_FAILED)
        return 2;
    jaws::worker::Paths paths;
    paths.temp = argv[1];
    for (int i = 2; i < argc; ++i)
        paths.libDirs.push_back(argv[i]);
    auto* shared = static_cast<Shared*>(map);
    std::span<uint8_t> band(static_cast<uint8_t*>(map) + kBandOffset, kBandCapacity);
    jaws::worker::Engine engine(kSocketFd, shared, band, std::move(paths));
    std::string payload;
    for (Op op; Receive(kSocketFd, op, payload);) {
        int32_t result = 0;
        switch (op) {
        case Op::Start: {
            size_t cut = payload.find('\0');
            result = engine.Start(payload.substr(0, cut),
                                  cut == std::string::npos ? std::string() : payload.substr(cut + 1));
            break;
        }
        case Op::Input:
            result = engine.Input(payload);
            break;
        case Op::Eof:
            result = engine.Eof();
            break;
        case Op::Finish:
            // Nothing of the instance outlives the process (the library removes the temporary
            // folder), so the process just ends: Ghostscript's own exit is not needed here.
            _exit(0);
        default:
            continue;
        }
        if (!SendRecord(kSocketFd, Op::Done, result))
            break;
    }
    _exit(0);
}
