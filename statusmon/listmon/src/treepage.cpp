/*
 * Shows printers in a device tree and refreshes their states on a worker thread. A full walk asks
 * the ports it meets for a device id, finds the model in m_Infos and asks for its status; a light
 * pass asks only about printers already in the records. Unlike the list page, the worker reads the
 * answers itself, builds its records apart and swaps them in under m_Lock. EndPass joins the
 * thread and redraws; until it or Stop has run, StartPass does nothing.
 */
#include "treepage.h"

#include "ids.h"
#include "ignorelist.h"
#include "printers.h"
#include "treeview.h"

#include "statusmon/codes.h"

#include "qp/resource.h"
#include "qp/sync.h"
#include "qp/window.h"

#include <algorithm>

namespace listora {

using namespace statusmon;

namespace {

// Each question waits up to 150 rounds of 100 ms, 15 seconds. A port in a full walk may get two
// questions, so it can take 30.
constexpr int kAnswerRounds = 150;
constexpr qp::DWORD kRoundMs = 100;
constexpr uint32_t kPollPeriod = 2000;
constexpr qp::UINT kTextRoot = 1327;
constexpr qp::UINT kTextNotInstalled = 1370;
constexpr qp::UINT kTextUnknown = 1411;
constexpr int kErrorState = 4;
constexpr int kIconSize = 16;
// The images in index order: normal, normal network, warning, warning network, error, error
// network, plain device, root.
constexpr qp::UINT kTreeIcons[] = {1249, 1250, 1247, 1248, 1245, 1246, 1244, 1251};

// The model is required because the light pass looks the device up by it.
bool IsPrinterItem(const TreeRecord& r) {
    return r.image != kImagePlainDevice && r.image != kImageRoot && !r.driverModel.empty();
}

} // namespace

// In "MFG:HX;MDL:P 100;" the key "MDL" gives "P 100". A field counts only when a semicolon closes
// it, the key must match in case, and "MDL:;" gives an empty text, not none.
std::optional<std::string> DeviceIdField(std::string_view deviceId, std::string_view key) {
    for (std::size_t at = 0; at < deviceId.size();) {
        const std::size_t end = deviceId.find(';', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view item = deviceId.substr(at, end - at);
        if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == ':')
            return std::string(item.substr(key.size() + 1));
        at = end + 1;
    }
    return std::nullopt;
}

TreePage::~TreePage() {
    Stop();
}

void TreePage::CreateControl(qp::HWND parent, int id, const qp::RECT& place) {
    m_Control = qp::CreateWindowExA(
        0, "SysTreeView32", "",
        qp::WS_CHILD | qp::WS_VISIBLE | qp::WS_BORDER | qp::TVS_HASLINES | qp::TVS_HASBUTTONS, place.left,
        place.top, place.right - place.left, place.bottom - place.top, parent,
        reinterpret_cast<qp::HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
    if (!m_Control)
        return;
    m_Images = qp::ImageList_Create(kIconSize, kIconSize, qp::ILC_COLOR32 | qp::ILC_MASK,
                                    static_cast<int>(std::size(kTreeIcons)), 0);
    for (qp::UINT icon : kTreeIcons)
        qp::ImageList_AddIcon(m_Images, static_cast<qp::HICON>(qp::LoadImageA(
                                            qp::ThisModule(), qp::MAKEINTRESOURCEA(icon), qp::IMAGE_ICON,
                                            kIconSize, kIconSize, qp::LR_DEFAULTCOLOR)));
    qp::SendMessageA(m_Control, qp::TVM_SETIMAGELIST, qp::TVSIL_NORMAL,
                     reinterpret_cast<qp::LPARAM>(m_Images));
    // A control made after a pass shows that pass's records at once.
    std::lock_guard lock(m_Lock);
    ShowTreeRecords(m_Control, m_Records);
}

void TreePage::DestroyControl() {
    if (m_Control)
        qp::DestroyWindow(m_Control);
    m_Control = 0;
    // A tree view does not free its image list, so it is freed here once the window that uses it
    // is gone.
    if (m_Images)
        qp::ImageList_Destroy(m_Images);
    m_Images = nullptr;
}

void TreePage::StartPass(qp::HWND display, bool walk) {
    if (PassRunning())
        return;
    // The topology check remembers every device's hub, so it runs at each choice.
    const bool moved = m_Topology.Changed();
    // A light pass is enough only while the devices are the same; a changed count or hub forces a
    // full walk. The devices are not counted when a walk is already due.
    walk = walk || moved || CountUsbDevices() != m_DeviceCount.load();
    m_Stop.store(false);
    m_Thread = std::thread([this, display, walk] { Run(display, walk); });
}

void TreePage::EndPass() {
    if (m_Thread.joinable())
        m_Thread.join();
    if (!m_Control)
        return;
    std::lock_guard lock(m_Lock);
    ShowTreeRecords(m_Control, m_Records);
}

// Waits like EndPass but does not redraw, so it also suits the destructor.
void TreePage::Stop() {
    m_Stop.store(true);
    if (m_Thread.joinable())
        m_Thread.join();
}

void TreePage::Run(qp::HWND display, bool walk) {
    if (m_Link.BeginPass(Pass::Tree, m_Stop)) {
        if (walk) {
            // Counted before the walk: a device plugged in during it makes the next count differ,
            // and that start walks again.
            m_DeviceCount.store(CountUsbDevices());
            auto records =
                TreeWalk(m_Text(kTextRoot), [this](const std::string& port) { return QueryPort(port); });
            std::lock_guard lock(m_Lock);
            m_Records = std::move(records);
        } else {
            // Refreshed as a copy, so that the lock is not held through waits of up to 15 seconds
            // a printer.
            std::vector<TreeRecord> records = Records();
            for (TreeRecord& r : records) {
                // A stop keeps the records already refreshed and leaves the rest as they were.
                if (m_Stop.load())
                    break;
                if (!IsPrinterItem(r))
                    continue;
                // With no result the record keeps its old text and image. A printer that is not
                // installed gets an empty name here, which SelectedPrinter then rejects.
                if (const auto p = QueryPrinter(true, r.driverModel, {}, r.port)) {
                    r.printer = p->installed ? p->printer : std::string();
                    r.text = PrinterItemText(r.driverModel, r.port, p->printer, p->status);
                    r.image = p->state;
                }
            }
            std::lock_guard lock(m_Lock);
            m_Records = std::move(records);
        }
        m_Link.EndPass();
    }
    // Posted even when the link refused the pass, so the window learns of the end in both cases
    // and the thread can be joined.
    qp::PostMessageA(display, kMsgRefreshEnded, kTreePass, 0);
}

// None means a stop or the end of the rounds. A record that is announced but cannot be read does
// not end the wait.
std::optional<MailslotRecord> TreePage::WaitAnswer() {
    for (int round = 0; round < kAnswerRounds; ++round) {
        if (m_Stop.load())
            return std::nullopt;
        if (m_Link.Waiting())
            if (auto record = m_Link.Read())
                return record;
        qp::Sleep(kRoundMs);
    }
    return std::nullopt;
}

// Two steps: the device id gives the model name, and that name is looked up for the status
// question. A reply of another kind or an id without "MDL" gives none; a missing "MFG" only leaves
// the maker empty.
std::optional<TreePrinter> TreePage::QueryPort(const std::string& port) {
    m_Link.SetWatch(Watch::Paused);
    m_Link.Send(command::kListDeviceId, {}, port);
    const auto answer = WaitAnswer();
    m_Link.SetWatch(Watch::On);
    if (!answer || answer->command != command::kDeviceIdText)
        return std::nullopt;
    const std::string id = ExtraText(*answer);
    const auto mdl = DeviceIdField(id, "MDL");
    if (!mdl)
        return std::nullopt;
    return QueryPrinter(false, *mdl, DeviceIdField(id, "MFG").value_or(""), port);
}

// With byModel the name is compared with the driver model, otherwise with the name from the device
// id. Several entries may share a name, so the search goes on until one has a family driver
// installed on this very port; without such a match the last entry of that name is used.
std::optional<TreePrinter> TreePage::QueryPrinter(bool byModel, const std::string& name,
                                                  const std::string& maker, const std::string& port) {
    const DeviceInfo* found = nullptr;
    TreePrinter result;
    const auto printers = InstalledPrinters();
    for (const DeviceInfo& info : m_Infos) {
        if (!(info.flags & kModelLookup) || (byModel ? info.model : info.mdl) != name)
            continue;
        // Noted before the driver test, so that a known but uninstalled model still gets a result.
        found = &info;
        if (!IsFamilyDriver(info.model))
            continue;
        const auto p = std::find_if(printers.begin(), printers.end(), [&](const InstalledPrinter& p) {
            return p.driver == info.model && p.port == port;
        });
        if (p != printers.end()) {
            result.printer = p->name;
            result.installed = true;
            break;
        }
    }
    if (!found)
        return std::nullopt;
    // A model known to the library but installed on no printer of this port still shows, named
    // as the device names itself.
    result.driverModel = result.installed || byModel ? found->model : maker + " " + name;
    // This text is for display; the question below carries an empty printer name instead.
    if (!result.installed)
        result.printer = m_Text(kTextNotInstalled);
    result.onParent = (found->flags & kTreeOnParent) != 0;

    ModelRecord model;
    model.pollPeriod = kPollPeriod;
    model.flags = found->flags;
    model.spare = found->second;
    model.printer = result.installed ? result.printer : std::string();
    model.modelName = found->mdl;
    model.frame = found->frame;
    m_Link.SetWatch(Watch::Paused);
    m_Link.Send(command::kListQuery, result.driverModel, port, EncodeModelRecord(model));
    const TreeStatus status = StatusOf(WaitAnswer(), *found);
    m_Link.SetWatch(Watch::On);
    result.state = status.state;
    result.status = status.text;
    return result;
}

// Starts as an error with unknown text, and an answer replaces only what it brings. So a decoded
// reply with a state but no cartridge text changes the icon and still reads as unknown.
TreeStatus TreePage::StatusOf(const std::optional<MailslotRecord>& answer, const DeviceInfo& info) {
    TreeStatus status{kErrorState, m_Text(kTextUnknown)};
    if (!answer)
        return status;
    if (answer->command == command::kReplyText) {
        RowContext context;
        context.modelFlags = info.flags;
        context.cartridges = info.cartridges;
        const IgnoreList ignore = FetchIgnoreList(info.model);
        context.ignore = ignore;
        if (const auto decoded = DecodeStatusReply(ExtraText(*answer), context, m_Text)) {
            if (decoded->status)
                status.state = decoded->status->state;
            if (!decoded->cartridge.empty())
                status.text = decoded->cartridge;
        }
    } else if (const auto port = PortAnswerOf(answer->command)) {
        status.state = port->state;
        // Zero keeps the unknown text here, while the list page empties its cell for it.
        if (port->cartridge && *port->cartridge)
            status.text = m_Text(*port->cartridge);
    }
    return status;
}

// The plain-device and root images come after the error images in the icon table, so counting them
// would outrank a real error. With no printers the result is 0.
int TreePage::LargestState() const {
    std::lock_guard lock(m_Lock);
    int largest = 0;
    for (const TreeRecord& r : m_Records)
        if (r.image != kImagePlainDevice && r.image != kImageRoot)
            largest = std::max(largest, r.image);
    return largest;
}

std::vector<TreeRecord> TreePage::Records() const {
    std::lock_guard lock(m_Lock);
    return m_Records;
}

std::optional<MonitorRequest> TreePage::SelectedPrinter() const {
    if (!m_Control)
        return std::nullopt;
    // Zero when no item is selected.
    const qp::LPARAM caret = qp::SendMessageA(m_Control, qp::TVM_GETNEXTITEM, qp::TVGN_CARET, 0);
    if (!caret)
        return std::nullopt;
    qp::SendMessageA(m_Control, qp::TVM_SELECTITEM, qp::TVGN_DROPHILITE, caret);
    const int index = TreeItemIndex(m_Control, reinterpret_cast<qp::HTREEITEM>(caret));
    std::lock_guard lock(m_Lock);
    // The tree may still show items of an older pass after the worker has stored a shorter set, so
    // the index is tested against the current records.
    if (index < 0 || static_cast<std::size_t>(index) >= m_Records.size())
        return std::nullopt;
    const TreeRecord& r = m_Records[static_cast<std::size_t>(index)];
    if (!IsPrinterItem(r) || r.printer.empty())
        return std::nullopt;
    return MonitorRequest{r.driverModel, r.printer, r.port};
}

} // namespace listora
