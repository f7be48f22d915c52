// The user side of the kernel model, shared by its sources: a device channel is one handle's way
// to a device, in this process (km::UserFile) or through the machine's kernel host (one socket
// connection). The Win32 handle layer (kernel_user.cpp) speaks only to this interface.
#pragma once

#include "qp/kernel.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qp::km {

// One request on a handle: READ of `length` bytes, WRITE of `input`, or DEVICE_CONTROL `code`
// with `input` and room for `length` bytes.
struct DeviceCall {
    UCHAR major = IRP_MJ_READ;
    ULONG code = 0;
    std::string_view input;
    ULONG length = 0;
};

// How a request ended. `data` is what a read or device-control request returned (never more
// than the room it had); a write returns none.
struct DeviceReply {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    std::string data;
};
using ReplyDone = std::function<void(DeviceReply reply)>;

class DeviceRequest {
public:
    virtual ~DeviceRequest() = default;
    // Asks for the request to be cancelled; it still ends through its ReplyDone.
    virtual void Cancel() = 0;
};

class DeviceChannel {
public:
    // The handle goes: CLEANUP, then CLOSE.
    virtual ~DeviceChannel() = default;
    // Starts a request and returns once the dispatch routine has returned; `pended` says whether
    // it returned STATUS_PENDING. `done` runs exactly once, on any thread, possibly before Start
    // returns.
    virtual std::shared_ptr<DeviceRequest> Start(const DeviceCall& call, bool& pended, ReplyDone done) = 0;
};

struct DeviceOpen {
    std::u16string name; // what follows "\\.\"
    ULONG access = 0;
    ULONG share = 0;
    ULONG flags = 0;
};

// A channel on the in-process kernel model.
NTSTATUS OpenLocalChannel(const DeviceOpen& open, std::unique_ptr<DeviceChannel>& channel);
// A channel through the machine's kernel host (STATUS_OBJECT_NAME_NOT_FOUND when none runs).
NTSTATUS OpenHostChannel(const DeviceOpen& open, std::unique_ptr<DeviceChannel>& channel);

} // namespace qp::km
