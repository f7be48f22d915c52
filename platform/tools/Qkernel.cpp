// Qkernel: the kernel host of one machine (the root $QUINTREL_ROOT names). It runs the kernel
// model with its drivers and the simulated USB bus, and serves the machine's processes over
// $ROOT/kernel/kernel.sock until it is stopped (`Qmachine` or a control "stop", SIGTERM).
//   Qkernel              runs in the foreground
//   Qkernel --ready FD   writes one byte to descriptor FD once the socket accepts connections
#include "qp/kernelhost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

int g_ReadyFd = -1;

void SignalReady() {
    if (g_ReadyFd < 0)
        return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_ReadyFd, &byte, 1);
    ::close(g_ReadyFd);
    g_ReadyFd = -1;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ready") == 0 && i + 1 < argc) {
            g_ReadyFd = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: Qkernel [--ready FD]\n");
            return 2;
        }
    }
    std::string error;
    const int result = qp::km::RunKernelHost(error, SignalReady);
    if (result != 0)
        std::fprintf(stderr, "Qkernel: %s\n", error.c_str());
    return result;
}
