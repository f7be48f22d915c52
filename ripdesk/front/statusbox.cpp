// The status box; see statusbox.h.
#include "statusbox.h"

#include "consoleresources.h"
#include "ripengine.h"
#include "settings.h"

#include <mutex>

namespace ripdesk {

// Presents one StatusView as a progress bar and a single list row of six cells. Create opens the
// dialog, OnInitDialog builds the columns and shows the current state, and each later Show
// replaces the whole row. Column widths travel through the settings: read while the columns are
// built, written back on WM_DESTROY.
CStatusBox::CStatusBox() : CDialog(kTemplate, nullptr, DialogResources(kTemplate)) {}

bool CStatusBox::Create(qp::mfc::CWnd* parent) {
    m_pParentWnd = parent;
    return CDialog::Create(kTemplate, parent) != 0;
}

qp::BOOL CStatusBox::OnInitDialog() {
    CDialog::OnInitDialog();
    // The low word is the minimum and the high word the maximum, so 100 << 16 gives the range 0 to
    // 100.
    send(kProgress, qp::PBM_SETRANGE, 0, qp::LPARAM(100) << 16);
    m_Images.AttachTo(qp::GetDlgItem(m_hWnd, kList));
    const ConsoleSettings& s = Settings();
    for (int i = 0; i < 6; ++i) {
        qp::LVCOLUMNA column{};
        column.mask = qp::LVCF_FMT | qp::LVCF_WIDTH | qp::LVCF_TEXT | qp::LVCF_SUBITEM;
        // A stored width of 0 falls back to the default, so a column cannot come up invisible.
        column.cx = (s.initialized && s.statusColumns[i].width > 0) ? s.statusColumns[i].width
                                                                    : kStatusColumnWidths[i];
        column.pszText = const_cast<char*>(kStatusColumnHeaders[i]);
        column.iSubItem = i;
        send(kList, qp::LVM_INSERTCOLUMNA, qp::WPARAM(i), reinterpret_cast<qp::LPARAM>(&column));
    }
    // Runs after the loop because the cells beyond the first need their columns.
    Show(CurrentStatusView());
    return qp::FALSE;
}

void CStatusBox::Show(const StatusView& view) {
    if (!m_hWnd)
        return;
    send(kProgress, qp::PBM_SETPOS, qp::WPARAM(view.progress));
    send(kList, qp::LVM_DELETEALLITEMS);
    std::string first = view.row.cells[0];
    qp::LVITEMA item{};
    // The image index stays 0 from the initializer, which picks the list's first image.
    item.mask = qp::LVIF_TEXT | qp::LVIF_IMAGE;
    item.pszText = first.data();
    send(kList, qp::LVM_INSERTITEMA, 0, reinterpret_cast<qp::LPARAM>(&item));
    // Cell 0 is the item's own text and went in with the insert; the rest need that row to exist.
    for (int sub = 1; sub < 6; ++sub) {
        std::string text = view.row.cells[std::size_t(sub)];
        qp::LVITEMA cell{};
        cell.mask = qp::LVIF_TEXT;
        cell.iSubItem = sub;
        cell.pszText = text.data();
        send(kList, qp::LVM_SETITEMTEXTA, 0, reinterpret_cast<qp::LPARAM>(&cell));
    }
}

std::string CStatusBox::Cell(int column) const {
    // Holds 259 characters and the terminator; zeroed, so a missing row reads as empty text.
    char text[260] = {};
    qp::LVITEMA cell{};
    cell.iSubItem = column;
    cell.pszText = text;
    cell.cchTextMax = sizeof text;
    send(kList, qp::LVM_GETITEMTEXTA, 0, reinterpret_cast<qp::LPARAM>(&cell));
    return text;
}

void CStatusBox::OnCancelJob() {
    CancelJob();
}

qp::LRESULT CStatusBox::OnDestroy(qp::WPARAM, qp::LPARAM) {
    // A parent gets WM_DESTROY before its children are destroyed, so the list can still report its
    // widths here.
    std::lock_guard lock(SettingsLock());
    for (int i = 0; i < 6; ++i) {
        Settings().statusColumns[i].mask = qp::LVCF_WIDTH;
        Settings().statusColumns[i].width = int32_t(send(kList, qp::LVM_GETCOLUMNWIDTH, qp::WPARAM(i)));
    }
    return 0;
}

const qp::mfc::MessageMap& CStatusBox::GetMessageMap() const {
    using namespace qp::mfc;
    static const auto map = MessageMap::Of<CStatusBox, CDialog>({
        OnClicked(kCancel, &CStatusBox::OnCancelJob),
        OnMessage(qp::WM_DESTROY, &CStatusBox::OnDestroy),
    });
    return map;
}

} // namespace ripdesk
