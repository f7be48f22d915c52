// Guards of the UI tests' hooks and globals: what a test sets is undone when the guard goes,
// so a failed assertion never leaks into the next test. Shared by the headless UI tests and
// the Qt offscreen test.
#pragma once

#include "qp/msgbox.h"
#include "qp/test/guards.h"
#include "qp/ui_test.h"

#include <utility>

namespace qp::ui::test {

// Points a recorder global at a test's own object for the life of the guard.
template <class T> using Hook = qp::test::ScopedValue<T*>;

// The driver's scripts, records and windows, and the message boxes, forgotten before and after
// a test. A fixture declares it after the recorders its window procedures write, so the
// windows go while those are still there.
struct DriverReset {
    DriverReset() {
        Reset();
        qp::test::ClearMessageBoxes();
    }
    ~DriverReset() { Reset(); }
    DriverReset(const DriverReset&) = delete;
    DriverReset& operator=(const DriverReset&) = delete;
};

} // namespace qp::ui::test
