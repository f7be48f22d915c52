// Rastoon's exports: the output-device interface, with nesting.
#include "exports_common.h"
#include "tiffdevice.h"

namespace {

// Made and started at the first call: nothing is loaded while the library itself loads.
quintrel::device::DeviceCore& TheDevice() {
    static quintrel::device::TiffDevice device;
    static const bool started = (device.Start(), true);
    (void)started;
    return device;
}

} // namespace

QUINTREL_DEVICE_EXPORTS;

QUINTREL_EXPORT int32_t NesterCode(const char* jobFile, DeviceJobSettings* record) {
    return TheDevice().NesterCode(jobFile, record);
}
QUINTREL_CHECK_ENTRY(NesterCode);
