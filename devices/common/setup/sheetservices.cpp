// The spot colour and Nesting Setup dialogs as the pages see them (see sheetservices.h).
#include "sheetservices.h"

#include "devstrings.h"
#include "nestingsetup.h"
#include "spotdialogs.h"

namespace quintrel::device::setup {

namespace {
// Checks nesting values against their limits and passes the pages' dialog requests on, the spot
// colour one unchanged, the nesting one with its values read through their pointers and its error
// text fetched by string number.
constexpr float kMinPercent = 15.0f;
constexpr float kMaxPercent = 100.0f;
} // namespace

// Both percent limits are included: 15 and 100 pass, 14.9 does not. The three pointers must be
// set.
bool NestingValuesUsable(const NestingValues& values) {
    return *values.mediaWidth >= 1.0f && *values.mediaHeight >= 1.0f && *values.percent >= kMinPercent &&
           *values.percent <= kMaxPercent;
}

void RunSpotColorConfig(SpotColorLibrary& library, int listMode, FullSpotListing full) {
    ShowSpotColorConfig(library, listMode, full);
}

void RunNestingSetup(NestingValues& values, const NestingDialog& dialog, qp::mfc::CWnd* parent) {
    CNestingSetup setup(dialog.templateId, parent, *values.mediaWidth, *values.mediaHeight, *values.percent,
                        SelectedDeviceText(dialog.invalidValueString));
    setup.DoModal();
}

} // namespace quintrel::device::setup
