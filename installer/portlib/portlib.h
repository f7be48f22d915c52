// The port-library contract shared by Usbtap and Paratap: the seven exports' signatures, the
// device-ID key rule, and the Windows 9x enumerator walks both libraries make. Texts that come
// from a printer or from the registry are checked before they become part of a key path.
#pragma once

#include "qp/types.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#define PORTLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace portlib {

// The library handle crosses the installer's 32-bit interface: a slot number, -1 for none.
using Handle = std::int32_t;
inline constexpr Handle kNoHandle = -1;

inline constexpr std::size_t kDeviceIdBytes = 260;
inline constexpr std::size_t kHardwareKeyBytes = 260;
inline constexpr std::size_t kHardwareIdBytes = 1024;
// The device record's device node number.
inline constexpr std::size_t kDeviceNodeOffset = 12;

// Manufacturer (MFG or MANUFACTURER) followed by the model (MDL or MODEL) with blanks turned
// into "_"; empty when either is missing or the key would not be one plain key name.
std::string MfgModelKey(std::string_view deviceId);
// The text of a device-ID reply: without the IEEE 1284 two-byte length when it leads, up to the
// first NUL.
std::string_view DeviceIdText(std::string_view reply);
// The contract's copy rule: 1 with *needed = the key's length for a non-empty key, copied only
// when it is shorter than the buffer; 0 for an empty key.
int DeliverKey(const std::string& key, char* buffer, qp::DWORD size, qp::DWORD* needed);
// A text that becomes one key name: not empty, not "." or "..", no "\" and no control character.
bool PlainKeyName(std::string_view name);
// "LPTENUM\<plain name>": the name, else empty.
std::string LptEnumName(std::string_view hardwareId);

// Opened or created with full access under HKEY_LOCAL_MACHINE; null on failure.
qp::HKEY CreateKey(const std::string& path);
qp::HKEY OpenKey(qp::HKEY root, const std::string& path);
std::string ReadText(qp::HKEY root, const std::string& path, const char* name, std::size_t limit);
void SetText(qp::HKEY key, const char* name, std::string_view value);
void SetBinary(qp::HKEY key, const char* name, std::span<const std::uint8_t> bytes);
// Deletes `child` of the parent path (the 9x semantics: with its subtree). False when the
// parent does not open.
bool DeleteChild(const std::string& parent, const std::string& child);
// Deletes every instance key under "Enum\<id>" whose "Class" is "Unknown"; with wholeKey the
// whole "Enum\<id>" key goes when one such instance exists.
void DeleteUnknownInstances(const std::string& id, bool wholeKey);

// PortLibIsPnP for a parent device kind ("USB\" or "INFRARED\"); `descriptionDirect` reads the
// description straight into the output.
int IsPnP(const void* deviceRecord, char* hardwareId, char* description, qp::DWORD descriptionSize,
          char* portName, qp::DWORD portNameSize, std::string_view parentKind, bool descriptionDirect);

} // namespace portlib
