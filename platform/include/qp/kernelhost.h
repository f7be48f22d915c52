// Where a process's "\\.\NAME" opens go. Normally to the machine's kernel host (`Qkernel`, one
// per machine root, over $ROOT/kernel/kernel.sock); while an in-process route is current, to the
// kernel model living in this process (`km::Kernel`, as unit tests build one), through
// `km::UserFile`. Either way a handle sees the same IRPs: CREATE at the open, READ, WRITE and
// DEVICE_CONTROL per call, CLEANUP then CLOSE when the handle goes. Also here: the driver files a
// model loads, the host's life (run, start, stop, control commands) and its printer scripts.
#pragma once

#include "qp/kernel.h"
#include "qp/module.h"
#include "qp/types.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qp::km {

// Routes this process's device opens to the current in-process kernel model for its life.
// Handles opened through it keep their route after it goes.
class QP_API InProcessRoute {
public:
    InProcessRoute();
    ~InProcessRoute();
    InProcessRoute(const InProcessRoute&) = delete;
    InProcessRoute& operator=(const InProcessRoute&) = delete;
};

// Driver files loaded into a kernel model, each once: the kernel host's, and a unit test's
// (qp::test::InProcessKernel). It must outlive the model that runs them (the modules hold the
// drivers' code), so its owner declares it before the Kernel.
class QP_API DriverShelf {
public:
    // The driver object of a driver file, loading it and running its DriverEntry under
    // \Driver\<file stem> on first use. A bare name ("Vornppa.sys") is looked for in the
    // drivers folder (<Windows>\SYSTEM32\DRIVERS, where both families keep WDM drivers) and
    // then as the loader finds modules; a Windows or host path is taken as it is. Null with
    // *error.
    DRIVER_OBJECT* Load(Kernel& kernel, std::string_view file, std::string& error);

private:
    struct Loaded {
        std::string hostPath;
        Library module;
        DRIVER_OBJECT* driver = nullptr;
    };
    std::vector<Loaded> m_Loaded;
};

// ---------------------------------------------------------------------------------------------
// The kernel host of the current machine ($ROOT/kernel: kernel.lock, kernel.sock, usb/<name>.ini).
//
// Runs the host until it is stopped ("stop" on a control connection, SIGTERM, SIGINT or SIGHUP):
// takes the machine's host lock, loads the drivers [Kernel] Drivers of machine.ini lists
// (";"-separated driver files, each started under \Driver\<file stem>), serves the socket, and
// at the end closes every handle, unplugs every device and unloads the drivers. `ready` runs once
// the socket accepts connections. 0 after a stop; 1 with *error when the host could not start
// (another host holds the lock: "a kernel host already runs for this machine").
QP_API int RunKernelHost(std::string& error, void (*ready)() = nullptr);

// One control command to the running host, as words separated by blanks ("ping", "stop",
// "usb plug NAME", ...), with binary `data` where the command takes some. The reply's
// text (or bytes) in `reply`. False when no host answers or the host refused the command (its
// reason in `reply`).
QP_API bool KernelControl(std::string_view command, std::string& reply, std::string_view data = {});
// Whether a kernel host answers for the current machine.
QP_API bool KernelHostRunning();
// Starts the machine's host (the Qkernel beside this library) in the background, in a session of
// its own, and returns once it serves (at once when one runs already). Its standard error goes to
// $ROOT/log/qkernel.log. False with *error when it did not come up.
QP_API bool StartKernelHost(std::string& error);
// Stops the running host and waits until it has closed every handle, unplugged its devices and
// unloaded its drivers (true at once when none runs); false when it did not end in time.
QP_API bool StopKernelHost();

// The script of a simulated USB printer: $ROOT/kernel/usb/<name>.ini. Names are 1 to 64 letters,
// digits, "_", "-" and "." (not first), so a name never leaves the folder; empty for any other.
//   [Printer]  VendorId, ProductId (numbers, 0x... for hex), DeviceId (the IEEE 1284 text),
//              Status (the port status byte), PortModes ("supported current"), Driver (the
//              function driver's file, where the device tree names none)
//   [Out]      the steps the coming bulk OUT transfers meet, in key order: "accept",
//              "short BYTES", "fail USBD_STATUS", "hold"
//   [In]       blocks queued for bulk IN, in key order: text, or "hex:" and hex digits
// The running host plugs a printer with the control command "usb plug NAME" and drives it with
// "usb unplug|status|push|capture|fault|release NAME ..." (qp::test::UsbControl, `Qmachine usb`).
QP_API std::filesystem::path PrinterScriptPath(std::string_view name);

} // namespace qp::km
