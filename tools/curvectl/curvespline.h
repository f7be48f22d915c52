// Four natural cubic splines through integer knots in one level domain: the knot store, the
// second derivatives and the evaluation with its cached bracket. One object serves all four
// curves; `current` picks the one every operation works on.
#pragma once

#include <array>
#include <cstdint>

namespace kurvatel {

inline constexpr int kCurves = 4;
inline constexpr int kMaxKnots = 100;
inline constexpr int kMaxLevel = 255;

struct Knots {
    std::array<int, kMaxKnots> x{};
    std::array<int, kMaxKnots> y{};
    int count = 0;
    friend bool operator==(const Knots&, const Knots&) = default;
};

class CurveSpline {
public:
    // Every curve a straight line: (0, 0) and (max, max).
    void SetKnots();
    // One curve back to the straight line.
    void StraightLine(int c);

    Knots& Curve(int c) { return m_Curves[static_cast<std::size_t>(c)]; }
    const Knots& Curve(int c) const { return m_Curves[static_cast<std::size_t>(c)]; }
    Knots& Current() { return Curve(current); }
    const Knots& Current() const { return Curve(current); }

    // Second derivatives of the current curve; false with more than kMaxKnots knots or fewer
    // than two (nothing to interpolate).
    bool SecondDerivatives(std::array<double, kMaxKnots>& y2) const;
    // The current curve at x; `restart` drops the cached bracket. False when the bracketing
    // knots share their x.
    bool Evaluate(bool restart, const std::array<double, kMaxKnots>& y2, double x, double& out);

    int current = 0;

private:
    std::array<Knots, kCurves> m_Curves{};
    int m_Low = 0, m_High = 0;
    bool m_BracketValid = false;
};

} // namespace kurvatel
