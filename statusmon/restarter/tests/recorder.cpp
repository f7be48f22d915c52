// A monitor stand-in for the restarter's tests: appends "<module> <command tail>" as one line to
// the file that WAKORA_RECORD names, and ends.
#include "qp/module.h"
#include "qp/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main() {
    const char* out = std::getenv("WAKORA_RECORD");
    if (!out)
        return 1;
    char module[512] = "";
    qp::GetModuleFileNameA(nullptr, module, sizeof module);
    const std::string line = std::string(module) + " " + qp::WinMainCommandTail() + "\n";
    const int fd = ::open(out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 1;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return written ? 0 : 1;
}
