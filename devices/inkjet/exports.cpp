// Inkhaven's exports: the output-device interface with nesting and the running job's record.
// The exports whose bodies differ from the shared core reach InkhavenDevice's own (they hide
// the core's), the rest the core's.
#include "exports_common.h"
#include "inkhavendevice.h"
#include "spoolcalls.h"

namespace {

// Made and started at the first call: nothing is loaded while the library itself loads.
quintrel::inkjet::InkhavenDevice& TheDevice() {
    static quintrel::inkjet::SpoolerCalls calls;
    static quintrel::inkjet::InkhavenDevice device(calls);
    static const bool started = (device.Start(), true);
    (void)started;
    return device;
}

} // namespace

QUINTREL_DEVICE_EXPORTS;

QUINTREL_EXPORT int32_t NesterCode(const char* jobFile, DeviceJobSettings* record) {
    return TheDevice().NesterCode(jobFile, record);
}
QUINTREL_EXPORT DeviceJobSettings* ReceiveCAptr(DeviceJobSettings* record) {
    return TheDevice().ReceiveCAptr(record);
}
QUINTREL_CHECK_ENTRY(NesterCode);
QUINTREL_CHECK_ENTRY(ReceiveCAptr);
