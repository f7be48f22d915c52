// The nesting layout and its page-device text (see nestcode.h). Every number is written in the
// C locale from the validated parameters.
#include "nestcode.h"

#include "qp/runtime.h"

#include <algorithm>
#include <cmath>

namespace quintrel::nesting {

namespace {

constexpr std::string_view kTextEnd = "\t\t]\r\n\t>>\r\n>> setpagedevice\r\n";
// The shortest matrix line: "\t\t\t[0 -s s 0 x y]\r\n" with six decimals for each number.
constexpr std::size_t kShortestMatrixLine = 44;

std::string TextHead(const NestingParams& p) {
    return qp::fmt("<</Signature true\r\n\t/SignatureDetails <<\r\n\t\t/Type 99\r\n\t\t/MediaSize [%f %f]\r\n"
                   "\t\t/Matrices [\r\n",
                   p.mediaWidth, p.mediaHeight);
}

std::string MatrixLine(bool turned, const Matrix& m) {
    return turned ? qp::fmt("\t\t\t[0 -%f %f 0 %f %f]\r\n", m[2], m[2], m[4], m[5])
                  : qp::fmt("\t\t\t[%f 0 0 %f %f %f]\r\n", m[0], m[0], m[4], m[5]);
}

} // namespace

std::size_t MaxCellsFor(std::size_t capacity) {
    return capacity / kShortestMatrixLine;
}

std::optional<NestLayout> LayoutNestMatrices(const NestingParams& p, std::size_t maxCells) {
    const double W = p.mediaWidth, H = p.mediaHeight, w = p.pageWidth, h = p.pageHeight, s = p.scale;
    const double a = std::trunc(W / (w * s)), b = std::trunc(H / (h * s));
    const double c = std::trunc(W / (h * s)), d = std::trunc(H / (w * s));
    NestLayout layout;
    layout.turned = c * d > a * b;
    const double columns = layout.turned ? c : a, rows = layout.turned ? d : b;
    if (columns < 1 || rows < 1 || maxCells == 0)
        return std::nullopt;
    // Counts beyond the cells made cannot be used: the cells grow instead, pages never overlap.
    const double most = static_cast<double>(maxCells);
    layout.columns = static_cast<int>(std::min(columns, most));
    layout.rows = static_cast<int>(std::min(rows, most));
    const double cellWidth = W / layout.columns, cellHeight = H / layout.rows;
    for (int row = 0; row < layout.rows; ++row) {
        // An upright page sits at its cell's lower left corner, a turned one at its upper left.
        const double y = cellHeight * (layout.rows - row - (layout.turned ? 0 : 1));
        for (int column = 0; column < layout.columns; ++column) {
            if (layout.matrices.size() == maxCells)
                return layout;
            const double x = cellWidth * column;
            layout.matrices.push_back(layout.turned ? Matrix{0, -s, s, 0, x, y} : Matrix{s, 0, 0, s, x, y});
        }
    }
    return layout;
}

std::string NestingText(const NestingParams& p, const NestLayout& layout, std::size_t capacity) {
    std::string text = TextHead(p);
    for (const Matrix& m : layout.matrices) {
        std::string line = MatrixLine(layout.turned, m);
        if (text.size() + line.size() + kTextEnd.size() >= capacity)
            break;
        text += line;
    }
    text += kTextEnd;
    return text;
}

} // namespace quintrel::nesting
