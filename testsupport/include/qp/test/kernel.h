// Kernel fixtures: the kernel model inside the test process, with this process's "\\.\NAME"
// opens routed to it for the fixture's life.
#pragma once

#include "qp/kernel.h"
#include "qp/kernelhost.h"
#include "qp/usb.h"

#include <memory>

namespace qp::test {

class InProcessKernel {
public:
    InProcessKernel() = default;
    ~InProcessKernel();
    InProcessKernel(const InProcessKernel&) = delete;
    InProcessKernel& operator=(const InProcessKernel&) = delete;

    km::Kernel& Model() { return m_Kernel; }
    // The simulated USB bus, made on first use; it goes before the kernel does.
    usb::Bus& Bus();

private:
    km::Kernel m_Kernel;
    std::unique_ptr<usb::Bus> m_Bus;
    km::InProcessRoute m_Route;
};

} // namespace qp::test
