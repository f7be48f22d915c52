// A host descriptor that is closed on every path, shared by the layers that hold one for a scope.
#pragma once

#include <unistd.h>
#include <utility>

namespace qp {

// Close() is for the path where a failing close (a delayed write error) must be reported.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_Fd(fd) {}
    ~Descriptor() {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_Fd; }
    bool Close() { return ::close(std::exchange(m_Fd, -1)) == 0; }

private:
    int m_Fd;
};

} // namespace qp
