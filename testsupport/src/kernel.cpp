#include "qp/test/kernel.h"

namespace qp::test {

InProcessKernel::~InProcessKernel() = default;

usb::Bus& InProcessKernel::Bus() {
    if (!m_Bus)
        m_Bus = std::make_unique<usb::Bus>(m_Kernel);
    return *m_Bus;
}

} // namespace qp::test
