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

// ASCII-only case-insensitive equality (section and key names, drive letters, prefixes).
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);
// Equality after the code page's case folding (ANSI texts).
bool EqualsNoCaseAnsi(std::string_view a, std::string_view b);

// True on a thread that is inside MachineSetting (machine.ini itself is parsed with the
// default code page, which breaks the cycle GetACP -> machine.ini -> GetACP).
bool ReadingMachineSettings();

// The Windows attributes of a host file (INVALID_FILE_ATTRIBUTES when it does not exist).
DWORD HostFileAttributes(const std::filesystem::path& host);

} // namespace qp
