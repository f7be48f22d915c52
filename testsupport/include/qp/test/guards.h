// Guards for the process-wide hooks a test sets: each one undoes its hook when it goes, so a
// failing assertion (which leaves the test body early) never carries the hook into the next
// test. A qp::test::Machine undoes the fake clock and the message-box scripts itself.
#pragma once

#include "qp/machine.h"
#include "qp/msgbox.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// A process-wide value (a module's timing, a recorder pointer) given another value for the life
// of the guard; the value before comes back after.
template <typename T> class ScopedValue {
public:
    ScopedValue(T& value, T scoped) : m_Value(value), m_Previous(std::exchange(value, std::move(scoped))) {}
    ~ScopedValue() { m_Value = std::move(m_Previous); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    T& m_Value;
    T m_Previous;
};

// qp::FailNthAllocation(n) until the guard goes.
class ScopedAllocationFailure {
public:
    explicit ScopedAllocationFailure(std::size_t n);
    ~ScopedAllocationFailure();
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

// A fault point of the current machine (qp::fault::Set) until the guard goes; the point is
// cleared after, so a failed assertion never leaves the fault for the next test.
class ScopedFault {
public:
    ScopedFault(std::string point, DWORD error, unsigned times = 0, unsigned skip = 0);
    ~ScopedFault();
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;

private:
    std::string m_Point;
};

// Another machine root (qp::SwitchMachineRoot) until the guard goes, for tests that need a root
// qp::test::Machine does not make (unseeded, or at a place of their own); the previous root
// comes back after.
class ScopedMachineRoot {
public:
    explicit ScopedMachineRoot(const std::filesystem::path& root);
    ~ScopedMachineRoot();
    ScopedMachineRoot(const ScopedMachineRoot&) = delete;
    ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;

private:
    std::filesystem::path m_Previous;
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
