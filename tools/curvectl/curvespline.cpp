/*
 * Builds and evaluates the cubic through the current curve's knots. SecondDerivatives fills the y2
 * table that Evaluate reads, so a knot change or a switch of curve needs a new table and a first
 * Evaluate with restart set, because the cached bracket holds knot indices of the earlier state.
 */
#include "curvespline.h"

namespace kurvatel {

void CurveSpline::SetKnots() {
    for (int c = 0; c < kCurves; ++c)
        StraightLine(c);
}

void CurveSpline::StraightLine(int c) {
    Knots& k = Curve(c);
    k = {};
    k.x[1] = k.y[1] = kMaxLevel;
    k.count = 2;
    m_BracketValid = false;
}

bool CurveSpline::SecondDerivatives(std::array<double, kMaxKnots>& y2) const {
    const Knots& k = Current();
    const int n = k.count;
    if (n > kMaxKnots || n < 2)
        return false;
    std::array<double, kMaxKnots> u{};
    y2[0] = u[0] = 0;
    // Forward sweep of the tridiagonal system: y2 holds the elimination factors for now and u the
    // right-hand sides. Knot x must be strictly increasing, or a divisor becomes zero.
    for (int i = 1; i <= n - 2; ++i) {
        const double sig = double(k.x[i] - k.x[i - 1]) / double(k.x[i + 1] - k.x[i - 1]);
        const double p = sig * y2[i - 1] + 2;
        y2[i] = (sig - 1) / p;
        u[i] = double(k.y[i + 1] - k.y[i]) / double(k.x[i + 1] - k.x[i]) -
               double(k.y[i] - k.y[i - 1]) / double(k.x[i] - k.x[i - 1]);
        u[i] = (6 * u[i] / double(k.x[i + 1] - k.x[i - 1]) - sig * u[i - 1]) / p;
    }
    y2[n - 1] = 0;
    for (int i = n - 2; i >= 0; --i)
        y2[i] = y2[i] * y2[i + 1] + u[i];
    return true;
}

bool CurveSpline::Evaluate(bool restart, const std::array<double, kMaxKnots>& y2, double x, double& out) {
    const Knots& k = Current();
    if (restart)
        m_BracketValid = false;
    // An x outside the knots ends in the first or last interval, whose cubic is extended.
    if (!(m_BracketValid && k.x[m_Low] <= x && x <= k.x[m_High])) {
        m_Low = 0;
        m_High = k.count - 1;
        while (m_High - m_Low > 1) {
            const int mid = (m_High + m_Low) / 2;
            (k.x[mid] > x ? m_High : m_Low) = mid;
        }
        m_BracketValid = true;
    }
    const double h = k.x[m_High] - k.x[m_Low];
    if (h == 0)
        return false;
    const double a = (k.x[m_High] - x) / h, b = (x - k.x[m_Low]) / h;
    out = a * k.y[m_Low] + b * k.y[m_High] +
          ((a * a * a - a) * y2[m_Low] + (b * b * b - b) * y2[m_High]) * h * h / 6;
    return true;
}

} // namespace kurvatel
