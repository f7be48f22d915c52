// The model line of a driver INF and the hardware IDs taken from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace setutils {

// The first line of the INF's models section for this Windows, whole ("key=value"), cut to the
// 259 characters the line buffer holds; nothing when the INF has no such line.
std::optional<std::string> ModelLine(const char* inf);

// The hardware ID of a kind (DeviceIdKind) from a model line; nothing for another kind or when
// the line gives none.
std::optional<std::string> DeviceIdFromLine(std::string_view line, int kind);

// The bare ID of the INF's model (kind 3), or nothing.
std::optional<std::string> BareId(const char* inf);

} // namespace setutils
