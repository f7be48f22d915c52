// Listora: the printer-list monitor of the status-monitor family.
#include "app.h"

#include "qp/process.h"

int main() {
    listora::ListApp app;
    return app.Run(qp::WinMainCommandTail());
}
