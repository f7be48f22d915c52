// The registry rows of a state come from the shared table (ValuesOfState); the rules here say
// which keys a state may create, when the reply's fields are rewritten and how aliases are
// numbered.
#include "statusreg.h"

#include "deviceid.h"
#include "qp/regkey.h"

#include "statusmon/codes.h"
#include "statusmon/names.h"
#include "statusmon/protocol.h"

#include "qp/runtime.h"
#include "qp/sync.h"

#include <algorithm>
#include <set>
#include <vector>

namespace linkora {

using namespace qp;
using namespace statusmon;

namespace {

constexpr std::size_t kMaxRegistryName = 256;
constexpr std::string_view kMonitoring = "Monitoring";
constexpr std::string_view kUpdateTime = "UpdateTime";
constexpr std::string_view kPortMonitoring = "PortMonitoring";
constexpr std::string_view kPortConnection = "PortConnection";
constexpr std::string_view kPortNum = "PortNum";

// States that only open a key, never create it.
constexpr int16_t kOpenOnlyPortStates[] = {status::kBidiOff, status::kLptUsb, status::kUnwatched};
constexpr int16_t kOpenOnlyPrinterStates[] = {status::kNotWatchable, status::kBidiOff, status::kLptUsb,
                                              status::kIrDA, status::kUnwatched};
// States after which the port's device ID is not written.
constexpr int16_t kNoDeviceIdStates[] = {status::kOpenFailed, status::kBidiOff, status::kLptUsb,
                                         status::kUnwatched, status::kJustOpened};

template <std::size_t N> bool In(const int16_t (&set)[N], int16_t state) {
    return std::find(std::begin(set), std::end(set), state) != std::end(set);
}

// Accepts 1 to 256 characters; the writers below skip names outside that range.
bool Fits(std::string_view name) {
    return !name.empty() && name.size() <= kMaxRegistryName;
}

// Finds the registry path of a port, through its alias when the context uses one and otherwise
// through a key name made from the port name. No path means nothing can be written, for instance
// when an alias is in use but still empty.
std::optional<std::string> PortKeyOf(std::string_view port, const PortStatusContext& context) {
    if (!Fits(port))
        return std::nullopt;
    if (context.useAlias)
        return context.alias.empty() ? std::nullopt : PortKeyPath(context.alias);
    const auto name = PortKeyName(port);
    return name ? PortKeyPath(*name) : std::nullopt;
}

void WriteDeviceId(const RegKey& key, std::string_view deviceId, PortStatusContext& context) {
    std::string mdl;
    // An ID equal to the last one written is skipped, which spares two registry writes per poll.
    // An ID without a model value is skipped too and not remembered.
    if (deviceId == context.lastDeviceIdWritten || !MdlValue(deviceId, mdl))
        return;
    key.SetString("Device ID", deviceId);
    key.SetString("Printer", mdl);
    context.lastDeviceIdWritten = std::string(deviceId);
}

void WriteStateRow(const RegKey& key, int16_t state) {
    const StateValues values = ValuesOfState(state);
    key.SetDword(kPortConnection, values.portConnection);
    key.SetDword(kPortMonitoring, values.portMonitoring);
}

// Gathers the names before anyone acts on them: deleting a value during enumeration would shift
// the indexes and skip others. The size is set anew in each round because the call replaces it
// with the length of the name.
std::vector<std::string> ValueNames(const RegKey& key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[260] = {};
        DWORD size = sizeof name;
        if (RegEnumValueA(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    return names;
}

void DeleteStaleReplyValues(const RegKey& key) {
    // The monitoring flag and the update time live in the same key as the reply's fields, so they
    // are spared.
    for (const std::string& name : ValueNames(key))
        if (name != kMonitoring && name != kUpdateTime)
            RegDeleteValueA(key.get(), name.c_str());
}

} // namespace

void WriteModelNameMap(std::string_view modelName, std::string_view driverModel) {
    if (!Fits(modelName) || !Fits(driverModel))
        return;
    RegKey key = RegKey::Create(HKEY_LOCAL_MACHINE, PrinterStatusKey());
    // The value's name is the driver model and its content the model name. It is written only when
    // missing or different.
    if (key && key.String(driverModel).value_or("") != modelName)
        key.SetString(driverModel, modelName);
}

void MarkPortOpened(std::string_view port, const PortStatusContext& context) {
    const auto path = PortKeyOf(port, context);
    RegKey key = path ? RegKey::Create(HKEY_LOCAL_MACHINE, *path) : RegKey();
    // Only a port whose monitoring value is missing or 0 is marked, so a second open does not
    // overwrite the state of a port already being watched.
    if (key && key.Dword(kPortMonitoring).value_or(0) == 0)
        WriteStateRow(key, status::kJustOpened);
}

// Has to run before WritePrinterStatus for the same state, as the poll loop does. That function
// records the last state written, and in the other order the first "bidi off" would look like a
// repeat here and its row would be left out.
void WritePortState(std::string_view port, int16_t state, std::string_view deviceId,
                    PortStatusContext& context) {
    if (state == status::kNotWatchable || state == status::kIrDA)
        return;
    const auto path = PortKeyOf(port, context);
    if (!path)
        return;
    RegKey key = In(kOpenOnlyPortStates, state) ? RegKey::Open(HKEY_LOCAL_MACHINE, *path, KEY_ALL_ACCESS)
                                                : RegKey::Create(HKEY_LOCAL_MACHINE, *path);
    if (!key)
        return;
    if (!(state == status::kBidiOff && context.lastStateWritten == status::kBidiOff))
        WriteStateRow(key, state);
    if (!In(kNoDeviceIdStates, state))
        WriteDeviceId(key, deviceId, context);
}

// Stores the ID without regard to the port's state, so the list of states that hold it back in
// WritePortState does not apply.
void WriteDeviceIdForPort(std::string_view port, std::string_view deviceId, PortStatusContext& context) {
    const auto path = PortKeyOf(port, context);
    RegKey key = path ? RegKey::Create(HKEY_LOCAL_MACHINE, *path) : RegKey();
    if (key)
        WriteDeviceId(key, deviceId, context);
}

void WritePrinterStatus(int16_t state, std::string_view modelName, PortStatusContext& context,
                        std::string_view port) {
    if (!Fits(modelName))
        return;
    const auto portPath = PortKeyOf(port, context);
    // The model name becomes the last part of a key path, so it has to be a plain name.
    if (!portPath || !IsPlainName(modelName))
        return;
    const std::string path = *portPath + "\\" + std::string(modelName);
    const StateValues values = ValuesOfState(state);
    // Forgetting the last reply makes the next good one count as changed, even with the same text,
    // so its fields and time are written again. This happens before the early returns below, so it
    // also holds when no key can be opened.
    if (values.monitoring != 1)
        context.lastReplyWritten.clear();
    if (state == status::kBidiOff && context.lastStateWritten == status::kBidiOff)
        return;
    RegKey key = In(kOpenOnlyPrinterStates, state) ? RegKey::Open(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS)
                                                   : RegKey::Create(HKEY_LOCAL_MACHINE, path);
    if (!key)
        return;
    if (state == status::kGoodReply && context.table) {
        const std::string text = context.table->Text(kMaxReplyText);
        // With unchanged text neither the fields nor the update time are touched, so that time
        // tells when the reply last changed, not when the port was last polled.
        if (text != context.lastReplyWritten) {
            const auto last = context.lastStateWritten;
            // Old fields stay when the new reply continues a good one or follows one of these two
            // passing states. After any other state they may belong to an earlier session, so they
            // are deleted before the new ones are written.
            const bool keepFields = (last == status::kGoodReply && !context.lastReplyWritten.empty()) ||
                                    last == status::kStaBit0 || last == status::kSta2;
            if (!keepFields)
                DeleteStaleReplyValues(key);
            for (const ReplyField& field : ParseReplyFields(text))
                if (IsPlainName(field.key))
                    key.SetString(field.key, field.value);
            context.lastReplyWritten = text;
            FILETIME now{};
            GetSystemTimeAsFileTime(&now);
            key.SetBinary(kUpdateTime, &now, sizeof now);
        }
    }
    // Written after the fields, so when monitoring turns on the values of the reply are already
    // there.
    key.SetDword(kMonitoring, values.monitoring);
    context.lastStateWritten = state;
}

// Sets the values back to 0 only where they exist and creates none. Ports are walked by index, and
// with `withPrinters` the model keys under each port as well. Changing values leaves the subkey
// indexes as they are, so the walk skips nothing.
void ResetAllMonitoring(bool withPrinters) {
    RegKey root = RegKey::Open(HKEY_LOCAL_MACHINE, PrinterStatusKey());
    for (DWORD i = 0; root; ++i) {
        const auto port = root.SubKey(i);
        if (!port)
            break;
        RegKey portKey = RegKey::Open(root.get(), *port, KEY_ALL_ACCESS);
        for (std::string_view name : {kPortConnection, kPortMonitoring})
            if (portKey.Dword(name))
                portKey.SetDword(name, 0);
        for (DWORD j = 0; withPrinters && portKey; ++j) {
            const auto model = portKey.SubKey(j);
            if (!model)
                break;
            RegKey modelKey = RegKey::Open(portKey.get(), *model, KEY_ALL_ACCESS);
            if (modelKey.Dword(kMonitoring))
                modelKey.SetDword(kMonitoring, 0);
        }
    }
}

// Returns the alias a port already has, compared without regard to case, or records a new one.
// Repeated calls for a port therefore do not use up numbers once its entry is stored.
std::string AssignPortEntry(std::string_view port) {
    RegKey key = RegKey::Create(HKEY_LOCAL_MACHINE, PortEntryKey());
    const DWORD portNum = key.Dword(kPortNum).value_or(0);
    // Every value is looked at and only the aliases are counted, so the "PortNum" value itself
    // never hides the last alias.
    std::set<unsigned> used;
    for (const std::string& name : ValueNames(key)) {
        const auto number = AliasNumber(name);
        const auto target = number ? key.String(name) : std::nullopt;
        if (!target)
            continue;
        if (EqualNoCase(*target, port))
            return name;
        used.insert(*number);
    }
    unsigned number = 1;
    // Takes the lowest free number, so gaps are filled: with 1 and 3 in use the new alias gets 2.
    // The "PortNum" value plays no part in the choice and is only counted up.
    while (used.count(number))
        ++number;
    const std::string alias = AliasName(number);
    // If the key could not be created, the alias is still returned but not recorded.
    if (key) {
        key.SetString(alias, port);
        key.SetDword(kPortNum, portNum + 1);
    }
    return alias;
}

std::optional<std::string> LookupPortEntry(std::string_view alias) {
    if (!IsPlainName(alias))
        return std::nullopt;
    // Opens the key and does not create it, so a lookup leaves the registry unchanged.
    return RegKey::Open(HKEY_LOCAL_MACHINE, PortEntryKey()).String(alias, kMaxRegistryName + 1);
}

} // namespace linkora
