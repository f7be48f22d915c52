// The machine's kernel host for a test: the built Qkernel started on the current machine root
// (a qp::test::Machine), ready when the constructor returns, stopped by the destructor. Its
// standard error goes to $ROOT/log/qkernel.log.
#pragma once

#include <sys/types.h>

#include <string>

namespace qp::test {

class KernelHost {
public:
    KernelHost();
    // Asks the host to stop and waits for it; a host that does not end in time is killed.
    ~KernelHost();
    KernelHost(const KernelHost&) = delete;
    KernelHost& operator=(const KernelHost&) = delete;

    // Whether the host came up (else Error() says why).
    bool Ready() const { return m_Ready; }
    const std::string& Error() const { return m_Error; }
    pid_t Pid() const { return m_Pid; }

private:
    pid_t m_Pid = -1;
    bool m_Ready = false;
    std::string m_Error;
};

} // namespace qp::test
