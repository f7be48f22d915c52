// The curve-graph control's model: four spline curves sampled into tables, their screen
// points at the control's fixed pixel size, the grid and curve drawing through the UI model's
// Painter, the mouse editing of knots and the command channel of the Array property. The
// object knows nothing of COM: the server wraps it and gives it a redraw callback.
#pragma once

#include "curvespline.h"
#include "kurvatel_api.h"

#include "qp/gdi.h"
#include "qp/ui.h"

#include <array>
#include <functional>
#include <mutex>

namespace kurvatel {

inline constexpr int kMaxSamples = 256;
inline constexpr int kPercents = 101;

// Level of each whole percent: p x 2.55 rounded half up.
const std::array<int, kPercents>& PercentLevel();

class KurvatelCtrl {
public:
    explicit KurvatelCtrl(std::function<void()> redraw = {});

    // One command of the Array property under the control's lock.
    std::int16_t Command(int row, int col);

    void Paint(qp::ui::Painter& target, const qp::RECT& bounds);
    void MouseDown(qp::POINT at);
    void MouseMove(qp::POINT at, bool ctrlHeld);
    void MouseUp();

    qp::LONG fooBar = 0;
    qp::COLORREF GridColor() const { return m_GridColor; }
    void SetGridColor(qp::COLORREF color);

private:
    struct Backup {
        std::array<Knots, kCurves> knots{};
        std::array<std::array<float, kMaxSamples>, kCurves> values{}, positions{};
    };

    void EnsureCreated();
    std::int16_t SampleCurve();
    void ComputeScreenPositions();
    void DrawGrid();
    void DrawCurve();
    void Redraw();
    void SaveBackup();
    void RestoreBackup();
    void CopyCurveToAll();
    int HitTestKnot(qp::POINT at) const;
    int InsertKnotAtPoint(qp::POINT at);
    int InsertKnot(int x, int y); // its index, or an error
    // The knot's new y from a point; false when the knot went (an inner knot dragged out).
    bool DragKnot(int index, qp::POINT at, bool ctrlHeld);
    void DeleteKnot(int index);
    std::int16_t SetKnotAtPercent(int in, int out);
    std::int16_t FindKnotOutputPercent(int p);
    int SampleIndex(int level) const; // the sample of a level: N - 1 for the top one
    int PixelToLevelX(int px) const;
    int PixelToLevelY(int py) const;

    std::function<void()> m_Redraw;
    std::recursive_mutex m_Lock; // a redraw may paint at once, on the same thread
    CurveSpline m_Spline;
    std::array<std::array<float, kMaxSamples>, kCurves> m_Values{}, m_Positions{};
    std::array<std::array<qp::POINT, kMaxSamples>, kCurves> m_SamplePoints{};
    std::array<std::array<qp::POINT, kMaxKnots>, kCurves> m_KnotPoints{};
    std::array<qp::POINT, kMaxSamples> m_Line{}; // curve 0's straight line at creation
    Backup m_Backup;
    int m_N = 0;
    int m_Width = kKurvatelWidth, m_Height = kKurvatelHeight;
    double m_XScale = 1, m_YScale = 1;
    qp::COLORREF m_GridColor;
    qp::gdi::Surface m_Background, m_Foreground;
    bool m_Created = false, m_PointsValid = false, m_StartAtBottom = false, m_EndAtTop = false;
    bool m_Dragging = false, m_AllSame = false, m_ChangeSuppressed = false, m_Changed = false;
    int m_DragIndex = -1;
    // The command channel's memory: commands 1 and 2, and the knot command 11 answered last.
    int m_PendingInput = 0;
    int m_LastKnotAnswered = -1;
};

} // namespace kurvatel
