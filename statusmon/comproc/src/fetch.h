// One status fetch on a port: admission, open, the device-ID checks, the request frame, the
// listening for the reply, and the resolution of what happened into a port status code.
#pragma once

#include "context.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace linkora {

enum class FetchMode { Poll = 0, Closing = 1, ListQuery = 3 };

inline constexpr std::size_t kReplyBuffer = 1025;

// 0 when the port may be fetched, else the code that says why not. `keyMissingSince` is the
// context's tick of a missing printer key, or none for a caller without one.
int16_t CheckPortAllowed(uint32_t flags, std::string_view port, std::string_view printer,
                         std::optional<qp::DWORD>* keyMissingSince, int kind);

// Reads and parses the device ID into the context; true when it names a model.
bool MatchDeviceId(qp::HANDLE handle, PortStatusContext& context);

// One fetch; the reply (with its two length bytes in front) lands in `reply`.
int16_t FetchPortStatus(PortStatusContext& context, std::span<uint8_t, kReplyBuffer> reply,
                        std::size_t& length, FetchMode mode, std::string_view port, std::string_view printer);

// The device ID of a port for a list query: 0 with the text, 258 or 259. Kinds 1, 3 and 5.
int16_t QueryDeviceId(PortStatusContext& context, std::string& deviceId, std::string_view port,
                      std::string_view printer);
// Raw printer bytes to the port (kinds 1, 3 and 5), only after the printer gave a device ID.
bool WriteRawToPort(PortStatusContext& context, std::span<const uint8_t> bytes, std::string_view port,
                    std::string_view printer);

} // namespace linkora
