// A simulated USB printer on the machine's running kernel host (qp::test::KernelHost or
// `Qmachine boot`), driven over the host's control connection: plug it from a script, unplug it,
// change its status byte, queue IN data, read what it was sent and script its next OUT transfers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp::test {

class UsbControl {
public:
    explicit UsbControl(std::string name) : m_Name(std::move(name)) {}

    // Writes `script` as kernel/usb/<name>.ini when given, then plugs the printer.
    bool Plug(std::string_view script = {});
    bool Unplug();
    bool SetStatus(std::uint8_t status);
    bool PushIn(std::string_view block);
    // Every byte the printer took on bulk OUT so far.
    std::string Capture();
    // The next OUT transfer meets `step`: "accept", "short BYTES", "fail USBD_STATUS", "hold".
    bool Fault(std::string_view step);
    // Lets a held OUT transfer through.
    bool ReleaseHeld();
    // The host's reply to the last command (its reason when one failed).
    const std::string& Reply() const { return m_Reply; }

private:
    bool Command(std::string_view verb, std::string_view rest = {}, std::string_view data = {});

    std::string m_Name;
    std::string m_Reply;
};

} // namespace qp::test
