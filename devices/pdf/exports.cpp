// Vellix's exports: the output-device interface (no nesting).
#include "exports_common.h"
#include "pdfdevice.h"

namespace {

// Made and started at the first call: nothing is loaded while the library itself loads.
quintrel::device::DeviceCore& TheDevice() {
    static quintrel::device::PdfDevice device;
    static const bool started = (device.Start(), true);
    (void)started;
    return device;
}

} // namespace

QUINTREL_DEVICE_EXPORTS;
