// The scripted USB printer. Control requests are answered from one table; bulk transfers meet
// the steps a test queued (accept, accept short, fail with a USBD status, hold until released).
// Completions are called outside the model's lock, since they complete IRPs.
#include "qp/usb.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace qp::usb {

using namespace qp::km;

namespace {

// Plays the printer's side of the bus: it describes itself through its descriptors, answers setup
// packets, and keeps the bytes written to it. Test calls and bus calls meet in one shared State
// under its lock. A write follows the next scripted step and may be parked; a read takes queued
// data or is parked until PushIn supplies some. A parked transfer is taken out of State under the
// lock and its completion called afterwards, so releasing and aborting cannot both complete it. A
// responder can turn accepted output into input, which links the two directions.
constexpr std::uint8_t kPrinterClass = 7;
constexpr std::uint8_t kPrinterSubClass = 1;
constexpr std::uint8_t kBidirectionalProtocol = 2;
constexpr std::uint16_t kMaxPacket = 64;
// Binary-coded decimal, as the descriptor's version field wants it: 0x0110 reads as USB 1.1.
constexpr std::uint16_t kUsb11 = 0x0110;
constexpr std::uint8_t kSelfPowered = 0xC0;
constexpr std::uint8_t kDefaultModes = 0x01;

// A one-byte reply into a data stage of any length (a zero-length stage moves nothing).
ControlResult OneByte(std::span<std::uint8_t> data, std::uint8_t value) {
    if (data.empty())
        return ControlResult{USBD_STATUS_SUCCESS, 0};
    data[0] = value;
    return ControlResult{USBD_STATUS_SUCCESS, 1};
}

// Appends the record's bytes exactly as they lie in memory, so descriptor structs must be laid out
// as on the wire, without padding.
template <class T> void Put(std::vector<std::uint8_t>& out, const T& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

} // namespace

struct PrinterModel::State {
    mutable std::mutex lock;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string deviceId;
    std::uint8_t status = kStatusNotError | kStatusSelected;
    std::uint8_t supportedModes = kDefaultModes;
    std::uint8_t currentMode = 0;
    int softResets = 0;
    // Collects only accepted bytes: a failed write adds nothing, a short one adds its accepted
    // part, and a held one adds its data when released.
    std::string received;
    std::vector<USB_SETUP_PACKET> controlLog;
    // Each bulk write uses up one step from the front. When the list is empty, a
    // default-constructed OutStep decides.
    std::deque<OutStep> outScript;
    struct HeldOut {
        // A copy of the written bytes, so the release can record them without going back to the
        // transfer's buffer.
        std::vector<std::uint8_t> data;
        TransferDone done;
    };
    std::optional<HeldOut> heldOut;
    std::deque<std::string> inQueue;
    struct HeldIn {
        // A view of the reader's own buffer, not a copy; PushIn writes into it just before it
        // calls done.
        std::span<std::uint8_t> room;
        TransferDone done;
    };
    std::optional<HeldIn> heldIn;
    OutResponder responder;

    // Fills `room` from the queued IN data; the part of a block that does not fit stays queued.
    std::size_t TakeIn(std::span<std::uint8_t> room) {
        std::string& block = inQueue.front();
        const std::size_t n = std::min(room.size(), block.size());
        std::copy_n(block.begin(), n, room.begin());
        block.erase(0, n);
        if (block.empty())
            inQueue.pop_front();
        return n;
    }
};

PrinterModel::PrinterModel(std::uint16_t vendor, std::uint16_t product, std::string deviceId)
    : m_State(std::make_shared<State>()) {
    m_State->vendor = vendor;
    m_State->product = product;
    m_State->deviceId = std::move(deviceId);
}

void PrinterModel::SetStatus(std::uint8_t status) {
    std::lock_guard guard(m_State->lock);
    m_State->status = status;
}
void PrinterModel::SetPortModes(std::uint8_t supported, std::uint8_t current) {
    std::lock_guard guard(m_State->lock);
    m_State->supportedModes = supported;
    m_State->currentMode = current;
}
void PrinterModel::ScriptOut(OutStep step) {
    std::lock_guard guard(m_State->lock);
    m_State->outScript.push_back(step);
}
// Completes the parked write as fully accepted; false means that none was parked.
bool PrinterModel::ReleaseHeldOut() {
    std::optional<State::HeldOut> held;
    {
        std::lock_guard guard(m_State->lock);
        // Emptying the slot under the lock makes this call the sole owner of the completion, even
        // if an abort arrives at the same time.
        held = std::exchange(m_State->heldOut, std::nullopt);
        if (held)
            m_State->received.append(held->data.begin(), held->data.end());
    }
    if (held)
        held->done(USBD_STATUS_SUCCESS, held->data.size());
    return held.has_value();
}
void PrinterModel::PushIn(std::string_view block) {
    std::optional<State::HeldIn> held;
    std::size_t n = 0;
    {
        std::lock_guard guard(m_State->lock);
        // The block joins the queue before a waiting read is served, so both cases share TakeIn.
        // If 100 bytes arrive for a parked 64-byte read, it completes with 64 and the other 36
        // stay queued for the next one.
        m_State->inQueue.emplace_back(block);
        held = std::exchange(m_State->heldIn, std::nullopt);
        if (held)
            n = m_State->TakeIn(held->room);
    }
    if (held)
        held->done(USBD_STATUS_SUCCESS, n);
}

void PrinterModel::SetOutResponder(OutResponder responder) {
    std::lock_guard guard(m_State->lock);
    m_State->responder = std::move(responder);
}

std::string PrinterModel::Received() const {
    std::lock_guard guard(m_State->lock);
    return m_State->received;
}
int PrinterModel::SoftResets() const {
    std::lock_guard guard(m_State->lock);
    return m_State->softResets;
}
std::vector<USB_SETUP_PACKET> PrinterModel::ControlLog() const {
    std::lock_guard guard(m_State->lock);
    return m_State->controlLog;
}
bool PrinterModel::Holding(std::uint8_t endpoint) const {
    std::lock_guard guard(m_State->lock);
    // An endpoint other than kBulkOut is answered with the state of the parked read.
    return endpoint == kBulkOut ? m_State->heldOut.has_value() : m_State->heldIn.has_value();
}

std::vector<std::uint8_t> PrinterModel::DeviceDescriptor() const {
    std::lock_guard guard(m_State->lock);
    std::vector<std::uint8_t> out;
    // The class fields are zero, which leaves the class to the interface descriptor. The string
    // indexes are zero as well, and the closing 1 is the number of configurations.
    Put(out, USB_DEVICE_DESCRIPTOR{sizeof(USB_DEVICE_DESCRIPTOR), USB_DEVICE_DESCRIPTOR_TYPE, kUsb11, 0, 0, 0,
                                   static_cast<UCHAR>(kMaxPacket), m_State->vendor, m_State->product, 0x0100,
                                   0, 0, 0, 1});
    return out;
}

std::vector<std::uint8_t> PrinterModel::ConfigurationDescriptor() const {
    // Must cover each record appended below: 9 + 9 + 2 * 7 = 32 bytes. A parser stops at this
    // total, so a descriptor added without raising it would go unseen.
    constexpr USHORT kTotal = sizeof(USB_CONFIGURATION_DESCRIPTOR) + sizeof(USB_INTERFACE_DESCRIPTOR) +
                              2 * sizeof(USB_ENDPOINT_DESCRIPTOR);
    std::vector<std::uint8_t> out;
    Put(out,
        USB_CONFIGURATION_DESCRIPTOR{sizeof(USB_CONFIGURATION_DESCRIPTOR), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                     kTotal, 1, 1, 0, kSelfPowered, 0});
    // Interface 0, alternate setting 0, with 2 endpoints. That count must agree with the endpoint
    // records that follow, since drivers size their pipe requests from it.
    Put(out, USB_INTERFACE_DESCRIPTOR{sizeof(USB_INTERFACE_DESCRIPTOR), USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0,
                                      2, kPrinterClass, kPrinterSubClass, kBidirectionalProtocol, 0});
    Put(out, USB_ENDPOINT_DESCRIPTOR{sizeof(USB_ENDPOINT_DESCRIPTOR), USB_ENDPOINT_DESCRIPTOR_TYPE, kBulkOut,
                                     USB_ENDPOINT_TYPE_BULK, kMaxPacket, 0});
    Put(out, USB_ENDPOINT_DESCRIPTOR{sizeof(USB_ENDPOINT_DESCRIPTOR), USB_ENDPOINT_DESCRIPTOR_TYPE, kBulkIn,
                                     USB_ENDPOINT_TYPE_BULK, kMaxPacket, 0});
    return out;
}

// Finds the handler by request type and request number alone; value and index do not take part in
// the match. Handlers run with the lock held, so they work on the State they are given and must
// not call the model's public methods, which would lock again.
ControlResult PrinterModel::Control(const USB_SETUP_PACKET& setup, std::span<std::uint8_t> data) {
    using Handler = ControlResult (*)(State&, const USB_SETUP_PACKET&, std::span<std::uint8_t>);
    struct Entry {
        UCHAR requestType;
        UCHAR request;
        Handler handler;
    };
    static constexpr Entry kRequests[] = {
        // GET_DEVICE_ID: the id behind a big-endian length that counts its own two bytes.
        {0xA1, 0,
         [](State& s, const USB_SETUP_PACKET&, std::span<std::uint8_t> d) {
             // For a 300-character id the total is 302, or 0x012E, so the reply starts with the
             // bytes 0x01 and 0x2E. A read of just two bytes still gets the full length and can
             // size the next request.
             const std::size_t total = s.deviceId.size() + 2;
             std::string reply{static_cast<char>(total >> 8), static_cast<char>(total & 0xFF)};
             reply += s.deviceId;
             const std::size_t n = std::min(d.size(), reply.size());
             std::copy_n(reply.begin(), n, d.begin());
             return ControlResult{USBD_STATUS_SUCCESS, n};
         }},
        // GET_PORT_STATUS
        {0xA1, 1,
         [](State& s, const USB_SETUP_PACKET&, std::span<std::uint8_t> d) { return OneByte(d, s.status); }},
        // SOFT_RESET
        {0x21, 2,
         [](State& s, const USB_SETUP_PACKET&, std::span<std::uint8_t>) {
             ++s.softResets;
             s.currentMode = 0;
             // Unused script steps are dropped, while parked transfers, queued input and the
             // received bytes are left as they are.
             s.outScript.clear();
             return ControlResult{};
         }},
        // INQUIRE_PORT_MODES, GET_PORT_MODE, SET_PORT_MODE (vendor)
        {0xC1, 0,
         [](State& s, const USB_SETUP_PACKET&, std::span<std::uint8_t> d) {
             return OneByte(d, s.supportedModes);
         }},
        {0xC1, 1,
         [](State& s, const USB_SETUP_PACKET&, std::span<std::uint8_t> d) {
             return OneByte(d, s.currentMode);
         }},
        {0x41, 2,
         [](State& s, const USB_SETUP_PACKET& setup, std::span<std::uint8_t>) {
             // A zero value succeeds but keeps the current mode; otherwise the low byte becomes
             // the mode.
             if (setup.wValue != 0)
                 s.currentMode = static_cast<std::uint8_t>(setup.wValue);
             return ControlResult{};
         }},
    };
    std::lock_guard guard(m_State->lock);
    // Logged before the lookup, so requests that end in a stall appear in the log too.
    m_State->controlLog.push_back(setup);
    for (const Entry& entry : kRequests) {
        if (entry.requestType == setup.bmRequestType && entry.request == setup.bRequest)
            return entry.handler(*m_State, setup, data);
    }
    // An unknown request stalls, the usual USB answer to a control request the device does not
    // support.
    return ControlResult{USBD_STATUS_STALL_PID, 0};
}

// Takes one script step and lets it decide the status and how many bytes count as received. The
// responder sees only those bytes, and the completion comes last.
void PrinterModel::BulkOut(std::uint8_t, std::span<const std::uint8_t> data, TransferDone done) {
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    std::size_t taken = data.size();
    OutResponder responder;
    {
        std::lock_guard guard(m_State->lock);
        OutStep step;
        if (!m_State->outScript.empty()) {
            step = m_State->outScript.front();
            m_State->outScript.pop_front();
        }
        switch (step.kind) {
        case OutStep::Kind::Hold:
            // The completion moves into the held slot and nothing is recorded yet. ReleaseHeldOut
            // or AbortPipe ends the transfer later.
            m_State->heldOut = State::HeldOut{{data.begin(), data.end()}, std::move(done)};
            return;
        case OutStep::Kind::Fail:
            status = step.status;
            // With nothing taken, the append below adds no bytes and the responder is not asked.
            taken = 0;
            break;
        case OutStep::Kind::Short:
            // A short step still succeeds: accepting 10 of 64 bytes completes with length 10.
            // Asking for more than was sent is cut to the data size.
            taken = std::min(step.accept, data.size());
            break;
        case OutStep::Kind::Accept:
            break;
        }
        m_State->received.append(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
        // Copied so that it can be called after the lock is released; a responder may then use the
        // model's own methods.
        responder = m_State->responder;
    }
    // The answer is queued before the transfer completes, so a read after the write finds it.
    if (responder && taken > 0) {
        const std::string answer =
            responder(std::string_view(reinterpret_cast<const char*>(data.data()), taken));
        // An empty answer is not queued, because an empty block would complete a waiting read with
        // zero bytes.
        if (!answer.empty())
            PushIn(answer);
    }
    done(status, taken);
}

void PrinterModel::BulkIn(std::uint8_t, std::span<std::uint8_t> room, TransferDone done) {
    std::size_t n = 0;
    {
        std::lock_guard guard(m_State->lock);
        if (m_State->inQueue.empty()) {
            // No data yet, so the read stays pending, without a time limit, until PushIn or
            // AbortPipe completes it.
            m_State->heldIn = State::HeldIn{room, std::move(done)};
            return;
        }
        n = m_State->TakeIn(room);
    }
    done(USBD_STATUS_SUCCESS, n);
}

// Cancels the transfer parked on that endpoint, if there is one. The bytes of a cancelled write
// are discarded and never reach the received data; queued input stays.
void PrinterModel::AbortPipe(std::uint8_t endpoint) {
    TransferDone done;
    {
        std::lock_guard guard(m_State->lock);
        if (endpoint == kBulkOut && m_State->heldOut)
            done = std::exchange(m_State->heldOut, std::nullopt)->done;
        else if (endpoint == kBulkIn && m_State->heldIn)
            done = std::exchange(m_State->heldIn, std::nullopt)->done;
    }
    // Empty when nothing was parked, and then the abort does nothing.
    if (done)
        done(USBD_STATUS_CANCELED, 0);
}

// The model keeps no halt state for its pipes, so there is nothing to clear; parked transfers and
// queued data stay untouched.
void PrinterModel::ResetPipe(std::uint8_t) {}

} // namespace qp::usb
