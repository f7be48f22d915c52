// How the model draws its built-in controls on their surfaces (headless pictures; the Qt
// back end shows native widgets for these instead). Fixed geometry: list rows are the font
// height + 4, report headers 17, tree indent 19, so pictures and hit tests agree.
#include "ui_internal.h"

namespace qp::ui::detail {
namespace {

// Paints one control of the window model onto a raster surface. PaintControl copies what it needs
// into a view, and for a tree into a flat list of visible nodes, while it holds the state lock; it
// then releases the lock and draws from those copies, choosing a branch by class name. Each branch
// fills its background first and lays frames and text over it, so the order of calls is the
// stacking order. The colours are COLORREF values, with blue above green above red: 0x800000 is
// dark blue, not dark red.
constexpr COLORREF kFace = 0xC0C0C0, kWhite = 0xFFFFFF, kBlack = 0, kGray = 0x808080, kHighlight = 0x800000;

// The outline lies inside r, whose right and bottom edges are exclusive: for {0, 0, 10, 10} it
// covers rows 0 and 9 and columns 0 and 9. The interior keeps what was painted before.
void Frame(gdi::Surface& s, RECT r, COLORREF c) {
    gdi::FillRect(s, {r.left, r.top, r.right, r.top + 1}, c);
    gdi::FillRect(s, {r.left, r.bottom - 1, r.right, r.bottom}, c);
    gdi::FillRect(s, {r.left, r.top, r.left + 1, r.bottom}, c);
    gdi::FillRect(s, {r.right - 1, r.top, r.right, r.bottom}, c);
}

} // namespace

// A handle with no window leaves the surface untouched. Past the locked block nothing may use w,
// because another thread could change or destroy the window once the lock is gone.
void PaintControl(HWND h, gdi::Surface& s) {
    WindowView v;
    std::vector<std::pair<int, std::string>> tree; // depth, text of visible nodes
    {
        wnd::StateLock lock(wnd::StateMutex());
        wnd::Window* w = wnd::Find(h);
        if (!w)
            return;
        TakeViewLocked(h, v);
        if (w->kind == wnd::Kind::TreeView) {
            // Depth-first walk with an explicit stack. Children are pushed in reverse so that the
            // first child is popped first, which puts the list in top-to-bottom display order.
            // Node 0 is the invisible root: it gets no row, and its children start at depth 0.
            std::vector<std::pair<std::size_t, int>> stack;
            for (auto it = w->ctl.nodes[0].children.rbegin(); it != w->ctl.nodes[0].children.rend(); ++it)
                stack.push_back({*it, 0});
            while (!stack.empty()) {
                auto [slot, depth] = stack.back();
                stack.pop_back();
                const auto& n = w->ctl.nodes[slot];
                tree.emplace_back(depth, n.text);
                // The children of a collapsed node are never pushed, so its whole subtree takes up
                // no rows.
                if (n.state & TVIS_EXPANDED)
                    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
                        stack.push_back({*it, depth + 1});
            }
        }
    }
    auto painter = MakeRasterPainter(s);
    LOGFONTA font{};
    // A negative lfHeight asks for the height of the characters, not of the whole line cell.
    font.lfHeight = -11;
    RECT all{0, 0, s.Width(), s.Height()};
    COLORREF fg = v.enabled ? kBlack : kGray;
    // The comparisons below are case-sensitive and in upper case, so the view has to carry the
    // class name in that form; any other spelling ends in the last branch and shows a bare face.
    const std::string& cls = v.className;
    if (cls == "STATIC") {
        painter->FillRect(all, kFace);
        DWORD type = v.style & SS_TYPEMASK;
        if (type == SS_ETCHEDFRAME)
            Frame(s, all, kGray);
        else if (type == SS_ICON || type == SS_BITMAP)
            Frame(s, {0, 0, std::min<LONG>(32, all.right), std::min<LONG>(32, all.bottom)}, kGray);
        else if (type != SS_OWNERDRAW) {
            // Static types without a branch or alignment of their own fall back to left-aligned,
            // wrapped text. An owner-drawn static gets the background and nothing else.
            UINT dt = DT_WORDBREAK |
                      (type == SS_CENTER  ? DT_CENTER
                       : type == SS_RIGHT ? DT_RIGHT
                                          : DT_LEFT) |
                      ((v.style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
            painter->Text(font, v.text, all, dt, fg, std::nullopt);
        }
    } else if (cls == "BUTTON") {
        DWORD type = v.style & BS_TYPEMASK;
        painter->FillRect(all, kFace);
        if (type == BS_GROUPBOX) {
            // The frame starts 6 pixels down so that its top line runs behind the caption. The
            // caption is then drawn in a box of its measured size on the face colour, which
            // interrupts the line there.
            Frame(s, {0, 6, all.right, all.bottom}, kGray);
            SIZE t = painter->Measure(font, v.text);
            painter->Text(font, v.text, {8, 0, 8 + t.cx, t.cy}, DT_SINGLELINE, fg, kFace);
        } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                   type == BS_AUTORADIOBUTTON) {
            // Centres the 13-pixel box: at height 21, top is 4 and the box covers rows 4 to 16.
            // The mark is a 7-pixel square inset by 3. Radio buttons get the same square box as
            // check boxes.
            int top = (all.bottom - 13) / 2;
            RECT box{0, top, 13, top + 13};
            painter->FillRect(box, kWhite);
            Frame(s, box, kBlack);
            if (v.check)
                painter->FillRect({3, top + 3, 10, top + 10}, kBlack);
            painter->Text(font, v.text, {17, 0, all.right, all.bottom}, DT_SINGLELINE | DT_VCENTER, fg,
                          std::nullopt);
        } else {
            // Push buttons and the types not tested above, owner-drawn ones included, share this
            // look; a black frame marks the default button.
            Frame(s, all, type == BS_DEFPUSHBUTTON ? kBlack : kGray);
            painter->Text(font, v.text, all, DT_SINGLELINE | DT_CENTER | DT_VCENTER, fg, std::nullopt);
        }
    } else if (cls == "EDIT" || cls == "COMBOBOX") {
        // The class test is needed because style bits are private to a class: the ES_READONLY bit
        // means something else on a combo box.
        bool grey = !v.enabled || (v.style & ES_READONLY && cls == "EDIT");
        painter->FillRect(all, grey ? kFace : kWhite);
        Frame(s, all, kGray);
        // A combo box gives up 17 pixels on the right for its arrow box. At width 100 the text
        // ends at 83 and the arrow box spans 83 to 99, inside the outer frame.
        RECT text{3, 2, all.right - (cls == "COMBOBOX" ? 17 : 2), all.bottom - 2};
        painter->Text(font, v.text, text,
                      (v.style & ES_MULTILINE) && cls == "EDIT" ? DT_WORDBREAK | DT_NOPREFIX
                                                                : DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
                      fg, std::nullopt);
        if (cls == "COMBOBOX") {
            RECT arrow{all.right - 17, 1, all.right - 1, all.bottom - 1};
            painter->FillRect(arrow, kFace);
            Frame(s, arrow, kGray);
        }
    } else if (cls == "LISTBOX") {
        painter->FillRect(all, kWhite);
        Frame(s, all, kGray);
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            // Rows are 13 pixels high below the 1-pixel frame: row 0 spans 1 to 14, row 2 spans 27
            // to 40.
            RECT row{1, 1 + static_cast<LONG>(i) * 13, all.right - 1, 14 + static_cast<LONG>(i) * 13};
            // Multiple-selection lists keep a flag per item, so selected needs an entry for each
            // item; other lists compare with curSel, and a negative curSel highlights nothing.
            bool sel = (v.style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) ? v.selected[i]
                                                                       : static_cast<int>(i) == v.curSel;
            if (sel)
                painter->FillRect(row, kHighlight);
            painter->Text(font, v.items[i], {row.left + 2, row.top, row.right, row.bottom},
                          DT_SINGLELINE | DT_NOPREFIX, sel ? kWhite : fg, std::nullopt);
        }
    } else if (cls == "SYSLISTVIEW32") {
        painter->FillRect(all, kWhite);
        Frame(s, all, kGray);
        bool report = (v.style & LVS_TYPEMASK) == LVS_REPORT;
        int top = 1;
        // The header takes rows 1 to 17, so the items then start at 18 instead of 1. With a
        // header, item 2 is drawn at y = 18 + 2 * 17 = 52.
        if (report && !(v.style & LVS_NOCOLUMNHEADER)) {
            int x = 1;
            for (const auto& [text, width] : v.columns) {
                RECT head{x, 1, x + width, 18};
                painter->FillRect(head, kFace);
                Frame(s, head, kGray);
                painter->Text(font, text, {head.left + 4, head.top, head.right - 2, head.bottom},
                              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, kBlack, std::nullopt);
                x += width;
            }
            top = 18;
        }
        for (std::size_t r = 0; r < v.rows.size(); ++r) {
            int y = top + static_cast<int>(r) * 17;
            int x = 1;
            // Cells beyond the last column are skipped, except cell 0: a list without columns
            // still shows its first text, across the full width.
            for (std::size_t c = 0; c < v.rows[r].size() && (c < v.columns.size() || c == 0); ++c) {
                int width = c < v.columns.size() ? v.columns[c].second : all.right;
                painter->Text(font, v.rows[r][c], {x + 4, y, x + width - 2, y + 17},
                              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, fg, std::nullopt);
                x += width;
            }
        }
    } else if (cls == "SYSTREEVIEW32") {
        painter->FillRect(all, kWhite);
        Frame(s, all, kGray);
        for (std::size_t i = 0; i < tree.size(); ++i) {
            int y = 1 + static_cast<int>(i) * 17;
            // Each level indents by 19 pixels, so a node at depth 2 starts at x = 3 + 38 = 41.
            int x = 3 + tree[i].first * 19;
            painter->Text(font, tree[i].second, {x, y, all.right, y + 17},
                          DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, fg, std::nullopt);
        }
    } else if (cls == "SYSTABCONTROL32") {
        painter->FillRect(all, kFace);
        Frame(s, {0, 21, all.right, all.bottom}, kGray);
        int x = 2;
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            SIZE t = painter->Measure(font, v.items[i]);
            // A tab is its text width plus 12. Its bottom edge at 22 overlaps the page frame's top
            // line at 21, and the selected tab stands 2 pixels taller. The next tab starts where
            // this one ends.
            RECT tab{x, static_cast<int>(i) == v.curSel ? 0 : 2, x + t.cx + 12, 22};
            Frame(s, tab, kGray);
            painter->Text(font, v.items[i], tab, DT_SINGLELINE | DT_CENTER | DT_VCENTER, kBlack,
                          std::nullopt);
            x = tab.right;
        }
    } else if (cls == "MSCTLS_PROGRESS32") {
        painter->FillRect(all, kFace);
        Frame(s, all, kGray);
        // The lower bound of 1 prevents a division by zero when the range is empty.
        int span = std::max(1, v.rangeMax - v.rangeMin);
        // Multiplying before dividing keeps the fraction: at width 102, range 0 to 100 and
        // position 50, fill is 100 * 50 / 100 = 50.
        int fill = (all.right - 2) * (v.pos - v.rangeMin) / span;
        painter->FillRect({1, 1, 1 + fill, all.bottom - 1}, kHighlight);
    } else if (cls == "MSCTLS_TRACKBAR32") {
        painter->FillRect(all, kFace);
        int mid = all.bottom / 2;
        painter->FillRect({4, mid - 2, all.right - 4, mid + 2}, kWhite);
        int span = std::max(1, v.rangeMax - v.rangeMin);
        // The thumb's centre travels between 4 pixels from the left and 4 from the right. At width
        // 108, range 0 to 10 and position 5, x is 54 and the 11-pixel thumb covers 49 to 59.
        int x = 4 + (all.right - 8) * (v.pos - v.rangeMin) / span;
        painter->FillRect({x - 5, 2, x + 6, all.bottom - 2}, kGray);
    } else if (cls == "MSCTLS_STATUSBAR32") {
        painter->FillRect(all, kFace);
        if (!v.items.empty())
            painter->Text(font, v.items[0], {4, 2, all.right, all.bottom},
                          DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, kBlack, std::nullopt);
    } else {
        painter->FillRect(all, kFace);
    }
}

} // namespace qp::ui::detail
