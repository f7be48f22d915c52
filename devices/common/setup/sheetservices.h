// The two dialogs that the set-up pages open but that belong to other parts of the device code:
// the spot colour dialog (listing mode as the page gives it) and the Nesting Setup dialog on the
// nesting fields of the working copy. Each is one function, so the page code does not change
// when they are wired to their owners.
#pragma once

#include "spotdialogs.h"

#include "qp/ui_mfc.h"

#include <cstdint>

namespace quintrel::device::setup {

struct NestingValues {
    int32_t* nestingOverride;
    float* mediaWidth;  // points
    float* mediaHeight; // points
    float* percent;
};

// The device's Nesting Setup template and its "Invalid Value" string.
struct NestingDialog {
    unsigned templateId;
    unsigned invalidValueString;
};

// Usable values: width and height at least 1, percent from 15 to 100.
bool NestingValuesUsable(const NestingValues& values);

// Shows the Spot Color Configuration dialog modally on the device's spot library.
void RunSpotColorConfig(SpotColorLibrary& library, int listMode,
                        FullSpotListing full = FullSpotListing::EveryType);
// Shows the Nesting Setup dialog modally on the values, owned by the page that opened it.
void RunNestingSetup(NestingValues& values, const NestingDialog& dialog, qp::mfc::CWnd* parent);

} // namespace quintrel::device::setup
