// The list page: a row for every installed printer of the family, the refresh pass that asks
// the communication process about each row on its own thread, the answer handler and the list
// control. The rows are shared by the pass and the user-interface thread and kept under one
// lock; only the user-interface thread touches the control, and the pass hands records to it
// by a sent message with a time limit, so a pass never waits on a window that waits for it.
#pragma once

#include "decode.h"
#include "deviceinfo.h"
#include "ignorelist.h"
#include "layout.h"
#include "link.h"

#include "statusmon/records.h"

#include "qp/types.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace listora {

inline constexpr std::size_t kMaxRows = 50;

struct ListRow {
    std::string driverModel;
    std::string printer;
    std::string server;
    bool network = false;
    std::string port;
    std::string status;
    std::string cartridge;
    std::string ink;
    unsigned jobs = 0;
    std::string other;
    int image = -1;
    DeviceInfo info;
    IgnoreList ignore;
};

// The icon state of a row: 0 normal, 2 warning, 4 error; its image adds the network flag.
int ImageOf(int state, bool network);

// The text a list control shows for an item's column.
std::string ListItemText(qp::HWND list, int item, int sub);

// The server part of a port named "\\server\share", else empty.
std::string ServerOfPort(const std::string& port);

class ListPage {
public:
    ListPage(ComLink& link, TextOf text) : m_Link(link), m_Text(std::move(text)) {}
    ~ListPage();
    ListPage(const ListPage&) = delete;
    ListPage& operator=(const ListPage&) = delete;

    // User-interface thread.
    void Build(GetDeviceInfoFn deviceInfo);
    void StartPass(qp::HWND display);
    bool PassRunning() const { return m_Thread.joinable(); }
    void EndPass();
    // Sets the stop flag and waits for the pass.
    void Stop();
    // A record for `row` (the pass's current row, or none from the watcher).
    void HandleRecord(const statusmon::MailslotRecord& record, std::size_t row);

    void CreateControl(qp::HWND parent, int id, const qp::RECT& place, qp::DWORD view,
                       const std::array<int, kColumns>& widths);
    // The column widths while the list shows its details, else none.
    std::optional<std::array<int, kColumns>> ColumnWidths() const;
    void DestroyControl();
    void SetView(qp::DWORD view);
    void ShowRows();
    void RedisplayRow(std::size_t row);
    qp::HWND Control() const { return m_Control; }
    int LargestImage() const;
    // The row of the selected item: the first whose printer name is the item's text.
    std::optional<ListRow> SelectedRow() const;
    std::vector<ListRow> Rows() const;

private:
    void Pass(qp::HWND display);
    bool WaitAnswer(qp::HWND display, std::size_t row);
    void NoAnswer(ListRow& row);
    void SetStatus(ListRow& row, const std::string& text, int state);

    ComLink& m_Link;
    TextOf m_Text;
    mutable std::mutex m_Lock;
    std::vector<ListRow> m_Rows;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_InPass{false};
    std::atomic<bool> m_AnotherPrinter{false};
    std::atomic<bool> m_RemoveRow{false};
    std::thread m_Thread;
    qp::HWND m_Control = 0;
    std::vector<void*> m_ImageLists;
};

} // namespace listora
