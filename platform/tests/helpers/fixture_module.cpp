// The module fixture: a global counter that shows whether two loads share one instance, a
// DllMain that traces attach and detach, and a call into its dependency.
#include "qp/module.h"
#include "qp/trace.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

extern "C" int DepValue();

namespace {
int g_counter = 0; // starts fresh at every load
}

EXPORT int FixtureNext() {
    return ++g_counter;
}
EXPORT int FixtureDep() {
    return DepValue();
}

EXPORT qp::BOOL DllMain(qp::HINSTANCE, qp::DWORD reason, qp::LPVOID) {
    qp::OutputDebugStringA(reason == qp::DLL_PROCESS_ATTACH ? "fixture attach" : "fixture detach");
    return qp::TRUE;
}
