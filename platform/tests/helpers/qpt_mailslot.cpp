// The peer of the mailslot tests. What it sees goes to the file named by $QPT_OUT, one
// "key=value" line each.
//   write NAME TEXT...   opens NAME as a client and writes each TEXT as one message
//   read NAME            creates the reader NAME, says "ready", then waits to be killed
#include "qp/error.h"
#include "qp/files.h"
#include "qp/mailslot.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

void Report(const std::string& line) {
    if (const char* out = std::getenv("QPT_OUT"))
        std::ofstream(out, std::ios::app) << line << "\n";
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "write") {
        for (int i = 3; i < argc; ++i) {
            qp::HANDLE h = qp::CreateFileA(argv[2], qp::GENERIC_WRITE, qp::FILE_SHARE_READ, nullptr,
                                           qp::OPEN_EXISTING, qp::FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == qp::INVALID_HANDLE_VALUE) {
                Report("open=" + std::to_string(qp::GetLastError()));
                return 1;
            }
            const std::string text = argv[i];
            qp::DWORD written = 0;
            const bool ok =
                qp::WriteFile(h, text.data(), static_cast<qp::DWORD>(text.size()), &written, nullptr);
            Report("write=" + std::to_string(ok ? written : qp::GetLastError()));
            qp::CloseHandle(h);
        }
        return 0;
    }
    if (mode == "read") {
        qp::HANDLE h = qp::CreateMailslotA(argv[2], 0, qp::MAILSLOT_WAIT_FOREVER, nullptr);
        Report("create=" + std::to_string(h == qp::INVALID_HANDLE_VALUE ? qp::GetLastError() : 0));
        Report("ready=1");
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 99;
}
