// The child of the multi-process tests. The first argument picks what it does; what it sees is
// written to the file named by $QPT_OUT (one "key=value" line each), so the parent can check it.
//   echo             command text, tail, argv, module path, current folder, PATH
//   exit N           exits with N
//   regset K N V     sets HKLM\K value N to the string V
//   regadd K P C     adds C values named P0 ... under HKLM\K
//   mutex NAME       owns the named mutex, says "ready", then waits to be killed
//   instance NAME    takes the single-instance lock, says "ready", then waits to be killed
//   shm NAME         increments the first word of the shared section NAME and reports it
//   msgbox TEXT      shows a Yes/No box and reports the answer
#include "qp/error.h"
#include "qp/module.h"
#include "qp/msgbox.h"
#include "qp/process.h"
#include "qp/registry.h"
#include "qp/sync.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

void Report(const std::string& line) {
    const char* out = std::getenv("QPT_OUT");
    if (!out)
        return;
    std::ofstream file(out, std::ios::app);
    file << line << "\n";
}

[[noreturn]] void WaitForever() {
    Report("ready=1");
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "echo";
    if (mode == "echo") {
        Report(std::string("cmdline=") + qp::GetCommandLineA());
        Report("tail=" + qp::WinMainCommandTail());
        for (int i = 1; i < argc; ++i)
            Report(std::string("argv=") + argv[i]);
        char module[512];
        qp::GetModuleFileNameA(nullptr, module, sizeof module);
        Report(std::string("module=") + module);
        char path[1024] = "";
        qp::GetEnvironmentVariableA("PATH", path, sizeof path);
        Report(std::string("path=") + path);
        qp::STARTUPINFOA si;
        qp::GetStartupInfoA(&si);
        Report("show=" + std::to_string(si.wShowWindow) + "," + std::to_string(si.dwFlags));
        return 0;
    }
    if (mode == "exit" && argc > 2)
        qp::ExitProcess(static_cast<qp::UINT>(std::atoi(argv[2])));
    if (mode == "regset" && argc > 4) {
        const qp::LONG rc = qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, argv[2], argv[3], argv[4]);
        Report("rc=" + std::to_string(rc));
        return rc == 0 ? 0 : 1;
    }
    if (mode == "regadd" && argc > 4) {
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i)
            if (qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, argv[2], std::string(argv[3]) + std::to_string(i),
                                  static_cast<qp::DWORD>(i)) != 0)
                return 1;
        return 0;
    }
    if (mode == "mutex" && argc > 2) {
        qp::HANDLE m = qp::CreateMutexA(nullptr, qp::FALSE, argv[2]);
        Report("created=" + std::to_string(qp::GetLastError()));
        Report("wait=" + std::to_string(qp::WaitForSingleObject(m, qp::INFINITE)));
        WaitForever();
    }
    if (mode == "instance" && argc > 2) {
        Report(std::string("instance=") + (qp::SingleInstance(argv[2]) ? "1" : "0"));
        WaitForever();
    }
    if (mode == "shm" && argc > 2) {
        auto* word = static_cast<volatile qp::LONG*>(qp::SharedSection(argv[2], 4, nullptr));
        Report("value=" + std::to_string(word ? qp::InterlockedIncrement(word) : -1));
        return 0;
    }
    if (mode == "msgbox" && argc > 2) {
        Report("answer=" + std::to_string(qp::MessageBoxA(0, argv[2], "Child", qp::MB_YESNO)));
        return 0;
    }
    return 99;
}
