// The device channel through the machine's kernel host.
#include "kernel_user.h"

namespace qp::km {

// No kernel host yet: every name is unknown, as before the kernel model had a user side.
NTSTATUS OpenHostChannel(const DeviceOpen&, std::unique_ptr<DeviceChannel>&) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

} // namespace qp::km
