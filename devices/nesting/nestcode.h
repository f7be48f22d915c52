// The nesting layout and the page-device text that asks the interpreter for it. The medium is
// divided into equal cells; pages go upright, or a quarter turn clockwise when that places
// strictly more of them. The matrices run row by row from the top of the medium, left to right.
#pragma once

#include "nestparams.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quintrel::nesting {

using Matrix = std::array<double, 6>; // PostScript [a b c d tx ty]

struct NestLayout {
    bool turned = false;
    int columns = 0;
    int rows = 0;
    std::vector<Matrix> matrices;
};

// The layout of complete parameters; none when not one page fits the medium. At most `maxCells`
// matrices are made (the first ones, in order).
std::optional<NestLayout> LayoutNestMatrices(const NestingParams& params, std::size_t maxCells);

// The page-device text for the layout, at most `capacity` - 1 characters: when the matrices do
// not all fit, the text carries the leading ones that do, and the other cells stay empty.
std::string NestingText(const NestingParams& params, const NestLayout& layout, std::size_t capacity);

// The most matrices a text of `capacity` characters can carry.
std::size_t MaxCellsFor(std::size_t capacity);

} // namespace quintrel::nesting
