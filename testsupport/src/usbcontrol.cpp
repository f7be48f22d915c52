/*
 * Drives one simulated USB printer by sending text commands through the kernel host's control
 * channel. Each operation goes through Command, which adds the device name and keeps the answer in
 * m_Reply. Plug first writes the device's script file, if one is given, so that it is in place
 * before the command is sent.
 */
#include "qp/test/usbcontrol.h"

#include "qp/files.h"
#include "qp/kernelhost.h"

#include <cstdio>

namespace qp::test {

bool UsbControl::Command(std::string_view verb, std::string_view rest, std::string_view data) {
    std::string command = "usb " + std::string(verb) + " " + m_Name;
    if (!rest.empty())
        command += " " + std::string(rest);
    return km::KernelControl(command, m_Reply, data);
}

bool UsbControl::Plug(std::string_view script) {
    if (!script.empty()) {
        const std::filesystem::path path = km::PrinterScriptPath(m_Name);
        std::error_code ec;
        // The comma expression runs create_directories and then tests ec, since its return value
        // is also false for a folder that already exists.
        if (path.empty() || (std::filesystem::create_directories(path.parent_path(), ec), ec) ||
            !WriteHostFileAtomic(path, script)) {
            m_Reply = "cannot write the script of " + m_Name;
            return false;
        }
    }
    return Command("plug");
}

bool UsbControl::Unplug() {
    return Command("unplug");
}

bool UsbControl::SetStatus(std::uint8_t status) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", status);
    return Command("status", text);
}

bool UsbControl::PushIn(std::string_view block) {
    return Command("push", {}, block);
}

std::string UsbControl::Capture() {
    // An empty result can mean an empty capture or a failed command.
    return Command("capture") ? m_Reply : std::string();
}

bool UsbControl::Fault(std::string_view step) {
    return Command("fault", step);
}

bool UsbControl::ReleaseHeld() {
    return Command("release");
}

} // namespace qp::test
