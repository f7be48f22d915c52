// A module whose DllMain refuses to attach.
#include "qp/module.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int RefuseValue() {
    return 1;
}
EXPORT qp::BOOL DllMain(qp::HINSTANCE, qp::DWORD reason, qp::LPVOID) {
    return reason == qp::DLL_PROCESS_ATTACH ? qp::FALSE : qp::TRUE;
}
