// The view; see ripdeskview.h.
#include "ripdeskview.h"

#include "consoleboxes.h"
#include "devicehost.h"
#include "queuewindow.h"
#include "settings.h"

#include "qp/gdi.h"
#include "qp/window.h"

#include <cstring>
#include <mutex>

namespace ripdesk {

namespace {

// The queue box absorbs the view's spare height only while it stays taller than this.
constexpr int kQueueBoxLeastHeight = 100;

int Height(const qp::RECT& r) {
    return r.bottom - r.top;
}

// Gives the restored rectangle, which stays meaningful while the window is minimised or maximised.
qp::RECT NormalRect(qp::HWND window) {
    qp::WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    qp::GetWindowPlacement(window, &placement);
    return placement.rcNormalPosition;
}

void SetNormalRect(qp::HWND window, const qp::RECT& rect) {
    qp::WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // The current placement is read first so that the show state and the minimised and maximised
    // positions go back unchanged with the new rectangle.
    qp::GetWindowPlacement(window, &placement);
    placement.rcNormalPosition = rect;
    qp::SetWindowPlacement(window, &placement);
}

// A control's rectangle in its box's client coordinates.
qp::RECT ControlRect(qp::HWND box, qp::HWND control) {
    qp::RECT r{};
    qp::GetWindowRect(control, &r);
    qp::POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    // Moving a child window takes coordinates relative to its parent's client area, while
    // GetWindowRect reports screen coordinates.
    for (qp::POINT& p : corners)
        qp::ScreenToClient(box, &p);
    return {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

// The width is absolute but growth is added to the list's present height, so a caller must pass
// each change of height only once.
void SizeList(qp::HWND box, int control, int width, int growth) {
    qp::HWND list = qp::GetDlgItem(box, control);
    if (!list)
        return;
    const qp::RECT r = ControlRect(box, list);
    qp::MoveWindow(list, r.left, r.top, width, Height(r) + growth, qp::TRUE);
}

} // namespace

// Stacks the boxes without gaps and gives the spare height to the queue box. With heights 100, 150
// and 120 in a view of 400, diff is 30: the queue box becomes 180 high, the messages box moves
// down 30 and the queue list grows by 30. In a view of 300, diff is -70 and would leave the queue
// box 80, not above the limit, so all heights stay. Once the boxes fit, the next call finds diff 0
// and the list does not grow again.
BoxArrangement ArrangeBoxes(const BoxRects& normal, int mainWidth, int viewHeight, int dialogFrame,
                            int statusListLeft) {
    BoxArrangement out;
    BoxRects& b = out.boxes;
    b = normal;
    const int right = mainWidth - 4 * dialogFrame;
    for (qp::RECT* r : {&b.status, &b.queue, &b.messages})
        r->right = right;
    const int queueHeight = Height(normal.queue), messagesHeight = Height(normal.messages);
    b.queue.top = b.status.bottom;
    b.queue.bottom = b.queue.top + queueHeight;
    b.messages.top = b.queue.bottom;
    b.messages.bottom = b.messages.top + messagesHeight;
    const int diff = viewHeight - (Height(normal.status) + queueHeight + messagesHeight);
    if (diff != 0 && queueHeight + diff > kQueueBoxLeastHeight) {
        b.queue.bottom += diff;
        b.messages.top += diff;
        b.messages.bottom += diff;
        out.queueListGrowth = diff;
    }
    // With a main width of 800, a frame of 3, a box starting at 0 and a list inset of 7, the right
    // edge is 788 and the list width 788 - 6 - 14 = 768.
    out.listWidth = (b.status.right - b.status.left) - 2 * dialogFrame - 2 * statusListLeft;
    return out;
}

CRipDeskView::CRipDeskView(std::function<void()> firstPaint) : m_FirstPaint(std::move(firstPaint)) {}

bool CRipDeskView::AttachTo(qp::HWND view) {
    return Attach(view) != 0;
}

qp::LRESULT CRipDeskView::WindowProc(qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    if (msg == qp::WM_PAINT) {
        qp::PAINTSTRUCT ps{};
        // The empty paint pair validates the update region; without it Windows would keep sending
        // WM_PAINT. It comes before OnDraw, so areas invalidated by moving the boxes are still
        // painted later.
        qp::BeginPaint(m_hWnd, &ps);
        qp::EndPaint(m_hWnd, &ps);
        OnDraw();
        return 0;
    }
    if (msg == qp::WM_DESTROY) {
        // The main window's placement, for the next start to come back where this one was; the
        // placements count as saved from now on (so do the lists' column widths, stored as
        // their boxes close), also in a settings file that shipped with Initialized=0.
        qp::WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        if (qp::GetWindowPlacement(qp::GetParent(m_hWnd), &placement)) {
            std::lock_guard lock(SettingsLock());
            // The placement is copied as raw bytes, so the build stops if the two sizes ever
            // differ.
            static_assert(sizeof placement == sizeof Settings().mainWindow);
            std::memcpy(&Settings().mainWindow, &placement, sizeof placement);
            Settings().initialized = 1;
        }
    }
    return CWnd::WindowProc(msg, w, l);
}

void CRipDeskView::OnDraw() {
    SetConsoleWindow(m_hWnd);
    if (!m_FirstPaintDone) {
        // The flag is set before the callback runs, so a paint that arrives while the callback is
        // still working does not start it a second time.
        m_FirstPaintDone = true;
        if (m_FirstPaint)
            m_FirstPaint();
    }
    // Runs on every paint and after the callback, so boxes that exist by then are placed in the
    // same pass.
    ArrangeBoxWindows();
}

void CRipDeskView::ArrangeBoxWindows() {
    CStatusBox* status = StatusBox();
    CQueueDialog* queue = QueueWindow();
    CMessagesBox* messages = MessagesBox();
    // The layout needs all the boxes; while one is missing or has no window, nothing is moved.
    if (!status || !queue || !messages || !status->m_hWnd || !queue->m_hWnd || !messages->m_hWnd)
        return;
    const BoxRects normal{NormalRect(status->m_hWnd), NormalRect(queue->m_hWnd),
                          NormalRect(messages->m_hWnd)};
    const qp::RECT main = NormalRect(qp::GetParent(m_hWnd));
    qp::RECT client{};
    qp::GetClientRect(m_hWnd, &client);
    const int frame = qp::GetSystemMetrics(qp::SM_CXDLGFRAME);
    qp::HWND statusList = qp::GetDlgItem(status->m_hWnd, CStatusBox::kList);
    const int listLeft = statusList ? ControlRect(status->m_hWnd, statusList).left : 0;
    const BoxArrangement a = ArrangeBoxes(normal, main.right - main.left, Height(client), frame, listLeft);
    SetNormalRect(status->m_hWnd, a.boxes.status);
    SetNormalRect(queue->m_hWnd, a.boxes.queue);
    SetNormalRect(messages->m_hWnd, a.boxes.messages);
    SizeList(status->m_hWnd, CStatusBox::kList, a.listWidth, 0);
    // Only the queue list takes the growth, because only its box changes height.
    SizeList(queue->m_hWnd, CQueueDialog::kList, a.listWidth, a.queueListGrowth);
    SizeList(messages->m_hWnd, CMessagesBox::kText, a.listWidth, 0);
}

} // namespace ripdesk
