// The spot colour and Nesting Setup dialogs as the pages see them (see sheetservices.h). The
// dialogs themselves are built with the spot-colour library and the nesting library; until they
// are linked here, both calls show nothing and change nothing.
#include "sheetservices.h"

namespace quintrel::device::setup {

namespace {
constexpr float kMinPercent = 15.0f;
constexpr float kMaxPercent = 100.0f;
} // namespace

bool NestingValuesUsable(const NestingValues& values) {
    return *values.mediaWidth >= 1.0f && *values.mediaHeight >= 1.0f && *values.percent >= kMinPercent &&
           *values.percent <= kMaxPercent;
}

void RunSpotColorConfig(int) {}

void RunNestingSetup(NestingValues&) {}

} // namespace quintrel::device::setup
