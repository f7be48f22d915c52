// The kernel host's simulated ports: the port driver with the machine's default ports, LPT1-LPT3
// (parallel, nothing answering until a test sets a printer up) and COM1-COM4 (serial, IrDA-like),
// and the "port" control verbs that script them from other processes.
#pragma once

#include "kernel_host.h"

#include <memory>

namespace qp::port {

class PortRack {
public:
    explicit PortRack(km::Kernel& kernel);
    // The devices go before the kernel does.
    ~PortRack();
    PortRack(const PortRack&) = delete;
    PortRack& operator=(const PortRack&) = delete;

    void AddVerbs(km::ControlVerbs& verbs);

    struct State;

private:
    std::unique_ptr<State> m_State;
};

} // namespace qp::port
