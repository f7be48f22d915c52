// The other process of the port tests: opens a port by its DOS name, writes "open=<0 or the
// error>" to the file named by $QPT_OUT, then holds the handle until it is killed.
#include "qp/error.h"
#include "qp/files.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2)
        return 99;
    qp::HANDLE h = qp::CreateFileA(argv[1], qp::GENERIC_READ | qp::GENERIC_WRITE, 0, nullptr,
                                   qp::OPEN_EXISTING, qp::FILE_ATTRIBUTE_NORMAL, nullptr);
    const qp::DWORD error = h == qp::INVALID_HANDLE_VALUE ? qp::GetLastError() : 0;
    if (const char* out = std::getenv("QPT_OUT"))
        std::ofstream(out, std::ios::app) << "open=" << error << "\n";
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
