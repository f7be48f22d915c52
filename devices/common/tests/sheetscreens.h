// For the device sheets' screenshot tests: the Qt back end offscreen, chosen before any test
// runs, and the check that each control's widget sits where the model (the template) puts it.
#pragma once

#include "qp/ui.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace devicetest {

// The back end is chosen at the first visible window: a test program makes one of these at
// namespace scope.
struct UseQtOffscreen {
    UseQtOffscreen() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QUINTREL_UI", "qt", 1);
    }
};

inline void ExpectPeersWhereTheModelIs(qp::ui::test::Dialog& page, const std::vector<int>& ids) {
    for (int id : ids) {
        qp::RECT peer{}, model = page.Rect(id);
        ASSERT_TRUE(qp::ui::test::PeerRect(page.Ctl(id), &peer)) << id;
        EXPECT_EQ(peer.left, model.left) << id;
        EXPECT_EQ(peer.top, model.top) << id;
        EXPECT_EQ(peer.right, model.right) << id;
        EXPECT_EQ(peer.bottom, model.bottom) << id;
    }
}

} // namespace devicetest
