// Internals of the simulated ports shared by the models and the port driver (not exported).
#pragma once

#include "qp/kernel.h"
#include "qp/portsim.h"

#include <deque>
#include <mutex>

namespace qp::port {

// A request's answer: the status, the count and, for reads and device controls, the bytes.
struct Outcome {
    NTSTATUS status = km::STATUS_SUCCESS;
    std::string data;
    ULONG_PTR information = 0;
};

struct SimulatedPort::State {
    explicit State(bool isSerial) : serial(isSerial) {}

    // Takes `data` at the scripted pace within the handle's write time-out.
    Outcome Write(std::string_view data);
    // What arrived within the read time-out, at most `length` bytes.
    Outcome Read(ULONG length);
    Outcome Control(ULONG code, std::string_view input, ULONG outputLength);

    const bool serial;
    mutable std::mutex lock;
    std::size_t bytesPerStep = 0;
    DWORD stepDelayMs = 0;
    std::string received;
    std::deque<char> replies;
    std::shared_ptr<Responder> responder;
    COMMTIMEOUTS timeouts{};
    DCB dcb{};
    DWORD mask = 0;
    DWORD events = 0;
    DWORD inQueue = 0, outQueue = 0;
    bool dtr = false;
    std::vector<DWORD> purges;
    std::string deviceId;
    DeviceIdFormat idFormat = DeviceIdFormat::WithLength;
};

} // namespace qp::port
