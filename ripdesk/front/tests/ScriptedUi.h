// The headless UI driver for one test: strict from the start (unscripted UI fails the test),
// and its scripts, records and windows dropped when the guard goes, also after a failed
// assertion, so nothing leaks into the next test.
#pragma once

#include "qp/ui_test.h"

#include <gtest/gtest.h>

namespace ripdesk {

class ScriptedUi {
public:
    ScriptedUi() {
        qp::ui::test::Reset();
        qp::ui::test::SetStrict(true);
    }
    ~ScriptedUi() {
        EXPECT_TRUE(qp::ui::test::Failures().empty());
        qp::ui::test::Reset();
    }
    ScriptedUi(const ScriptedUi&) = delete;
    ScriptedUi& operator=(const ScriptedUi&) = delete;
};

} // namespace ripdesk
