// The test port device as a driver file the machine's kernel host loads: its entry creates the
// port USBPRN01, one client at a time, taking writes whole.
#include "testport.h"

extern "C" __attribute__((visibility("default"))) qp::NTSTATUS DriverEntry(qp::km::DRIVER_OBJECT* driver,
                                                                           qp::km::UNICODE_STRING* path) {
    const qp::NTSTATUS status = vornmon::test::TestPortEntry(driver, path);
    vornmon::test::CreateTestPortDevice(driver, u"USBPRN01");
    return status;
}
