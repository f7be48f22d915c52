// The port driver: one exclusive buffered-I/O device per simulated port, named
// \Device\QpPort<n> with the DOS link the port was attached under. Every request is served on
// the caller's thread at PASSIVE_LEVEL and completed before the dispatch returns; a write's
// time-out is the model's to keep (the IRP then ends with STATUS_TIMEOUT and the part that went
// out, which the user side reports as TRUE with that count).
#include "port_internal.h"

#include "qp/runtime.h"

#include <cstring>
#include <vector>

namespace qp::port {
namespace {

// What a device's extension holds: the model it serves.
struct Extension {
    SimulatedPort::State* port;
};

NTSTATUS Finish(km::IRP* irp, const Outcome& outcome) {
    if (!outcome.data.empty() && irp->AssociatedIrp.SystemBuffer)
        std::memcpy(irp->AssociatedIrp.SystemBuffer, outcome.data.data(), outcome.data.size());
    irp->IoStatus.Status = outcome.status;
    irp->IoStatus.Information = outcome.information;
    km::IoCompleteRequest(irp, km::IO_NO_INCREMENT);
    return outcome.status;
}

NTSTATUS Dispatch(km::DEVICE_OBJECT* device, km::IRP* irp) {
    SimulatedPort::State& port = *static_cast<Extension*>(device->DeviceExtension)->port;
    km::IO_STACK_LOCATION* stack = km::IoGetCurrentIrpStackLocation(irp);
    const char* buffer = static_cast<const char*>(irp->AssociatedIrp.SystemBuffer);
    switch (stack->MajorFunction) {
    case km::IRP_MJ_WRITE:
        return Finish(irp, port.Write(std::string_view(buffer, buffer ? stack->Parameters.Write.Length : 0)));
    case km::IRP_MJ_READ:
        return Finish(irp, port.Read(stack->Parameters.Read.Length));
    case km::IRP_MJ_DEVICE_CONTROL: {
        const auto& control = stack->Parameters.DeviceIoControl;
        return Finish(irp, port.Control(control.IoControlCode,
                                        std::string_view(buffer, buffer ? control.InputBufferLength : 0),
                                        control.OutputBufferLength));
    }
    default: // create, cleanup and close need nothing of a simulated port
        return Finish(irp, {});
    }
}

NTSTATUS Entry(km::DRIVER_OBJECT* driver, km::UNICODE_STRING*) {
    for (UCHAR major : {km::IRP_MJ_CREATE, km::IRP_MJ_CLEANUP, km::IRP_MJ_CLOSE, km::IRP_MJ_READ,
                        km::IRP_MJ_WRITE, km::IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = Dispatch;
    return km::STATUS_SUCCESS;
}

// A counted string over a u16string the caller keeps alive.
km::UNICODE_STRING Counted(std::u16string& text) {
    km::UNICODE_STRING counted;
    km::RtlInitUnicodeString(&counted, text.c_str());
    return counted;
}

} // namespace

struct PortDriver::State {
    km::Kernel& kernel;
    km::DRIVER_OBJECT* driver = nullptr;
    struct Attached {
        std::u16string link;
        km::DEVICE_OBJECT* device;
        std::shared_ptr<SimulatedPort> port;
    };
    std::vector<Attached> attached;
};

PortDriver::PortDriver(km::Kernel& kernel) : m_State(new State{kernel}) {
    m_State->driver = kernel.LoadDriver(u"\\Driver\\QpPort", Entry);
}

PortDriver::~PortDriver() {
    for (State::Attached& entry : m_State->attached) {
        km::UNICODE_STRING link = Counted(entry.link);
        km::IoDeleteSymbolicLink(&link);
        km::IoDeleteDevice(entry.device);
    }
    if (m_State->driver)
        m_State->kernel.UnloadDriver(m_State->driver);
}

bool PortDriver::Attach(std::string_view link, std::shared_ptr<SimulatedPort> port) {
    if (!m_State->driver || !port)
        return false;
    std::u16string deviceName = AnsiToUtf16(fmt("\\Device\\QpPort%zu", m_State->attached.size()));
    std::u16string linkName = u"\\DosDevices\\" + AnsiToUtf16(ToUpper(link));
    km::UNICODE_STRING name = Counted(deviceName);
    km::DEVICE_OBJECT* device = nullptr;
    if (!km::NT_SUCCESS(km::IoCreateDevice(m_State->driver, sizeof(Extension), &name, km::FILE_DEVICE_UNKNOWN,
                                           0, TRUE, &device)))
        return false;
    static_cast<Extension*>(device->DeviceExtension)->port = &port->Shared();
    device->Flags = (device->Flags | km::DO_BUFFERED_IO) & ~km::DO_DEVICE_INITIALIZING;
    km::UNICODE_STRING dosLink = Counted(linkName);
    if (!km::NT_SUCCESS(km::IoCreateSymbolicLink(&dosLink, &name))) {
        km::IoDeleteDevice(device);
        return false;
    }
    m_State->attached.push_back({std::move(linkName), device, std::move(port)});
    return true;
}

} // namespace qp::port
