/*
 * Carries printers from the registry to the screen. Build makes the rows, Pass asks about them in
 * index order and WaitAnswer hands a waiting record to the display window; HandleRecord fills the
 * row from a record and RedisplayRow draws it. The handler answers the pass through two flags,
 * m_AnotherPrinter and m_RemoveRow, which the pass clears as it reads them. Row and list item
 * share one index. A finished pass still counts as running until EndPass joins it, so StartPass
 * does nothing before that.
 */
#include "listpage.h"

#include "ids.h"
#include "printers.h"

#include "statusmon/codes.h"

#include "qp/resource.h"
#include "qp/sync.h"
#include "qp/ui.h"
#include "qp/window.h"

#include <algorithm>

namespace listora {

using namespace statusmon;

namespace {

// 150 rounds of 100 ms give a printer 15 seconds to answer; a record for another printer starts
// the count again.
constexpr int kAnswerRounds = 150;
constexpr qp::DWORD kRoundMs = 100;
constexpr qp::UINT kHandOverMs = 1000;
constexpr uint32_t kPollPeriod = 2000;
// The captions in column order: the printer first, then the six texts in the order RedisplayRow
// lists them.
constexpr qp::UINT kColumnTexts[kColumns] = {1362, 1364, 1365, 1366, 1367, 1368, 1369};
// Both icon tables are indexed by ImageOf, local before network in each state, so an error on a
// network printer, 4 + 1, takes the last entry.
constexpr qp::UINT kLargeIcons[] = {1238, 1239, 1236, 1237, 1234, 1235};
constexpr qp::UINT kSmallIcons[] = {1249, 1250, 1247, 1248, 1245, 1246};
constexpr int kLargeSize = 32;
constexpr int kSmallSize = 16;

constexpr qp::UINT kTextUnknown = 1411;
constexpr qp::UINT kTextNoLink = 1412;
// An answer with one of these codes makes the pass drop the row instead of showing a status.
constexpr int16_t kRemoveCodes[] = {status::kNotWatchable, status::kLptUsb};

qp::HICON Icon(qp::UINT id, int size) {
    return static_cast<qp::HICON>(qp::LoadImageA(qp::ThisModule(), qp::MAKEINTRESOURCEA(id), qp::IMAGE_ICON,
                                                 size, size, qp::LR_DEFAULTCOLOR));
}

void SetSubItem(qp::HWND list, int item, int sub, const std::string& text) {
    qp::LVITEMA it{};
    it.iSubItem = sub;
    it.pszText = const_cast<char*>(text.c_str());
    qp::SendMessageA(list, qp::LVM_SETITEMTEXTA, static_cast<qp::WPARAM>(item),
                     reinterpret_cast<qp::LPARAM>(&it));
}

} // namespace

// The buffer takes 511 characters and the closing null, so a longer text comes back cut.
std::string ListItemText(qp::HWND list, int item, int sub) {
    char text[512] = {};
    qp::LVITEMA it{};
    it.iSubItem = sub;
    it.pszText = text;
    it.cchTextMax = sizeof text;
    qp::SendMessageA(list, qp::LVM_GETITEMTEXTA, static_cast<qp::WPARAM>(item),
                     reinterpret_cast<qp::LPARAM>(&it));
    return text;
}

int ImageOf(int state, bool network) {
    return state + (network ? 1 : 0);
}

// In "\\server\share" the search from position 2 finds the backslash at 8, and 8 - 2 = 6
// characters give "server". With no further backslash the rest of the name is taken; either way at
// most 255 characters.
std::string ServerOfPort(const std::string& port) {
    constexpr std::size_t kLongestServer = 255;
    if (!port.starts_with("\\\\"))
        return {};
    const std::size_t end = port.find('\\', 2);
    return port.substr(2, std::min(end == std::string::npos ? port.size() : end - 2, kLongestServer));
}

// Destroying a joinable std::thread ends the program, and the pass uses this object's members, so
// it must be joined first.
ListPage::~ListPage() {
    Stop();
}

// The rows are made without the lock, so readers are not held up by the registry calls, and
// replace the old ones in one step. Statuses start empty and images at -1 until a pass fills them.
void ListPage::Build(GetDeviceInfoFn deviceInfo) {
    std::vector<ListRow> rows;
    for (const InstalledPrinter& p : InstalledPrinters()) {
        if (rows.size() == kMaxRows)
            break;
        if (!IsFamilyDriver(p.driver))
            continue;
        const auto info = FetchDeviceInfo(deviceInfo, kOneModel, p.driver.c_str());
        if (!info || info->empty())
            continue;
        ListRow row;
        row.driverModel = p.driver;
        row.printer = p.name;
        row.port = p.port;
        // Only the low 16 bits count: 0x10003 becomes 3 jobs.
        row.jobs = p.jobs & 0xFFFF;
        // A printer with no server of its own still counts as networked when its port is a share
        // path.
        row.server = p.server.empty() ? ServerOfPort(p.port) : p.server;
        row.network = !row.server.empty();
        row.info = info->front();
        // The minimum lets resize only shorten the list, never pad it with empty cartridges.
        row.info.cartridges.resize(std::min(row.info.cartridges.size(), kMaxCartridges));
        row.ignore = FetchIgnoreList(p.driver);
        rows.push_back(std::move(row));
    }
    std::lock_guard lock(m_Lock);
    m_Rows = std::move(rows);
}

void ListPage::StartPass(qp::HWND display) {
    if (PassRunning())
        return;
    // Cleared before the thread exists, because an earlier Stop leaves it set and the new pass
    // would end at once.
    m_Stop.store(false);
    m_Thread = std::thread([this, display] { Pass(display); });
}

void ListPage::EndPass() {
    if (m_Thread.joinable())
        m_Thread.join();
}

void ListPage::Stop() {
    m_Stop.store(true);
    EndPass();
}

// The index moves on only when the row stays: after row 2 is erased the former row 3 is at 2 and
// is asked next. The index is tested again under each new lock, since the lock is released during
// the wait.
void ListPage::Pass(qp::HWND display) {
    if (!m_Link.BeginPass(listora::Pass::List, m_Stop)) {
        qp::PostMessageA(display, kMsgRefreshEnded, 0, 0);
        return;
    }
    m_InPass.store(true);
    for (std::size_t i = 0;;) {
        ModelRecord model;
        std::string driver, port;
        {
            // The question is copied out so that the lock is free during the wait: HandleRecord
            // needs the same lock on the other thread before it can store the answer.
            std::lock_guard lock(m_Lock);
            if (i >= m_Rows.size())
                break;
            const ListRow& row = m_Rows[i];
            model.pollPeriod = kPollPeriod;
            model.flags = row.info.flags;
            model.spare = row.info.second;
            model.printer = row.printer;
            model.modelName = row.info.mdl;
            model.frame = row.info.frame;
            driver = row.driverModel;
            port = row.port;
        }
        m_Link.SetWatch(Watch::Paused);
        m_Link.Send(command::kListQuery, driver, port, EncodeModelRecord(model));
        const bool answered = WaitAnswer(display, i);
        // Turned on again before the stop test, so that leaving the loop does not leave the watch
        // paused.
        m_Link.SetWatch(Watch::On);
        // A stopped wait also returns false; leaving here keeps the row's last texts instead of
        // showing it as unanswered.
        if (m_Stop.load())
            break;
        std::lock_guard lock(m_Lock);
        if (!answered && i < m_Rows.size())
            NoAnswer(m_Rows[i]);
        if (m_RemoveRow.exchange(false) && i < m_Rows.size()) {
            m_Rows.erase(m_Rows.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
    m_InPass.store(false);
    m_Link.EndPass();
    qp::PostMessageA(display, kMsgRefreshEnded, 0, 0);
}

// True once a record was handed over and not refused as another printer's. False when the rounds
// run out or a stop is asked for, which is tested before every sleep.
bool ListPage::WaitAnswer(qp::HWND display, std::size_t row) {
    for (;;) {
        int round = 0;
        for (; round < kAnswerRounds && !m_Link.Waiting(); ++round) {
            if (m_Stop.load())
                return false;
            qp::Sleep(kRoundMs);
        }
        if (round == kAnswerRounds)
            return false;
        qp::DWORD_PTR result = 0;
        // The handler runs inside this call, so the flag it may raise is ready for the test below.
        qp::SendMessageTimeoutA(display, kMsgRecordWaits, row, kFromPass, qp::SMTO_NORMAL, kHandOverMs,
                                &result);
        if (!m_AnotherPrinter.exchange(false))
            return true;
    }
}

// Called with m_Lock held. State 4 gives image 4, or 5 on a network. The ink text is set after
// SetStatus, which would clear it again.
void ListPage::NoAnswer(ListRow& row) {
    SetStatus(row, m_Text(kTextNoLink), 4);
    row.cartridge = m_Text(kTextUnknown);
    row.ink = m_Text(kTextUnknown);
    row.other.clear();
}

// Called with m_Lock held. The unknown-ink text left by NoAnswer is cleared so that it does not
// outlive the next status; callers that have an ink text assign it afterwards.
void ListPage::SetStatus(ListRow& row, const std::string& text, int state) {
    row.status = text;
    row.image = ImageOf(state, row.network);
    if (row.ink == m_Text(kTextUnknown))
        row.ink.clear();
}

// Outside a pass records are dropped. The handler does not erase a row itself: it raises a flag,
// and the pass, which owns the current index, erases.
void ListPage::HandleRecord(const MailslotRecord& record, std::size_t index) {
    if (!m_InPass.load())
        return;
    {
        std::lock_guard lock(m_Lock);
        if (index >= m_Rows.size())
            return;
        ListRow& row = m_Rows[index];
        // Tested before the remove codes, so that another printer's answer cannot take this row
        // away. A row without a port is matched by its driver model alone.
        if (record.model != row.driverModel || (!row.port.empty() && record.port != row.port)) {
            m_AnotherPrinter.store(true);
            return;
        }
        if (std::find(std::begin(kRemoveCodes), std::end(kRemoveCodes), record.command) !=
            std::end(kRemoveCodes)) {
            m_RemoveRow.store(true);
            return;
        }
        if (record.command == command::kReplyText) {
            RowContext context;
            context.modelFlags = row.info.flags;
            context.cartridges = row.info.cartridges;
            context.ignore = row.ignore;
            // Taken here because SetStatus may clear the row's ink text.
            context.inkText = row.ink;
            const auto decoded = DecodeStatusReply(ExtraText(record), context, m_Text);
            if (!decoded)
                return;
            if (decoded->status)
                SetStatus(row, m_Text(decoded->status->text), decoded->status->state);
            row.cartridge = decoded->cartridge;
            row.ink = decoded->ink;
            row.other = decoded->other;
        } else {
            const auto answer = PortAnswerOf(record.command);
            if (!answer)
                return;
            SetStatus(row, m_Text(answer->status), answer->state);
            // An absent id keeps the row's text, zero empties it, and any other id loads a new
            // text.
            const auto textOf = [this](qp::UINT id) { return id ? m_Text(id) : std::string(); };
            if (answer->cartridge)
                row.cartridge = textOf(*answer->cartridge);
            if (answer->ink)
                row.ink = textOf(*answer->ink);
            row.other.clear();
        }
    }
    // Runs after the block above has released the lock, because RedisplayRow takes it again and
    // std::mutex is not recursive.
    RedisplayRow(index);
}

void ListPage::CreateControl(qp::HWND parent, int id, const qp::RECT& place, qp::DWORD view,
                             const std::array<int, kColumns>& widths) {
    m_Control = qp::CreateWindowExA(
        0, "SysListView32", "",
        qp::WS_CHILD | qp::WS_VISIBLE | qp::WS_BORDER | qp::LVS_SINGLESEL | qp::LVS_SHOWSELALWAYS | view,
        place.left, place.top, place.right - place.left, place.bottom - place.top, parent,
        reinterpret_cast<qp::HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
    if (!m_Control)
        return;
    for (std::size_t c = 0; c < std::size(kColumnTexts); ++c) {
        std::string caption = m_Text(kColumnTexts[c]);
        qp::LVCOLUMNA col{};
        col.mask = qp::LVCF_TEXT | qp::LVCF_WIDTH | qp::LVCF_SUBITEM;
        col.cx = widths[c];
        col.pszText = caption.data();
        col.iSubItem = static_cast<int>(c);
        qp::SendMessageA(m_Control, qp::LVM_INSERTCOLUMNA, c, reinterpret_cast<qp::LPARAM>(&col));
    }
    const std::pair<qp::WPARAM, std::pair<const qp::UINT*, int>> lists[] = {
        {qp::LVSIL_NORMAL, {kLargeIcons, kLargeSize}}, {qp::LVSIL_SMALL, {kSmallIcons, kSmallSize}}};
    for (const auto& [which, icons] : lists) {
        const qp::HIMAGELIST images =
            qp::ImageList_Create(icons.second, icons.second, qp::ILC_COLOR32 | qp::ILC_MASK, 6, 0);
        for (int i = 0; i < 6; ++i)
            qp::ImageList_AddIcon(images, Icon(icons.first[i], icons.second));
        qp::SendMessageA(m_Control, qp::LVM_SETIMAGELIST, which, reinterpret_cast<qp::LPARAM>(images));
        m_ImageLists.push_back(images);
    }
}

std::optional<std::array<int, kColumns>> ListPage::ColumnWidths() const {
    if (!m_Control || (qp::GetWindowLongA(m_Control, qp::GWL_STYLE) & qp::LVS_TYPEMASK) != qp::LVS_REPORT)
        return std::nullopt;
    std::array<int, kColumns> widths{};
    for (std::size_t c = 0; c < kColumns; ++c)
        widths[c] = static_cast<int>(qp::SendMessageA(m_Control, qp::LVM_GETCOLUMNWIDTH, c, 0));
    return widths;
}

void ListPage::DestroyControl() {
    if (m_Control)
        qp::DestroyWindow(m_Control);
    m_Control = 0;
    for (void* images : m_ImageLists)
        qp::ImageList_Destroy(static_cast<qp::HIMAGELIST>(images));
    m_ImageLists.clear();
}

// Only the view type bits are replaced; the border, selection and other style bits stay.
void ListPage::SetView(qp::DWORD view) {
    if (!m_Control)
        return;
    const qp::LONG style = qp::GetWindowLongA(m_Control, qp::GWL_STYLE);
    qp::SetWindowLongA(m_Control, qp::GWL_STYLE,
                       (style & ~static_cast<qp::LONG>(qp::LVS_TYPEMASK)) | static_cast<qp::LONG>(view));
}

// Draws the rows up to the first without a status: with five rows and the third not yet asked, two
// are shown. Skipping the gap instead would break the match of item and row index.
void ListPage::ShowRows() {
    if (!m_Control)
        return;
    qp::SendMessageA(m_Control, qp::LVM_DELETEALLITEMS, 0, 0);
    std::size_t count = 0;
    {
        std::lock_guard lock(m_Lock);
        count =
            std::find_if(m_Rows.begin(), m_Rows.end(), [](const ListRow& r) { return r.status.empty(); }) -
            m_Rows.begin();
    }
    for (std::size_t i = 0; i < count; ++i)
        RedisplayRow(i);
}

// Works on a copy, so that no window message is sent with the lock held. An index below the item
// count changes that item; otherwise a new one is inserted.
void ListPage::RedisplayRow(std::size_t index) {
    if (!m_Control)
        return;
    ListRow row;
    {
        std::lock_guard lock(m_Lock);
        if (index >= m_Rows.size())
            return;
        row = m_Rows[index];
    }
    const int item = static_cast<int>(index);
    qp::LVITEMA it{};
    it.mask = qp::LVIF_TEXT | qp::LVIF_IMAGE;
    it.iItem = item;
    it.pszText = row.printer.data();
    it.iImage = row.image;
    const auto shown = static_cast<int>(qp::SendMessageA(m_Control, qp::LVM_GETITEMCOUNT, 0, 0));
    qp::SendMessageA(m_Control, item < shown ? qp::LVM_SETITEMA : qp::LVM_INSERTITEMA, 0,
                     reinterpret_cast<qp::LPARAM>(&it));
    const std::string texts[] = {row.port, row.status, row.cartridge, row.ink, std::to_string(row.jobs),
                                 row.other};
    // Column 0 holds the printer, so text s goes to column s + 1. Unchanged cells are left alone,
    // which spares them a repaint.
    for (std::size_t s = 0; s < std::size(texts); ++s)
        if (ListItemText(m_Control, item, static_cast<int>(s + 1)) != texts[s])
            SetSubItem(m_Control, item, static_cast<int>(s + 1), texts[s]);
}

// Looked up by name and not by index, because the pass may have erased rows that the control still
// shows.
std::optional<ListRow> ListPage::SelectedRow() const {
    if (!m_Control)
        return std::nullopt;
    const auto item = static_cast<int>(
        qp::SendMessageA(m_Control, qp::LVM_GETNEXTITEM, static_cast<qp::WPARAM>(-1), qp::LVNI_SELECTED));
    if (item < 0)
        return std::nullopt;
    const std::string printer = ListItemText(m_Control, item, 0);
    std::lock_guard lock(m_Lock);
    const auto it = std::find_if(m_Rows.begin(), m_Rows.end(),
                                 [&printer](const ListRow& r) { return r.printer == printer; });
    if (it == m_Rows.end())
        return std::nullopt;
    return *it;
}

// Starts at 0, so rows still at -1 do not count and an empty list gives 0. The network flag is
// included: a network error gives 5.
int ListPage::LargestImage() const {
    std::lock_guard lock(m_Lock);
    int largest = 0;
    for (const ListRow& r : m_Rows)
        largest = std::max(largest, r.image);
    return largest;
}

std::vector<ListRow> ListPage::Rows() const {
    std::lock_guard lock(m_Lock);
    return m_Rows;
}

} // namespace listora
