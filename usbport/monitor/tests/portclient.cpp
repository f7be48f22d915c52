// A second client of the port monitor for the two-process tests: loads the built monitor given
// on the command line, starts a document on USBPRN01 and says so on standard output ("started",
// or "refused <error>"), then holds the port until it is killed.
#include "qp/error.h"
#include "qp/module.h"
#include "qp/spoolinst.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    using namespace qp;
    if (argc < 2)
        return 2;
    const HMODULE module = LoadLibraryA(argv[1]);
    const auto init = module ? GetProc<InitializeMonitorExFn>(module, INITIALIZE_MONITOR_EX) : nullptr;
    MONITOR table{};
    char root[] = "System\\CurrentControlSet\\Control\\Print\\Monitors\\VORNMON";
    char name[] = "USBPRN01";
    HANDLE port = nullptr;
    if (!init || !init(root, &table) || !table.pfnOpenPort(name, &port))
        return 3;
    if (!table.pfnStartDocPort(port, nullptr, 1, 1, nullptr)) {
        std::printf("refused %u\n", unsigned(GetLastError()));
        return 1;
    }
    std::printf("started\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
