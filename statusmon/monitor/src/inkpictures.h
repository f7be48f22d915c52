// The ink pictures of the status and guide pages: per model one builder turns the printer's ink
// state into a list of the program's own bitmaps, each list run naming the control it is drawn
// into, left to right. Building is pure; drawing copies each bitmap over the control with its
// own transparent colour masked out.
#pragma once

#include "qp/gdi.h"

#include <cstdint>
#include <span>
#include <vector>

namespace statora {

enum class InkBuilder : uint8_t {
    None,
    SixInkFirstOrder,
    SixInkSecondOrder,
    FourInk,
    FourInkWithDetail,
    TwoCartridge,
    TwoCartridgePresence,
};

// One bitmap of the list; a nonzero control starts the run of that control.
struct InkEntry {
    uint16_t bitmap = 0, control = 0;
    bool operator==(const InkEntry&) const = default;
};
inline constexpr std::size_t kMaxInkEntries = 106;

// What the builders read of a monitored printer.
struct InkInputs {
    int32_t state = 0;         // ink-type word 0
    int32_t warnings = -32768; // -32768: undetermined
    int32_t inkValid = 0;
    uint32_t inkOut = 0;
    std::span<const int32_t> lowInk;
    uint32_t inkLowDetail = 0;
    int32_t menu1220 = -1;
    uint16_t cartridge = 0;
};

std::vector<InkEntry> BuildInkPictures(InkBuilder builder, const InkInputs& in);

// The colour that stands for "no picture" in the program's bitmap `id`.
qp::COLORREF InkTransparentColour(unsigned id);

// Copies the bw x bh bitmap selected into `source` to (x, y) of `dc`; pixels of the transparent
// colour keep what `dc` shows (exclusive-or, mask, exclusive-or).
void BlitTransparent(qp::HDC dc, int x, int y, qp::HDC source, int bw, int bh, qp::COLORREF transparent);

// Draws the run of `control` from `entries`, loading each bitmap from `module`; false when the
// list has no run for the control.
bool DrawInkRun(qp::HDC dc, std::span<const InkEntry> entries, int control, qp::HMODULE module);

} // namespace statora
