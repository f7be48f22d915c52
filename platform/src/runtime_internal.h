// Helpers shared by the runtime, files, profile and machine sources of Qplat.so (not exported).
#pragma once

#include "qp/types.h"

#include <filesystem>
#include <functional>
#include <locale.h>
#include <string>
#include <string_view>

namespace qp {

// One "C" locale object for the *_l conversions.
locale_t CLocale();

// Runs `hook` whenever the machine root changes; declare one per cache as a namespace-scope
// object: `const ResetOnSwitch resetX([] { ... });`.
struct ResetOnSwitch {
    explicit ResetOnSwitch(std::function<void()> hook);
};

// True on a thread that is inside MachineSetting (machine.ini itself is parsed with the
// default code page, which breaks the cycle GetACP -> machine.ini -> GetACP).
bool ReadingMachineSettings();

// The Windows attributes of a host file (INVALID_FILE_ATTRIBUTES when it does not exist).
DWORD HostFileAttributes(const std::filesystem::path& host);

} // namespace qp
