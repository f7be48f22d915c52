// Simulated port devices of the kernel model: a parallel port with a printer on it and an IrDA
// virtual serial port, served by one small port driver as exclusive kernel devices behind the
// DOS links "LPT1", "COM4" ... (qp/comm.h opens them by those names).
//
// Both take writes at a scripted pace on the machine clock, so a write that outlasts its
// COMMTIMEOUTS ends with the part that went out, and both answer reads from a reply queue that a
// test fills or a responder plug-in fills from what it was sent. The parallel printer also
// answers the device-id request (code 17); the IrDA port keeps its DCB and reports purges and
// DTR.
#pragma once

#include "qp/comm.h"
#include "qp/kernel.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qp::port {

// What a simulated printer says back: called with each block a write delivered, in order; the
// bytes it returns are queued for the host's reads.
class Responder {
public:
    virtual ~Responder() = default;
    virtual std::string Answer(std::string_view block) = 0;
};

// A responder plug-in is a library exporting this factory (extern "C"), which the kernel host
// calls with the port's link ("LPT1") and the argument of the "port responder" command; the
// responder is deleted through its virtual destructor before the library is unloaded.
inline constexpr const char* kResponderFactoryName = "CreatePortResponder";
using ResponderFactory = Responder* (*)(const char* link, const char* argument);

// How the device-id request answers: the IEEE 1284 form with its 2-byte big-endian length first
// (which counts itself), or the id text alone.
enum class DeviceIdFormat { WithLength, Bare };

class QP_API SimulatedPort {
public:
    virtual ~SimulatedPort();
    SimulatedPort(const SimulatedPort&) = delete;
    SimulatedPort& operator=(const SimulatedPort&) = delete;

    // Each write takes at most `bytesPerStep` (0: all that is left) per step, and every step
    // comes `stepDelayMs` after the previous one (the first after the write's start). A delay
    // longer than the write time-out makes a busy device that takes nothing.
    void ScriptWrites(std::size_t bytesPerStep, DWORD stepDelayMs);
    void PushReply(std::string_view bytes);
    void SetResponder(std::shared_ptr<Responder> responder);
    // Everything the host wrote, in order.
    std::string Received() const;
    std::size_t QueuedReplyBytes() const;

    struct State;
    State& Shared() const { return *m_State; }

protected:
    explicit SimulatedPort(bool serial);

private:
    std::shared_ptr<State> m_State;
};

class QP_API ParallelPrinter final : public SimulatedPort {
public:
    explicit ParallelPrinter(std::string deviceId, DeviceIdFormat format = DeviceIdFormat::WithLength);
    void SetDeviceId(std::string deviceId, DeviceIdFormat format);
};

class QP_API IrdaPort final : public SimulatedPort {
public:
    IrdaPort();
    bool Dtr() const;
    // The PURGE_* flags of every PurgeComm, in order.
    std::vector<DWORD> Purges() const;
    // The queue sizes SetupComm asked for.
    std::pair<DWORD, DWORD> QueueSizes() const;
};

// The port driver in a kernel model: loaded by the constructor, its devices and links gone with
// the destructor (which must run while the model lives, and after the ports' handles closed).
class QP_API PortDriver {
public:
    explicit PortDriver(km::Kernel& kernel);
    ~PortDriver();
    PortDriver(const PortDriver&) = delete;
    PortDriver& operator=(const PortDriver&) = delete;

    // A device for the port behind the DOS link `link` ("LPT1"); false when the link is taken.
    bool Attach(std::string_view link, std::shared_ptr<SimulatedPort> port);

    struct State;

private:
    std::unique_ptr<State> m_State;
};

} // namespace qp::port
