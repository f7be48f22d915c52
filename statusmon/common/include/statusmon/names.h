// The names the family builds: mailslot paths and registry keys. Port names arrive in records
// from other processes, so a name built from one is made only when the port part is a plain
// name (no path separator, no control character, not "." or ".."); otherwise there is no name
// and nothing is sent or written, so no name leaves its folder or key.
#pragma once

#include "statusmon/codes.h"

#include <optional>
#include <string>
#include <string_view>

namespace statusmon {

// "\\.\mailslot\HXSM9X\WW\550\smtoCOM" and the other channels that carry no port.
std::string MailslotPath(Channel channel);
// "\\.\mailslot\HXSM9X\WW\550\<port part>\COMtolm" (and smtolm, smtodrv): the port cut at its
// first ':'. None for a port part that is not a plain name, or a channel without a port part.
std::optional<std::string> PortMailslotPath(Channel channel, std::string_view port);

// The registry keys under HKEY_LOCAL_MACHINE.
std::string PrinterStatusKey();
std::string PortEntryKey();
// The port's key name: the port without a trailing ':' (an alias is used as it is).
std::optional<std::string> PortKeyName(std::string_view portOrAlias);
// PrinterStatus\<port key>, and PrinterStatus\<port key>\<model name>.
std::optional<std::string> PortKeyPath(std::string_view portKey);
std::optional<std::string> PrinterKeyPath(std::string_view portKey, std::string_view modelName);

// Port aliases under PortEntry: "HXP0001", ...
inline constexpr std::size_t kLongestAlias = 10;
std::string AliasName(unsigned number);
// The number of an alias name no longer than `longest`: "HXP" then figures only.
std::optional<unsigned> AliasNumber(std::string_view name, std::size_t longest = kLongestAlias);

// A name is plain: 1 to 259 characters, none of them a separator or a control character, and
// not "." or "..".
bool IsPlainName(std::string_view name);

} // namespace statusmon
