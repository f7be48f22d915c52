// The USB printing ports as the device tree holds them (qp/usbprint.h).
#include "qp/usbprint.h"

#include "qp/devtree.h"
#include "qp/runtime.h"

#include <algorithm>
#include <cstdio>

namespace qp::usbprint {
namespace {

// Turns USB port numbers into fixed-width names and back, and finds which numbers the device tree
// already uses. Ports keeps the printer instances whose port name PortNumber accepts and sorts
// them by number, and FreePortNumber walks that order to find the first gap. Zero or an empty
// string stands for no valid port.
constexpr std::size_t kDigits = 3;

bool IsPrinterInstance(std::string_view instance) {
    return instance.size() > kEnumerator.size() && instance[kEnumerator.size()] == '\\' &&
           EqualNoCase(instance.substr(0, kEnumerator.size()), kEnumerator);
}

} // namespace

std::string PortName(DWORD number) {
    if (number < 1 || number > kMaxPortNumber)
        return {};
    char text[8];
    std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(number));
    return std::string(kPortBase) + text;
}

DWORD PortNumber(std::string_view port) {
    // The length must match exactly, so three digits are required and 7 is written 007.
    if (port.size() != kPortBase.size() + kDigits ||
        !EqualNoCase(port.substr(0, kPortBase.size()), kPortBase))
        return 0;
    DWORD number = 0;
    for (const char c : port.substr(kPortBase.size())) {
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + DWORD(c - '0');
    }
    return number;
}

std::string DevicePath(std::string_view port) {
    return "\\\\.\\" + std::string(port);
}

std::vector<Port> Ports() {
    std::vector<Port> ports;
    for (const std::string& instance : devtree::AllInstances()) {
        if (!IsPrinterInstance(instance))
            continue;
        const auto node = devtree::Read(instance);
        if (node && PortNumber(node->portName) != 0)
            ports.push_back({ToUpper(node->portName), instance, node->present});
    }
    std::sort(ports.begin(), ports.end(),
              [](const Port& a, const Port& b) { return PortNumber(a.name) < PortNumber(b.name); });
    return ports;
}

DWORD FreePortNumber() {
    const std::vector<Port> taken = Ports();
    DWORD number = 1;
    // Needs the ascending order from Ports: with 1, 1, 2 and 4 taken, number goes to 2, skips the
    // duplicate, goes to 3 and stops at 4.
    for (const Port& port : taken) {
        if (PortNumber(port.name) > number)
            break;
        if (PortNumber(port.name) == number)
            ++number;
    }
    return number <= kMaxPortNumber ? number : 0;
}

} // namespace qp::usbprint
