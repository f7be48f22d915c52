// Guards for the process-wide hooks a test sets: each one undoes its hook when it goes, so a
// failing assertion (which leaves the test body early) never carries the hook into the next
// test. The machine root, the fake clock and message-box scripts are undone by qp::test::Machine.
#pragma once

#include "qp/msgbox.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qp::test {

// An environment variable of this process set (or, without a value, removed) for the life of
// the guard; the value before is restored, or the variable removed again.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string_view> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_Name;
    std::optional<std::string> m_Before;
};

// qp::FailNthAllocation(n) until the guard goes.
class ScopedAllocationFailure {
public:
    explicit ScopedAllocationFailure(std::size_t n);
    ~ScopedAllocationFailure();
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

// A message-box presenter until the guard goes.
class ScopedMessageBoxPresenter {
public:
    explicit ScopedMessageBoxPresenter(MessageBoxPresenter presenter);
    ~ScopedMessageBoxPresenter();
    ScopedMessageBoxPresenter(const ScopedMessageBoxPresenter&) = delete;
    ScopedMessageBoxPresenter& operator=(const ScopedMessageBoxPresenter&) = delete;
};

} // namespace qp::test
