// The built Setwright.so of the tests, its exports looked up by name as the setup program looks
// them up.
#pragma once

#include "qp/test/machine.h"

#include <gtest/gtest.h>

namespace setwright::test {

struct BuiltSetwright {
    qp::test::BuiltLibrary library{"Setwright.so"};
    template <class F> F* Get(const char* name) const {
        F* f = library.Get<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
};

} // namespace setwright::test
