// The device tree page: the records of the USB tree, the thread that walks the tree or
// refreshes its printers' status, and the tree control with its image list. The thread asks
// the communication process about each printer's port itself, with the watcher paused, and
// tells the display window it ended by a posted message; only the user-interface thread
// touches the control, and it takes the records the thread made under the page's lock.
#pragma once

#include "decode.h"
#include "deviceinfo.h"
#include "devicetree.h"
#include "link.h"
#include "monitorstart.h"

#include "statusmon/records.h"

#include "qp/types.h"
#include "qp/ui.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace listora {

// The value of `key` in a device ID ("KEY:value;" items); none when the item is missing, does
// not start an item, or has no ";".
std::optional<std::string> DeviceIdField(std::string_view deviceId, std::string_view key);

// What one printer answer gave a tree item: its state and its status text (the cartridge
// column's text, or "unknown").
struct TreeStatus {
    int state = 4;
    std::string text;
};

class TreePage {
public:
    TreePage(ComLink& link, TextOf text) : m_Link(link), m_Text(std::move(text)) {}
    ~TreePage();
    TreePage(const TreePage&) = delete;
    TreePage& operator=(const TreePage&) = delete;

    // The device information of every model, loaded once at start-up.
    void SetDeviceInfo(std::vector<DeviceInfo> all) { m_Infos = std::move(all); }

    // User-interface thread.
    void CreateControl(qp::HWND parent, int id, const qp::RECT& place);
    void DestroyControl();
    qp::HWND Control() const { return m_Control; }
    // A full walk when `walk`, or when the USB devices changed since the last walk; otherwise
    // a refresh of the printers' status. Nothing while a pass runs.
    void StartPass(qp::HWND display, bool walk);
    bool PassRunning() const { return m_Thread.joinable(); }
    // After the thread told it ended: waits for it and shows its records.
    void EndPass();
    void Stop();
    // The largest state of the printer items.
    int LargestState() const;
    // The selected item's printer, shown drop-highlighted; none for a plain device, the root, or a
    // printer that is not installed.
    std::optional<MonitorRequest> SelectedPrinter() const;
    std::vector<TreeRecord> Records() const;

private:
    void Run(qp::HWND display, bool walk);
    std::optional<TreePrinter> QueryPort(const std::string& port);
    // The family model `name` names (by its driver model, or else by the device's MDL), with
    // its printer on `port` and its status.
    std::optional<TreePrinter> QueryPrinter(bool byModel, const std::string& name, const std::string& maker,
                                            const std::string& port);
    // The next answer on the link within 15 s; none after that or on stop.
    std::optional<statusmon::MailslotRecord> WaitAnswer();
    TreeStatus StatusOf(const std::optional<statusmon::MailslotRecord>& answer, const DeviceInfo& info);

    ComLink& m_Link;
    TextOf m_Text;
    std::vector<DeviceInfo> m_Infos;
    mutable std::mutex m_Lock;
    std::vector<TreeRecord> m_Records;
    std::atomic<std::size_t> m_DeviceCount{0};
    UsbTopology m_Topology;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    qp::HWND m_Control = 0;
    qp::HIMAGELIST m_Images = nullptr;
};

} // namespace listora
