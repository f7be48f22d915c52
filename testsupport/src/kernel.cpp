/*
 * Loads driver files into one kernel held in the test process and creates its USB bus on first
 * request, so later callers share that bus.
 */
#include "qp/test/kernel.h"

namespace qp::test {

InProcessKernel::~InProcessKernel() = default;

km::DRIVER_OBJECT* InProcessKernel::LoadDriverFile(std::string_view file, std::string* error) {
    std::string reason;
    km::DRIVER_OBJECT* driver = m_Drivers.Load(m_Kernel, file, reason);
    if (error)
        *error = reason;
    return driver;
}

usb::Bus& InProcessKernel::Bus() {
    if (!m_Bus)
        m_Bus = std::make_unique<usb::Bus>(m_Kernel);
    return *m_Bus;
}

} // namespace qp::test
