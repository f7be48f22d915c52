// The view: the frame's client window. It parents the console's three boxes (status, queue,
// Messages, from top to bottom) and, at every paint, records itself as the console window
// handed to devices, runs the console's first-paint start-up once, and arranges the boxes.
// When it is destroyed it stores the main window's placement in the settings.
#pragma once

#include "qp/ui_mfc.h"

#include <functional>

namespace ripdesk {

// The boxes' normal-position rectangles, as the arrangement reads and sets them.
struct BoxRects {
    qp::RECT status{}, queue{}, messages{};
};

struct BoxArrangement {
    BoxRects boxes;
    int listWidth = 0;       // the width of the three boxes' lists (status, queue, Messages text)
    int queueListGrowth = 0; // how far the queue list's bottom moves down (the difference it took)
};

// The arrangement of the boxes in a view of the given client height, for a main window whose
// normal rectangle is mainWidth wide. dialogFrame is SM_CXDLGFRAME; statusListLeft the left
// edge of the status list inside its box:
//   every box's right edge is mainWidth - 4 x dialogFrame (left edges stay); the queue box
//   starts at the status box's bottom and the Messages box at the queue box's, each keeping its
//   height; the view's height less the three heights goes to the queue box when it is not 0
//   and leaves the queue box taller than 100; each list is status width - 2 x dialogFrame -
//   2 x statusListLeft wide, so that a list keeps the margin of its left edge on both sides.
BoxArrangement ArrangeBoxes(const BoxRects& normal, int mainWidth, int viewHeight, int dialogFrame,
                            int statusListLeft);

class CRipDeskView : public qp::mfc::CWnd {
public:
    // firstPaint: the console's start-up steps of the first paint (may be empty).
    explicit CRipDeskView(std::function<void()> firstPaint = {});
    CRipDeskView(const CRipDeskView&) = delete;
    CRipDeskView& operator=(const CRipDeskView&) = delete;

    // Takes over the frame's view window.
    bool AttachTo(qp::HWND view);
    // What a paint does after painting: record the window, the first paint, the arrangement.
    void OnDraw();
    // Arranges the boxes that exist.
    void ArrangeBoxWindows();

protected:
    qp::LRESULT WindowProc(qp::UINT msg, qp::WPARAM w, qp::LPARAM l) override;

private:
    std::function<void()> m_FirstPaint;
    bool m_FirstPaintDone = false;
};

} // namespace ripdesk
