// Mailslot paths, registry keys and port aliases.
#include "statusmon/names.h"

#include "statusmon/records.h"

#include <algorithm>
#include <cstdio>

namespace statusmon {

namespace {

// Builds mailslot paths, registry key paths and port aliases, and reads alias numbers back.
// Mailslot and registry paths both contain kVersionWord, so programs must agree on it to meet.
// Port and model names pass IsPlainName before they become part of a path, so a name cannot add or
// climb a level. The key paths build on one another: PrinterKeyPath extends PortKeyPath, which
// extends PrinterStatusKey.
constexpr std::string_view kMailslotRoot = "\\\\.\\mailslot\\HXSM9X\\WW\\";
constexpr std::string_view kMonitorKey = "SOFTWARE\\Mervan\\QVPDRV\\Monitors\\HX Language Monitor ";
constexpr std::string_view kAliasPrefix = "HXP";
constexpr int kAliasFigures = 4;

struct ChannelWord {
    Channel channel;
    std::string_view word;
    bool perPort;
};
// Every Channel needs a row, because WordOf dereferences its search result without a test for the
// end.
constexpr ChannelWord kChannelWords[] = {
    {Channel::SmToCom, "smtoCOM", false},   {Channel::ComToSm, "COMtosm", false},
    {Channel::LstToCom, "LSTtoCOM", false}, {Channel::ComToLst, "COMtoLST", false},
    {Channel::LmToCom, "lmtoCOM", false},   {Channel::ComToLm, "COMtolm", true},
    {Channel::SmToLm, "smtolm", true},      {Channel::SmToDrv, "smtodrv", true},
    {Channel::LmToSm, "lmtosm", false}};

const ChannelWord& WordOf(Channel channel) {
    return *std::find_if(std::begin(kChannelWords), std::end(kChannelWords),
                         [channel](const ChannelWord& w) { return w.channel == channel; });
}

std::string Root() {
    std::string path(kMailslotRoot);
    path += kVersionWord;
    path += '\\';
    return path;
}

} // namespace

bool IsPlainName(std::string_view name) {
    if (name.empty() || name.size() > kMaxName || name == "." || name == "..")
        return false;
    // The cast keeps bytes from 0x80 up out of the control range; as signed chars they would be
    // negative and fail the test. A colon is allowed.
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20; });
}

std::string MailslotPath(Channel channel) {
    return Root() + std::string(WordOf(channel).word);
}

// The port is cut at its first colon, so "LPT1:" gives the part "LPT1". A channel that is not per
// port, or an empty part as from ":", gives none.
std::optional<std::string> PortMailslotPath(Channel channel, std::string_view port) {
    const ChannelWord& w = WordOf(channel);
    const std::string_view part = port.substr(0, port.find(':'));
    if (!w.perPort || !IsPlainName(part))
        return std::nullopt;
    return Root() + std::string(part) + '\\' + std::string(w.word);
}

std::string PrinterStatusKey() {
    return std::string(kMonitorKey) + std::string(kVersionWord) + "\\PrinterStatus";
}

std::string PortEntryKey() {
    return std::string(kMonitorKey) + std::string(kVersionWord) + "\\PortEntry";
}

// Takes off one closing colon only, unlike PortMailslotPath: "LPT1:" becomes "LPT1", while a colon
// further inside stays.
std::optional<std::string> PortKeyName(std::string_view portOrAlias) {
    if (!portOrAlias.empty() && portOrAlias.back() == ':')
        portOrAlias.remove_suffix(1);
    if (!IsPlainName(portOrAlias))
        return std::nullopt;
    return std::string(portOrAlias);
}

// Expects a name already through PortKeyName; a closing colon would stay in the path.
std::optional<std::string> PortKeyPath(std::string_view portKey) {
    if (!IsPlainName(portKey))
        return std::nullopt;
    return PrinterStatusKey() + '\\' + std::string(portKey);
}

std::optional<std::string> PrinterKeyPath(std::string_view portKey, std::string_view modelName) {
    auto port = PortKeyPath(portKey);
    if (!port || !IsPlainName(modelName))
        return std::nullopt;
    return *port + '\\' + std::string(modelName);
}

std::string AliasName(unsigned number) {
    char figures[16];
    // The width is a minimum: 7 gives "HXP0007" and 12345 gives "HXP12345".
    std::snprintf(figures, sizeof figures, "%0*u", kAliasFigures, number);
    return std::string(kAliasPrefix) + figures;
}

// The caller's limit also bounds the figures: a limit of 12 leaves nine, which fit a 32-bit
// number. The prefix alone is refused, and leading zeros do not count, so "HXP7" and "HXP0007"
// both give 7.
std::optional<unsigned> AliasNumber(std::string_view name, std::size_t longest) {
    if (name.size() > longest || name.size() <= kAliasPrefix.size() || !name.starts_with(kAliasPrefix))
        return std::nullopt;
    unsigned number = 0;
    for (char c : name.substr(kAliasPrefix.size())) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number;
}

} // namespace statusmon
