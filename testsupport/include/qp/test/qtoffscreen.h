// Chooses the Qt back end, offscreen, for a test program. The back end is chosen at the first
// visible window, so a test file declares one of these at namespace scope, before any test runs.
#pragma once

#include <cstdlib>

namespace qp::test {

struct UseQtOffscreen {
    UseQtOffscreen() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QUINTREL_UI", "qt", 1);
    }
};

} // namespace qp::test
