// The device tree page's records: the USB devices of the configuration manager's present tree
// (HKEY_DYN_DATA "Config Manager\Enum"), each below its hub, with a printer of the family shown
// as "<driver model> on <port> (<printer> , <status>)". The walk reads only the registry; what a
// printer on a port is comes from a query the caller gives, so the walk runs on the tree
// thread and the query there talks to the communication process.
#pragma once

#include "qp/types.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace listora {

inline constexpr std::size_t kMaxTreeRecords = 50;
inline constexpr int kImagePlainDevice = 6;
inline constexpr int kImageRoot = 7;

// A printer item keeps its driver model, port and printer apart from its text, so a name
// holding " on " or " (" never splits wrongly when the item is refreshed or acted on.
struct TreeRecord {
    int parent = -1;
    int image = kImagePlainDevice;
    std::string text;
    std::string driverModel; // empty: not a printer
    std::string port;
    std::string printer; // empty: no installed printer found
};

// What the query found for the port of a device.
struct TreePrinter {
    std::string driverModel;
    std::string printer;
    std::string status;
    int state = 0;
    bool onParent = false;  // the model's flag: its item is its parent's
    bool installed = false; // `printer` names an installed printer (else the stand-in text)
};
using TreePrinterQuery = std::function<std::optional<TreePrinter>(const std::string& port)>;

std::string PrinterItemText(std::string_view driverModel, std::string_view port, std::string_view printer,
                            std::string_view status);

// The number of USB device entries.
std::size_t CountUsbDevices();

// The "Parent" of each USB entry by position, at most 256; a change from the last check.
class UsbTopology {
public:
    bool Changed();

private:
    std::vector<qp::DWORD> m_Parents;
};

// The whole walk: the root (text `rootText`, image 7), every root hub below it and the devices
// below their hubs, at most 50 records.
std::vector<TreeRecord> TreeWalk(const std::string& rootText, const TreePrinterQuery& query);

} // namespace listora
