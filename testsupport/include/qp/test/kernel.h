// Kernel fixtures: the kernel model inside the test process, with this process's "\\.\NAME"
// opens routed to it for the fixture's life, and the driver files it loads.
#pragma once

#include "qp/kernel.h"
#include "qp/kernelhost.h"
#include "qp/usb.h"

#include <memory>
#include <string>
#include <string_view>

namespace qp::test {

class InProcessKernel {
public:
    InProcessKernel() = default;
    ~InProcessKernel();
    InProcessKernel(const InProcessKernel&) = delete;
    InProcessKernel& operator=(const InProcessKernel&) = delete;

    km::Kernel& Model() { return m_Kernel; }
    // A driver file (a built driver "Vornppa.so", a Windows name or a path) loaded once into the
    // model, its DriverEntry run; null with *error.
    km::DRIVER_OBJECT* LoadDriverFile(std::string_view file, std::string* error = nullptr);
    // The simulated USB bus, made on first use; it goes before the kernel does.
    usb::Bus& Bus();

private:
    km::DriverShelf m_Drivers; // outlives the model: it holds the drivers' code
    km::Kernel m_Kernel;
    std::unique_ptr<usb::Bus> m_Bus;
    km::InProcessRoute m_Route;
};

} // namespace qp::test
