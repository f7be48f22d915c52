/*
 * Turns mouse edits and numbered commands into knot changes of the current curve and draws the
 * result. A knot change goes through SampleCurve, which refits the spline, stores level samples
 * and marks the pixel points stale; painting and pressing rebuild those points on demand. The
 * paint, mouse, colour and command entry points hold m_Lock and the helpers behind them take no
 * lock, so the redraw callback runs with it held. EnsureCreated must come before work on knots,
 * samples or scales.
 */
#include "kurvatelctrl.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kurvatel {
namespace {

constexpr qp::COLORREF kBlack = 0x000000;
constexpr qp::COLORREF kWhite = 0xFFFFFF;
constexpr qp::COLORREF kDefaultGrid = 0xAFAFAF;
constexpr int kGridDivisions = 10;
// A press this close to a knot's screen point is on it; within the column it is near it.
constexpr int kKnotBox = 2;
constexpr int kColumnHalf = 8;
constexpr int kColumnDepth = 32000;
// A knot this many levels from a percent's level is that percent's knot (levels of whole
// percents are two or three apart, so every knot belongs to one percent).
constexpr int kSnapLevels = 1;

// v + 0.5 truncated toward zero (so -1.2 gives 0 and -1.6 gives -1).
int Rnd(double v) {
    return static_cast<int>(v + 0.5);
}

bool IsPercent(int v) {
    return v >= 0 && v < kPercents;
}

} // namespace

const std::array<int, kPercents>& PercentLevel() {
    static const std::array<int, kPercents> table = [] {
        std::array<int, kPercents> t{};
        for (int p = 0; p < kPercents; ++p)
            t[static_cast<std::size_t>(p)] = (p * kMaxLevel * 2 + 100) / 200; // p x 2.55, half up
        return t;
    }();
    return table;
}

KurvatelCtrl::KurvatelCtrl(std::function<void()> redraw)
    : m_Redraw(std::move(redraw)), m_GridColor(kDefaultGrid) {}

void KurvatelCtrl::Redraw() {
    if (m_Redraw)
        m_Redraw();
}

int KurvatelCtrl::PixelToLevelX(int px) const {
    return Rnd(px / m_XScale);
}

// Rows are flipped: row m_Height - 1 is level 0. The result is not clamped, since DragKnot reads a
// level outside 0 to 255 as a knot pulled out of the graph. Rnd truncates toward zero, so a
// pointer less than 1.5 levels below the bottom row still gives 0.
int KurvatelCtrl::PixelToLevelY(int py) const {
    return Rnd((m_Height - py - 1) / m_YScale);
}

int KurvatelCtrl::SampleIndex(int level) const {
    // Level 255 would give index m_N, one past the last sample, so it is mapped apart. With m_N =
    // 200, level 128 gives 25600 / 255 = 100.
    return level == kMaxLevel ? m_N - 1 : level * m_N / kMaxLevel;
}

// The graph is set up at the first paint or the first command, whichever comes first: the size
// is fixed, so nothing waits for the window, and no command ever meets curves without knots.
void KurvatelCtrl::EnsureCreated() {
    if (m_Created)
        return;
    m_Created = true;
    m_Spline.SetKnots();
    // SampleCurve divides by m_N - 1, hence at least two samples. A width of 201 gives 200
    // samples, unless kMaxSamples is lower.
    m_N = std::clamp(std::min(m_Width - 1, kMaxSamples), 2, kMaxLevel);
    m_YScale = double(m_Height - 1) / kMaxLevel;
    m_XScale = double(m_Width - 1) / kMaxLevel;
    m_Background.Resize(m_Width, m_Height);
    m_Foreground.Resize(m_Width, m_Height);
    DrawGrid();
    for (int c = kCurves - 1; c >= 0; --c) {
        m_Spline.current = c;
        SampleCurve();
    }
    // Fills m_SamplePoints, which the copy into m_Line needs. m_Line keeps these pixels when curve
    // 0 is edited later.
    ComputeScreenPositions();
    // Curve 0's samples are the straight line that turns percents into screen points.
    for (int i = 0; i < m_N; ++i)
        m_Line[static_cast<std::size_t>(i)] = m_SamplePoints[0][static_cast<std::size_t>(i)];
    // The change flag stays raised: the container's first poll shows the straight lines.
    SaveBackup();
}

// Refits the current curve and overwrites its samples. The pixel points are marked stale before
// anything can fail; a failed evaluation leaves the samples before it already replaced and
// m_Changed untouched.
std::int16_t KurvatelCtrl::SampleCurve() {
    m_PointsValid = false;
    const int c = m_Spline.current;
    const Knots& k = m_Spline.Current();
    std::array<double, kMaxKnots> y2{};
    if (!m_Spline.SecondDerivatives(y2))
        return kKurvatelNoDerivatives;
    // Samples are spread evenly from the first knot to the last, not over the whole level range:
    // knots from 0 to 255 with m_N = 200 give a step of 255 / 199, about 1.28.
    const double step = double(k.x[static_cast<std::size_t>(k.count - 1)] - k.x[0]) / (m_N - 1);
    double s = k.x[0];
    for (int i = 0; i < m_N; ++i, s += step) {
        const double at = std::clamp(s, 0.0, double(kMaxLevel));
        double v = 0;
        if (!m_Spline.Evaluate(i == 0, y2, at, v))
            return kKurvatelEvaluationFailed;
        m_Values[c][static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(v, 0.0, double(kMaxLevel)));
        m_Positions[c][static_cast<std::size_t>(i)] = static_cast<float>(at);
    }
    if (!m_ChangeSuppressed)
        m_Changed = true;
    return 0;
}

// Rebuilds the pixel points of all four curves, since m_PointsValid is one flag for them together.
// Level 255 falls on row 0 and level 0 on row m_Height - 1.
void KurvatelCtrl::ComputeScreenPositions() {
    for (int c = 0; c < kCurves; ++c) {
        for (int i = 0; i < m_N; ++i) {
            const auto at = static_cast<std::size_t>(i);
            m_SamplePoints[c][at] = {
                Rnd(m_Positions[c][at] * m_XScale),
                std::clamp(Rnd(m_Height - 1 - m_Values[c][at] * m_YScale), 0, m_Height - 1)};
        }
        const Knots& k = m_Spline.Curve(c);
        for (int i = 0; i < k.count; ++i) {
            const auto at = static_cast<std::size_t>(i);
            m_KnotPoints[c][at] = {Rnd(k.x[at] * m_XScale), Rnd(m_Height - 1 - k.y[at] * m_YScale)};
        }
    }
    m_PointsValid = true;
}

void KurvatelCtrl::DrawGrid() {
    auto painter = qp::ui::MakeRasterPainter(m_Background);
    painter->FillRect({0, 0, m_Width, m_Height}, kWhite);
    const qp::ui::Pen pen{m_GridColor, 1, qp::PS_SOLID};
    for (int i = 1; i < kGridDivisions; ++i) {
        const int x = static_cast<int>(i * (m_Width - 1) / double(kGridDivisions) + 0.5);
        const int y = static_cast<int>(m_Height - 1 - (i * (m_Height - 1) / double(kGridDivisions) - 0.5));
        painter->Line({x, 0}, {x, m_Height}, pen);
        painter->Line({0, y}, {m_Width, y}, pen);
    }
}

void KurvatelCtrl::DrawCurve() {
    if (!m_PointsValid)
        ComputeScreenPositions();
    m_Foreground = m_Background;
    auto painter = qp::ui::MakeRasterPainter(m_Foreground);
    const qp::ui::Pen pen{kBlack, 1, qp::PS_SOLID};
    const int c = m_Spline.current;
    const Knots& k = m_Spline.Current();
    const auto& knots = m_KnotPoints[static_cast<std::size_t>(c)];
    const auto& samples = m_SamplePoints[static_cast<std::size_t>(c)];
    qp::POINT pos = m_StartAtBottom ? qp::POINT{knots[0].x, m_Height - 1} : qp::POINT{0, knots[0].y};
    auto lineTo = [&](qp::POINT to) {
        painter->Line(pos, to, pen);
        pos = to;
    };
    lineTo(knots[0]);
    int next = 1; // the next knot not yet drawn to
    for (int i = 0; i <= m_N - 3; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // Knots are merged in by x, so the line passes through their exact pixels even where no
        // sample falls on them. This relies on knots sorted by x.
        while (next < k.count && knots[static_cast<std::size_t>(next)].x <= samples[at].x)
            lineTo(knots[static_cast<std::size_t>(next++)]);
        if (samples[at].x == samples[at + 1].x)
            continue;
        lineTo(samples[at]);
    }
    while (next < k.count)
        lineTo(knots[static_cast<std::size_t>(next++)]);
    const qp::POINT last = knots[static_cast<std::size_t>(k.count - 1)];
    lineTo(m_EndAtTop ? qp::POINT{last.x, 0} : qp::POINT{m_Width - 1, last.y});
    painter->Line(pos, {pos.x + 1, pos.y}, pen); // the end point, which Line leaves out
    for (int i = 0; i < k.count; ++i) {
        const qp::POINT p = knots[static_cast<std::size_t>(i)];
        painter->FillRect({p.x - 1, p.y - 1, p.x + 2, p.y + 2}, kBlack);
    }
    // The first corner is repeated to close the frame. Line leaves out its end point, but the next
    // segment starts there, so no corner pixel is missing.
    const qp::POINT corners[] = {
        {0, 0}, {m_Width - 1, 0}, {m_Width - 1, m_Height - 1}, {0, m_Height - 1}, {0, 0}};
    for (std::size_t i = 0; i + 1 < std::size(corners); ++i)
        painter->Line(corners[i], corners[i + 1], pen);
}

void KurvatelCtrl::Paint(qp::ui::Painter& target, const qp::RECT& bounds) {
    std::lock_guard lock(m_Lock);
    EnsureCreated();
    DrawCurve();
    const qp::RECT dst{bounds.left, bounds.top, bounds.left + m_Width, bounds.top + m_Height};
    target.Blit(dst, m_Foreground, {0, 0, m_Width, m_Height}, qp::SRCCOPY, kWhite, kBlack);
}

void KurvatelCtrl::SetGridColor(qp::COLORREF color) {
    std::lock_guard lock(m_Lock);
    m_GridColor = color;
    // Before creation the background has not been sized here; EnsureCreated draws the grid later
    // with the stored colour.
    if (m_Created)
        DrawGrid();
    Redraw();
}

void KurvatelCtrl::SaveBackup() {
    for (int c = 0; c < kCurves; ++c) {
        m_Backup.knots[static_cast<std::size_t>(c)] = m_Spline.Curve(c);
        m_Backup.values[static_cast<std::size_t>(c)] = m_Values[static_cast<std::size_t>(c)];
        m_Backup.positions[static_cast<std::size_t>(c)] = m_Positions[static_cast<std::size_t>(c)];
    }
    SampleCurve();
}

// Brings back knots and samples together, so the curves that are not current need no refit. The
// selected curve, the edge flags and m_AllSame stay as they are.
void KurvatelCtrl::RestoreBackup() {
    for (int c = 0; c < kCurves; ++c) {
        m_Spline.Curve(c) = m_Backup.knots[static_cast<std::size_t>(c)];
        m_Values[static_cast<std::size_t>(c)] = m_Backup.values[static_cast<std::size_t>(c)];
        m_Positions[static_cast<std::size_t>(c)] = m_Backup.positions[static_cast<std::size_t>(c)];
    }
    SampleCurve();
    Redraw();
}

void KurvatelCtrl::CopyCurveToAll() {
    const int from = m_Spline.current;
    for (int c = 0; c < kCurves; ++c) {
        if (c == from)
            continue;
        m_Spline.Curve(c) = m_Spline.Curve(from);
        m_Values[static_cast<std::size_t>(c)] = m_Values[static_cast<std::size_t>(from)];
        m_Positions[static_cast<std::size_t>(c)] = m_Positions[static_cast<std::size_t>(from)];
    }
    SampleCurve();
    Redraw();
}

// Two passes, so that a direct hit on a later knot beats the column of an earlier one. With knots
// at x 100 and 106, a press right on the second also lies in the first one's column, 92 to 107,
// yet returns the second. m_KnotPoints must be up to date; MouseDown sees to that.
int KurvatelCtrl::HitTestKnot(qp::POINT at) const {
    const Knots& k = m_Spline.Current();
    const auto& points = m_KnotPoints[static_cast<std::size_t>(m_Spline.current)];
    for (int i = 0; i < k.count; ++i) {
        const qp::POINT p = points[static_cast<std::size_t>(i)];
        if (p.x - kKnotBox <= at.x && at.x < p.x + kKnotBox && p.y - kKnotBox <= at.y &&
            at.y < p.y + kKnotBox)
            return i;
    }
    for (int i = 0; i < k.count; ++i) {
        const qp::POINT p = points[static_cast<std::size_t>(i)];
        if (p.x - kColumnHalf <= at.x && at.x < p.x + kColumnHalf && 0 <= at.y && at.y < kColumnDepth)
            return i;
    }
    return -1;
}

int KurvatelCtrl::InsertKnotAtPoint(qp::POINT at) {
    return InsertKnot(std::clamp(PixelToLevelX(at.x), 0, kMaxLevel),
                      std::clamp(PixelToLevelY(at.y), 0, kMaxLevel));
}

// Keeps the knots sorted by x without duplicates, which the spline's divisions depend on, and
// returns the new index or an error code.
int KurvatelCtrl::InsertKnot(int x, int y) {
    Knots& k = m_Spline.Current();
    if (k.count >= kMaxKnots)
        return kKurvatelTooManyKnots;
    const int n = k.count;
    int pos = 0;
    if (x < k.x[0])
        pos = 0;
    else if (x > k.x[static_cast<std::size_t>(n - 1)])
        pos = n;
    else {
        int low = 0, high = n - 1;
        // Bisects to the neighbouring pair. For knots at 0, 100 and 255, x = 50 narrows to low 0
        // and high 1, so the new knot goes in at 1.
        while (high - low > 1) {
            const int mid = (low + high) / 2;
            (k.x[static_cast<std::size_t>(mid)] > x ? high : low) = mid;
        }
        if (x == k.x[static_cast<std::size_t>(low)] || x == k.x[static_cast<std::size_t>(high)])
            return kKurvatelKnotExists;
        pos = high;
    }
    for (int i = n; i > pos; --i) {
        k.x[static_cast<std::size_t>(i)] = k.x[static_cast<std::size_t>(i - 1)];
        k.y[static_cast<std::size_t>(i)] = k.y[static_cast<std::size_t>(i - 1)];
    }
    k.x[static_cast<std::size_t>(pos)] = x;
    k.y[static_cast<std::size_t>(pos)] = y;
    ++k.count;
    SampleCurve();
    Redraw();
    return pos;
}

// Later knots move down by one, so an index held by a caller then means the next knot.
void KurvatelCtrl::DeleteKnot(int index) {
    Knots& k = m_Spline.Current();
    for (int i = index; i + 1 < k.count; ++i) {
        k.x[static_cast<std::size_t>(i)] = k.x[static_cast<std::size_t>(i + 1)];
        k.y[static_cast<std::size_t>(i)] = k.y[static_cast<std::size_t>(i + 1)];
    }
    --k.count;
    SampleCurve();
    Redraw();
}

// Moves a knot vertically; the x of the point is ignored, so the order by x holds. Returns false
// when the knot was deleted and index no longer refers to it.
bool KurvatelCtrl::DragKnot(int index, qp::POINT at, bool ctrlHeld) {
    Knots& k = m_Spline.Current();
    const int newY = PixelToLevelY(at.y);
    const bool oldStart = m_StartAtBottom, oldEnd = m_EndAtTop;
    if (index == 0)
        m_StartAtBottom = !ctrlHeld;
    if (index == k.count - 1)
        m_EndAtTop = !ctrlHeld;
    const bool edgeChanged = oldStart != m_StartAtBottom || oldEnd != m_EndAtTop;
    if (newY < 0 || newY > kMaxLevel) {
        // Inner knots are deleted when pulled out; the first and last stay at their old level, so
        // at least two knots remain for the spline.
        if (index > 0 && index < k.count - 1) {
            DeleteKnot(index);
            return false;
        }
        if (edgeChanged)
            Redraw();
        return true;
    }
    if (newY == k.y[static_cast<std::size_t>(index)]) {
        // An unchanged level skips the refit, unless an edge flag flipped: that alters the
        // drawing, and SampleCurve reports it through m_Changed unless suppressed.
        if (edgeChanged) {
            SampleCurve();
            Redraw();
        }
        return true;
    }
    k.y[static_cast<std::size_t>(index)] = newY;
    SampleCurve();
    Redraw();
    return true;
}

void KurvatelCtrl::MouseDown(qp::POINT at) {
    std::lock_guard lock(m_Lock);
    EnsureCreated();
    if (!m_PointsValid)
        ComputeScreenPositions();
    // A press by the user ends the suppression set by kSuppressChangeFlag, so edits are reported
    // again.
    m_ChangeSuppressed = false;
    const int hit = HitTestKnot(at);
    if (hit < 0) {
        m_DragIndex = InsertKnotAtPoint(at);
        return;
    }
    m_DragIndex = hit;
    m_Dragging = true;
}

void KurvatelCtrl::MouseMove(qp::POINT at, bool ctrlHeld) {
    std::lock_guard lock(m_Lock);
    // A knot dragged out of the graph is gone: the drag ends with it, so the next knot (now at
    // its index) is never dragged or deleted in turn.
    if (m_Dragging && !DragKnot(m_DragIndex, at, ctrlHeld))
        m_Dragging = false;
}

void KurvatelCtrl::MouseUp() {
    std::lock_guard lock(m_Lock);
    if (!m_Dragging)
        return;
    // Raised even when the knot was released where it was picked up. With m_AllSame the other
    // curves follow at release, not during the drag.
    m_Changed = true;
    if (m_AllSame)
        CopyCurveToAll();
    m_Dragging = false;
}

// The knot of a percent is the one the knot query reports for it (within one level of the
// percent's level, the nearest), found by its index and moved; a mouse hit test would take the
// first knot whose 16-pixel column holds the point and move a neighbour instead. A new knot
// goes in at the percent's own level, so the knot query finds it again.
std::int16_t KurvatelCtrl::SetKnotAtPercent(int in, int out) {
    const float f = float(m_N) / kMaxLevel;
    const int i = in == 100 ? m_N - 1 : static_cast<int>(PercentLevel()[static_cast<std::size_t>(in)] * f);
    const int j = out == 100 ? m_N - 1 : static_cast<int>(PercentLevel()[static_cast<std::size_t>(out)] * f);
    qp::POINT point = m_Line[static_cast<std::size_t>(i)];
    Knots& k = m_Spline.Current();
    const int level = PercentLevel()[static_cast<std::size_t>(in)];
    auto distance = [&](int n) { return std::abs(k.x[static_cast<std::size_t>(n)] - level); };
    int index = -1;
    if (in == 100)
        index = k.count - 1;
    else
        for (int n = 0; n < k.count; ++n)
            if (distance(n) <= kSnapLevels && (index < 0 || distance(n) < distance(index)))
                index = n;
    // The new knot starts on the straight line's y; the drag below then gives it the wanted
    // output.
    if (index < 0)
        index = InsertKnot(level, std::clamp(PixelToLevelY(point.y), 0, kMaxLevel));
    if (index < 0)
        return static_cast<std::int16_t>(index);
    // The output level is taken through a pixel row and back, so it is rounded to what the graph's
    // height can show. The row lies inside the graph, so DragKnot does not delete the knot here.
    point.y = m_Line[static_cast<std::size_t>(j)].y;
    DragKnot(index, point, false);
    return 0;
}

// Returns -1 when no knot is near, or when the knot found is the one answered last. A knot at
// level 4 is within one level of both 1 percent (3) and 2 percent (5); asked in that order, the
// second query gets -1.
std::int16_t KurvatelCtrl::FindKnotOutputPercent(int p) {
    const auto& levels = PercentLevel();
    const int level = levels[static_cast<std::size_t>(p)];
    const Knots& k = m_Spline.Current();
    for (int i = 0; i < k.count; ++i) {
        if (std::abs(k.x[static_cast<std::size_t>(i)] - level) > kSnapLevels)
            continue;
        const int y = k.y[static_cast<std::size_t>(i)];
        int answer = 100;
        for (int q = 0; q < kPercents; ++q) {
            if (levels[static_cast<std::size_t>(q)] == y) {
                answer = q;
                break;
            }
            // A level between two percents takes the lower: y = 4 stops at q = 2 (level 5) and
            // answers 1.
            if (levels[static_cast<std::size_t>(q)] > y) {
                answer = q - 1;
                break;
            }
        }
        if (i == m_LastKnotAnswered)
            return -1;
        m_LastKnotAnswered = i;
        return static_cast<std::int16_t>(answer);
    }
    // With no knot near, 100 percent is answered as 100, but not twice in a row. The marker 100
    // cannot be mistaken for a knot, since indices end at 99.
    if (p == 100 && m_LastKnotAnswered != 100) {
        m_LastKnotAnswered = 100;
        return 100;
    }
    return -1;
}

std::int16_t KurvatelCtrl::Command(int row, int col) {
    std::lock_guard lock(m_Lock);
    EnsureCreated();
    const int c = m_Spline.current;
    // The sample as a fraction of 255, in raw float bits. The 16-bit return value cannot carry
    // them whole, so two commands fetch the halves: a sample of 255 is 1.0, bits 0x3F800000, high
    // word 0x3F80 and low word 0.
    auto sampleBits = [&](int level) {
        const float v =
            m_Values[static_cast<std::size_t>(c)][static_cast<std::size_t>(SampleIndex(level))] / kMaxLevel;
        return std::bit_cast<std::uint32_t>(v);
    };
    switch (row) {
    case kSelectCurve:
        if (col < 0 || col >= kCurves)
            return 0;
        m_Spline.current = col;
        SampleCurve();
        Redraw();
        return 0;
    case kSetInputPercent:
        // Kept for the following kSetOutputPercent, which sets the knot; the input must therefore
        // be sent first.
        if (IsPercent(col))
            m_PendingInput = col;
        return 0;
    case kSetOutputPercent:
        return IsPercent(col) ? SetKnotAtPercent(m_PendingInput, col) : std::int16_t{0};
    case kGetOutputAtPercent: {
        if (!IsPercent(col))
            return 0;
        const int index =
            col == 100 ? m_N - 1 : PercentLevel()[static_cast<std::size_t>(col)] * m_N / kMaxLevel;
        // Truncated, not rounded: a sample of 127 gives 49.8 and returns 49.
        return static_cast<std::int16_t>(
            m_Values[static_cast<std::size_t>(c)][static_cast<std::size_t>(index)] / kMaxLevel * 100);
    }
    case kRestoreBackup:
        RestoreBackup();
        return 0;
    case kSetAllSame:
        m_AllSame = col != 0;
        if (m_AllSame)
            CopyCurveToAll();
        return 0;
    case kNoOperation:
        return 0;
    case kPollMouseEdit:
        // Reading the flag clears it, so a change is reported once.
        if (!m_Changed)
            return 0;
        m_Changed = false;
        return 1;
    case kSaveBackup:
        SaveBackup();
        return 0;
    case kResetCurves:
        // SampleCurve works on the current curve, so each is selected in turn. The backup is left
        // alone, and curve 0 ends up selected.
        for (int curve = 0; curve < kCurves; ++curve) {
            m_Spline.current = curve;
            m_Spline.StraightLine(curve);
            SampleCurve();
            Redraw();
        }
        m_Spline.current = 0;
        return 0;
    case kSuppressChangeFlag:
        m_ChangeSuppressed = true;
        return 0;
    case kGetKnotOutputAtPercent:
        return IsPercent(col) ? FindKnotOutputPercent(col) : std::int16_t{0};
    case kGetKnotCount:
        return static_cast<std::int16_t>(m_Spline.Current().count);
    case kGetSampleLowWord:
        return col >= 0 && col <= kMaxLevel ? static_cast<std::int16_t>(sampleBits(col) & 0xFFFF)
                                            : std::int16_t{0};
    case kGetSampleHighWord:
        return col >= 0 && col <= kMaxLevel ? static_cast<std::int16_t>(sampleBits(col) >> 16)
                                            : std::int16_t{0};
    default:
        return 0;
    }
}

} // namespace kurvatel
