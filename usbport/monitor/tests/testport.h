// A printer port device for the monitor's tests: a small driver of the kernel model that
// creates \Device\<port> with its \DosDevices link and answers the port driver's requests from a
// script. One client at a time (a second open is busy); writes are taken whole, short or held;
// reads are served from queued reply blocks or wait for one; the status byte, the device ID and
// the packet size are the test's to set.
#pragma once

#include "qp/kernel.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace vornmon::test {

// Sets the driver's dispatch routines (a DriverEntry's work).
qp::NTSTATUS TestPortEntry(qp::km::DRIVER_OBJECT* driver, qp::km::UNICODE_STRING* registryPath);
// Creates the port's device and its link on a driver started by TestPortEntry; the script state
// lives until the process ends.
void CreateTestPortDevice(qp::km::DRIVER_OBJECT* driver, const std::u16string& port);

class TestPort {
public:
    // Loads the driver into the kernel and creates the port's device and link.
    TestPort(qp::km::Kernel& kernel, const std::u16string& port);
    ~TestPort();
    TestPort(const TestPort&) = delete;
    TestPort& operator=(const TestPort&) = delete;

    // The printer's side.
    std::string Received() const;
    void SetStatus(std::uint8_t status);
    void SetDeviceId(std::string reply); // with its 2-byte length prefix
    // The next writes take this many bytes each (then whole ones again).
    void ShortWrites(std::size_t bytes, int count);
    // Writes pend until released (or the output pipe is aborted).
    void HoldWrites(bool hold);
    void ReleaseHeldWrite();
    void PushIn(const std::string& block);
    int Reads() const; // read requests the driver saw
    int Opens() const; // successful creates
    int Controls(qp::ULONG code) const;
    bool Open() const; // a client holds the port

    struct State;

private:
    qp::km::Kernel& m_Kernel;
    qp::km::DRIVER_OBJECT* m_Driver = nullptr;
};

} // namespace vornmon::test
