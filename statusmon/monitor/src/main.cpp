// Statora: the status monitor of the status-monitor family.
#include "monitor.h"

#include "qp/process.h"

int main() {
    statora::Monitor monitor(statora::MonitorOptions{});
    if (!monitor.Start(qp::WinMainCommandTail()))
        return 0;
    return monitor.RunLoop();
}
