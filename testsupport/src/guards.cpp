// Bodies of the test hook guards (see qp/test/guards.h).
#include "qp/test/guards.h"

#include "qp/machine.h"
#include "qp/runtime.h"

#include <cstdlib>
#include <utility>

namespace qp::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string_view> value) : m_Name(std::move(name)) {
    // The old value is copied before setenv can invalidate the pointer from getenv. An unset
    // variable leaves m_Before empty, which differs from one set to an empty string.
    if (const char* before = std::getenv(m_Name.c_str()))
        m_Before = before;
    if (value)
        ::setenv(m_Name.c_str(), std::string(*value).c_str(), 1);
    else
        ::unsetenv(m_Name.c_str());
}

ScopedEnv::~ScopedEnv() {
    // A variable that did not exist before is removed again, not left behind empty.
    if (m_Before)
        ::setenv(m_Name.c_str(), m_Before->c_str(), 1);
    else
        ::unsetenv(m_Name.c_str());
}

ScopedAllocationFailure::ScopedAllocationFailure(std::size_t n) {
    FailNthAllocation(n);
}
ScopedAllocationFailure::~ScopedAllocationFailure() {
    FailNthAllocation(0);
}

ScopedFault::ScopedFault(std::string point, DWORD error, unsigned times, unsigned skip)
    : m_Point(std::move(point)) {
    // The argument was moved into m_Point, so the member is the copy to use here and again when
    // the fault is cleared.
    fault::Set(m_Point, error, times, skip);
}
ScopedFault::~ScopedFault() {
    fault::Clear(m_Point);
}

// The current root is recorded in the initialiser, before the body switches away from it.
ScopedMachineRoot::ScopedMachineRoot(const std::filesystem::path& root) : m_Previous(MachineRoot()) {
    SwitchMachineRoot(root);
}
ScopedMachineRoot::~ScopedMachineRoot() {
    SwitchMachineRoot(m_Previous);
}

ScopedMessageBoxPresenter::ScopedMessageBoxPresenter(MessageBoxPresenter presenter) {
    SetMessageBoxPresenter(std::move(presenter));
}
ScopedMessageBoxPresenter::~ScopedMessageBoxPresenter() {
    ClearMessageBoxPresenter();
}

} // namespace qp::test
