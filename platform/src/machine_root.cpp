// Machine root and the reset hooks of the layers' caches.
#include "qp/machine.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace qp {
namespace {

// Keeps the process's machine root and the hooks that empty the layers' caches, in one record
// guarded by one mutex. The root is worked out from the environment on first use and then kept;
// switching it replaces the value and then runs the hooks.
struct RootState {
    std::mutex lock;
    std::filesystem::path root;
    bool known = false;
    std::vector<std::function<void()>> hooks;
};

RootState& State() {
    static RootState state;
    return state;
}

std::filesystem::path DefaultRoot() {
    // Absolute, so that back-mapped paths and children started elsewhere agree on it.
    std::error_code ec;
    // An empty variable counts as unset, here and for the two below.
    if (const char* env = std::getenv("QUINTREL_ROOT"); env && *env)
        return std::filesystem::absolute(env, ec);
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "quintrel";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local/state/quintrel";
}

} // namespace

const std::filesystem::path& MachineRoot() {
    RootState& s = State();
    std::lock_guard guard(s.lock);
    if (!s.known) {
        s.root = DefaultRoot();
        s.known = true;
    }
    return s.root;
}

void SwitchMachineRoot(const std::filesystem::path& root) {
    {
        // The variable is updated too, so that child processes started later inherit the new root.
        RootState& s = State();
        std::lock_guard guard(s.lock);
        std::error_code ec;
        s.root = std::filesystem::absolute(root, ec);
        s.known = true;
        ::setenv("QUINTREL_ROOT", s.root.c_str(), 1);
    }
    // Called after the guard's scope has ended, because ResetMachineCaches takes the same mutex,
    // which is not recursive.
    ResetMachineCaches();
}

void RegisterResetHook(std::function<void()> hook) {
    RootState& s = State();
    std::lock_guard guard(s.lock);
    s.hooks.push_back(std::move(hook));
}

void ResetMachineCaches() {
    std::vector<std::function<void()>> hooks;
    {
        RootState& s = State();
        std::lock_guard guard(s.lock);
        // The hooks run from a copy without the lock, so a hook may itself call MachineRoot or
        // register another hook without deadlock.
        hooks = s.hooks;
    }
    for (auto& hook : hooks)
        hook();
}

} // namespace qp
