// Linkora: the port-communication process of the status-monitor family.
#include "comproc.h"

#include "qp/process.h"

int main() {
    const auto line = linkora::ParseCommandLine(qp::WinMainCommandTail());
    if (!line)
        return 0;
    linkora::ComProcess process;
    return process.Run(*line);
}
