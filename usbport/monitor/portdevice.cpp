// The port device over the kernel model's user-side file: each transfer is one request of the
// I/O manager, which owns its buffer copies until it completes; a read's bytes are handed to the
// caller's buffer when its completion is seen, as the I/O manager's copy-back would.
#include "portdevice.h"

#include "qp/error.h"
#include "qp/kernel.h"
#include "qp/sync.h"

#include <cstring>
#include <string_view>

using namespace qp;

namespace vornmon {

namespace {

constexpr DWORD kErrorIoPending = 997;
constexpr DWORD kErrorIoIncomplete = 996;

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

} // namespace

struct PortDevice::State {
    std::unique_ptr<km::UserFile> file;
};

PortDevice::PortDevice(std::unique_ptr<State> state) : m_State(std::move(state)) {}
PortDevice::~PortDevice() = default;

DWORD PortDevice::Open(const std::string& port, std::unique_ptr<PortDevice>& device) {
    auto state = std::make_unique<State>();
    const NTSTATUS status = km::UserFile::Open(Wide(port), state->file);
    if (!km::NT_SUCCESS(status))
        return km::RtlNtStatusToDosError(status);
    device.reset(new PortDevice(std::move(state)));
    return ERROR_SUCCESS;
}

BOOL PortDevice::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD* returned) {
    const auto request = m_State->file->DeviceIoControl(
        code, std::string_view(static_cast<const char*>(in), in ? inSize : 0), outSize);
    request->Wait();
    const std::string output = request->Output();
    const DWORD copied = DWORD(std::min<std::size_t>(output.size(), outSize));
    if (out && copied)
        std::memcpy(out, output.data(), copied);
    if (returned)
        *returned = copied;
    if (!km::NT_SUCCESS(request->Status())) {
        SetLastError(km::RtlNtStatusToDosError(request->Status()));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

struct PortTransfer::State {
    std::shared_ptr<km::UserFile::Request> request;
    BYTE* into = nullptr; // a read's destination
    bool signalled = false;
    bool delivered = false;
};

PortTransfer::PortTransfer() : m_State(std::make_unique<State>()) {}
PortTransfer::~PortTransfer() {
    Drain();
}

namespace {

// Moves a completed read's bytes to the caller once.
void Deliver(PortTransfer::State& s) {
    if (s.delivered || !s.request || !s.request->Done())
        return;
    s.delivered = true;
    s.signalled = true;
    if (s.into) {
        const std::string bytes = s.request->Output();
        std::memcpy(s.into, bytes.data(), bytes.size());
    }
}

BOOL Started(PortTransfer::State& s) {
    if (s.request->Done()) {
        Deliver(s);
        if (!km::NT_SUCCESS(s.request->Status())) {
            SetLastError(km::RtlNtStatusToDosError(s.request->Status()));
            return FALSE;
        }
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError(kErrorIoPending);
    return FALSE;
}

} // namespace

BOOL PortTransfer::Write(PortDevice& device, const BYTE* data, DWORD bytes) {
    *m_State = State{};
    m_State->request =
        device.m_State->file->Write(std::string_view(reinterpret_cast<const char*>(data), bytes));
    return Started(*m_State);
}

BOOL PortTransfer::Read(PortDevice& device, BYTE* into, DWORD bytes) {
    *m_State = State{};
    m_State->into = into;
    m_State->request = device.m_State->file->Read(bytes);
    return Started(*m_State);
}

DWORD PortTransfer::Wait(DWORD milliseconds) {
    State& s = *m_State;
    if (!s.signalled && s.request && !s.delivered && s.request->Wait(milliseconds))
        Deliver(s);
    return s.signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL PortTransfer::Result(DWORD* bytes) {
    State& s = *m_State;
    Deliver(s);
    if (!s.request || !s.delivered) {
        SetLastError(kErrorIoIncomplete);
        return FALSE;
    }
    *bytes = DWORD(s.request->Information());
    if (!km::NT_SUCCESS(s.request->Status())) {
        SetLastError(km::RtlNtStatusToDosError(s.request->Status()));
        return FALSE;
    }
    return TRUE;
}

void PortTransfer::ResetEvent() {
    m_State->signalled = false;
}

void PortTransfer::Drain() {
    if (m_State->request && !m_State->delivered) {
        // Nobody waits for these bytes any more: the caller's buffer may be gone.
        m_State->into = nullptr;
        m_State->request->Wait();
        Deliver(*m_State);
    }
}

} // namespace vornmon
