// Device information sets over the device tree, and the scripted Plug-and-Play driver update.
// A set is a snapshot of instance ids taken when it is made; properties are read from the tree
// at each call, so a set sees the values a later install wrote.
#include "qp/setupapi.h"

#include "devtree_internal.h"
#include "qp/cm.h"
#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/machine.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "setupapi_internal.h"
#include "setupapi_printer_class.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace qp {

// Answers device queries from the device tree and changes the tree when a device is removed or its
// driver updated. A caller gets a set from SetupDiGetClassDevsA, walks it with
// SetupDiEnumDeviceInfo, hands each filled element to the property or class installer call, and at
// last destroys the set, which it owns. NodeOf guards those element calls by checking handle,
// structure size and membership before it reads the node. UpdateDriverForPlugAndPlayDevicesA needs
// no set: it finds devices by id, asks the script for the outcome, and then rewrites their nodes.
struct DeviceInfoSet {
    std::vector<std::string> instances;
};

namespace setupapi {

// Implements the usual two-call pattern. A first call with a null buffer fails with
// ERROR_INSUFFICIENT_BUFFER but stores the needed size, and a second call with that much room
// succeeds. The size is stored on success too. Nothing is copied in part.
bool CopyBytes(std::string_view bytes, BYTE* buffer, DWORD size, DWORD* required) {
    const auto needed = static_cast<DWORD>(bytes.size());
    if (required)
        *required = needed;
    if (!buffer && !required) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!buffer || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return true;
}

bool CopyText(std::string_view text, char* buffer, DWORD size, DWORD* required) {
    std::string terminated(text);
    // The terminator counts in the size: "USB" needs 4 bytes, and that is what required reports.
    terminated.push_back('\0');
    return CopyBytes(terminated, reinterpret_cast<BYTE*>(buffer), size, required);
}

} // namespace setupapi

namespace {

struct ClassEntry {
    const char* name;
    const char* guid;
};

constexpr ClassEntry kClasses[] = {
    {"Printer", "{4D36E979-E325-11CE-BFC1-08002BE10318}"},
    {"Ports", "{4D36E978-E325-11CE-BFC1-08002BE10318}"},
    {"USB", "{36FC9E60-C465-11CF-8056-444553540000}"},
    {"Infrared", "{6BDD1FC5-810F-11D0-BEC7-08002BE2092F}"},
    {"1394", "{6BDD1FC1-810F-11D0-BEC7-08002BE2092F}"},
    {"Image", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"},
};

// The node's own GUID text wins; the table is used only when that text does not parse. A class
// outside the table then has no GUID, which callers must handle.
std::optional<GUID> ClassGuidOf(const devtree::DevNode& node) {
    if (auto parsed = ParseGuid(node.classGuid))
        return parsed;
    for (const ClassEntry& c : kClasses)
        if (EqualNoCase(c.name, node.className))
            return ParseGuid(c.guid);
    return std::nullopt;
}

// Each item ends in a zero byte and one more closes the list: {"A", "BC"} becomes the 6 bytes A 0
// B C 0 0.
std::string MultiSz(const std::vector<std::string>& items) {
    std::string bytes;
    for (const std::string& item : items)
        bytes += item + '\0';
    return bytes + '\0';
}

// Ids must match in full apart from case; a compatible id counts as much as a hardware id.
bool HasId(const devtree::DevNode& node, std::string_view id) {
    const auto same = [&](const std::string& s) { return EqualNoCase(s, id); };
    return std::any_of(node.hardwareIds.begin(), node.hardwareIds.end(), same) ||
           std::any_of(node.compatibleIds.begin(), node.compatibleIds.end(), same);
}

// The node of an element of the set, checked against the set.
std::optional<devtree::DevNode> NodeOf(HDEVINFO set, const SP_DEVINFO_DATA* data) {
    if (!set || set == INVALID_DEVINFO_HANDLE || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    // The caller must fill in cbSize before the call, as it tells which layout of the structure it
    // was built with.
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return std::nullopt;
    }
    const std::string instance = devtree::InstanceOf(data->DevInst);
    auto node = instance.empty() ? std::nullopt : devtree::Read(instance);
    // A node must still exist and also be in this set's snapshot. A device added after the set was
    // made is refused even though the tree knows it.
    if (!node || std::find(set->instances.begin(), set->instances.end(), instance) == set->instances.end()) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return std::nullopt;
    }
    return node;
}

// The node's property as registry data; nullopt when it has none.
std::optional<std::pair<DWORD, std::string>> Property(const devtree::DevNode& node, DWORD property) {
    // Empty values count as missing, so the caller sees an error and not an empty string. The
    // added zero byte becomes part of the registry data and of its reported size.
    const auto text = [](const std::string& s) -> std::optional<std::pair<DWORD, std::string>> {
        if (s.empty())
            return std::nullopt;
        return std::pair<DWORD, std::string>{REG_SZ, s + '\0'};
    };
    const auto list = [](const std::vector<std::string>& l) -> std::optional<std::pair<DWORD, std::string>> {
        if (l.empty())
            return std::nullopt;
        return std::pair<DWORD, std::string>{REG_MULTI_SZ, MultiSz(l)};
    };
    switch (property) {
    case SPDRP_DEVICEDESC:
        return text(node.deviceDesc);
    case SPDRP_HARDWAREID:
        return list(node.hardwareIds);
    case SPDRP_COMPATIBLEIDS:
        return list(node.compatibleIds);
    case SPDRP_SERVICE:
        return text(node.service);
    case SPDRP_CLASS:
        return text(node.className);
    // Built from the resolved GUID, not the stored text, so a node that has only a known class
    // name still reports one.
    case SPDRP_CLASSGUID: {
        const auto guid = ClassGuidOf(node);
        return text(guid ? GuidText(*guid) : std::string());
    }
    case SPDRP_DRIVER:
        return text(node.driver);
    case SPDRP_MFG:
        return text(node.mfg);
    case SPDRP_LOCATION_INFORMATION:
        return text(node.location);
    default:
        return std::nullopt;
    }
}

// The node and every node below it, deepest first.
std::vector<std::string> Subtree(const std::string& top) {
    std::vector<std::string> found;
    for (const std::string& instance : devtree::AllInstances()) {
        // Climbs from each instance towards the root and keeps the instance if top is met on the
        // way. The first step looks at the instance itself, so top is part of the result. A parent
        // that cannot be read ends the climb.
        for (auto node = devtree::Read(instance); node; node = devtree::Read(node->parent)) {
            if (EqualNoCase(node->instanceId, top)) {
                found.push_back(instance);
                break;
            }
            if (node->parent.empty())
                break;
        }
    }
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return found;
}

struct Outcome {
    DWORD error = ERROR_SUCCESS;
    bool reboot = false;
    std::string service;
};

// The script's line for a hardware id; the default when there is none.
Outcome ScriptedOutcome(std::string_view hardwareId, bool deviceFound) {
    Outcome outcome;
    // Without a script line, finding a device is success and finding none is an error. A script
    // line replaces this default completely, so it can also report success when no device is
    // there.
    outcome.error = deviceFound ? ERROR_SUCCESS : ERROR_NO_SUCH_DEVINST;
    const auto script = devtree::ReadPnpScript();
    const auto line = script ? script->Get("Drivers", hardwareId) : std::nullopt;
    if (!line)
        return outcome;
    InfFile parser;
    // Wrapping the line in a section of its own lets the INF parser do the splitting and
    // unquoting. "0,reboot,abc" gives error 0, a reboot request and the service abc.
    parser.LoadText("[L]\n" + *line);
    const auto lines = parser.Lines("L");
    const std::vector<std::string> fields = lines.empty() ? std::vector<std::string>{} : lines.front().fields;
    // Base 0 accepts decimal and 0x forms. An empty line, or a field that is no number, counts as
    // 0 and so as success.
    outcome.error = fields.empty() ? 0 : static_cast<DWORD>(std::strtoul(fields[0].c_str(), nullptr, 0));
    outcome.reboot = fields.size() > 1 && EqualNoCase(fields[1], "reboot");
    if (fields.size() > 2)
        outcome.service = fields[2];
    return outcome;
}

} // namespace

// An unknown class name is not an error: the call succeeds with a count of 0.
BOOL SetupDiClassGuidsFromNameA(LPCSTR className, GUID* guids, DWORD size, DWORD* required) {
    if (!className || !required) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<GUID> found;
    for (const ClassEntry& c : kClasses)
        if (EqualNoCase(c.name, className))
            found.push_back(*ParseGuid(c.guid));
    *required = static_cast<DWORD>(found.size());
    // The count is already stored at this point, so a caller can ask with size 0 and then come
    // back with enough room.
    if (found.size() > size || (!guids && !found.empty())) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(found.begin(), found.end(), guids);
    return TRUE;
}

// Each filter only narrows the result, and an empty set is still a valid handle that must be
// destroyed. Failure is INVALID_DEVINFO_HANDLE, not null. With DIGCF_ALLCLASSES the class GUID is
// ignored and may be null.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND, DWORD flags) {
    const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
    if (!classGuid && !allClasses) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_DEVINFO_HANDLE;
    }
    auto* set = new DeviceInfoSet;
    const std::string_view prefix = enumerator ? enumerator : "";
    for (const std::string& instance : devtree::AllInstances()) {
        const auto node = devtree::Read(instance);
        if (!node || instance == devtree::kRootInstance)
            continue;
        if ((flags & DIGCF_PRESENT) && !node->present)
            continue;
        // A device whose class cannot be resolved compares unequal to every GUID, so only an
        // all-classes query lists it.
        if (!allClasses && ClassGuidOf(*node) != *classGuid)
            continue;
        // The backslash must follow the prefix directly: "USB" accepts "USB\X" but not
        // "USBPRINT\X".
        if (!prefix.empty() && !(instance.size() > prefix.size() && instance[prefix.size()] == '\\' &&
                                 EqualNoCase(std::string_view(instance).substr(0, prefix.size()), prefix)))
            continue;
        set->instances.push_back(instance);
    }
    return set;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    if (!set || set == INVALID_DEVINFO_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete set;
    return TRUE;
}

// Callers count index up from 0 until ERROR_NO_MORE_ITEMS. The index refers to the snapshot, so
// removing a device during the walk does not shift the others.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data) {
    if (!set || set == INVALID_DEVINFO_HANDLE || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (index >= set->instances.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    const auto node = devtree::Read(set->instances[index]);
    data->DevInst = devtree::Locate(set->instances[index], true);
    // A node that is gone, or has no known class, gets an empty GUID; the call still succeeds.
    data->ClassGuid = node ? ClassGuidOf(*node).value_or(GUID{}) : GUID{};
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, DWORD* type,
                                       BYTE* buffer, DWORD size, DWORD* required) {
    const auto node = NodeOf(set, data);
    if (!node)
        return FALSE;
    const auto value = Property(*node, property);
    if (!value) {
        // Reported both for a property this code does not map and for one the node leaves empty.
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Written before the size check, so the first, size-only call already learns the type.
    if (type)
        *type = value->first;
    return setupapi::CopyBytes(value->second, buffer, size, required) ? TRUE : FALSE;
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* data) {
    if (const DWORD error = fault::Take("setupapi.SetupDiCallClassInstaller")) {
        SetLastError(error);
        return FALSE;
    }
    const auto node = NodeOf(set, data);
    if (!node)
        return FALSE;
    // DIF_REMOVE is the only function handled; the element has been checked by now, so a bad one
    // is reported first.
    if (function != DIF_REMOVE) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    // The driver keys go first, because their names are known only from the nodes, which the steps
    // below take away.
    for (const std::string& instance : Subtree(node->instanceId))
        if (const auto below = devtree::Read(instance); below && !below->driver.empty())
            SHDeleteKeyA(HKEY_LOCAL_MACHINE, devtree::DriverKeyPath(below->driver).c_str());
    if (devtree::IsPresent(data->DevInst))
        cm::RemoveDevNode(data->DevInst);
    devtree::Remove(node->instanceId);
    return TRUE;
}

BOOL UpdateDriverForPlugAndPlayDevicesA(HWND parent, LPCSTR hardwareId, LPCSTR infPath, DWORD,
                                        BOOL* rebootRequired) {
    // Cleared before the first check so that a failed call leaves FALSE; the real answer is
    // written only after all steps succeed.
    if (rebootRequired)
        *rebootRequired = FALSE;
    if (!hardwareId || !*hardwareId || !infPath || !*infPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    InfFile inf;
    if (!inf.Load(infPath))
        return FALSE;
    // The matching nodes are copied out before the tree is changed. Absent devices are left alone.
    std::vector<devtree::DevNode> devices;
    for (const std::string& instance : devtree::AllInstances())
        if (auto node = devtree::Read(instance); node && node->present && HasId(*node, hardwareId))
            devices.push_back(std::move(*node));
    // The script decides before any node or key is written, so a scripted failure leaves the tree
    // as it was.
    const Outcome outcome = ScriptedOutcome(hardwareId, !devices.empty());
    if (outcome.error != ERROR_SUCCESS) {
        SetLastError(outcome.error);
        return FALSE;
    }
    const auto version = [&](std::string_view key) {
        const auto line = inf.Find("Version", key);
        return line && !line->fields.empty() ? line->fields.front() : std::string();
    };
    const std::string className = version("Class").empty() ? "Printer" : version("Class");
    // With no separator, find_last_of returns npos and adding 1 wraps to 0, which keeps the whole
    // name. "C:\drv\a.inf" gives "a.inf".
    const std::string infName = std::string(infPath).substr(std::string(infPath).find_last_of("\\/") + 1);
    for (devtree::DevNode& node : devices) {
        // The old key must be deleted while node.driver still names it; the assignment below
        // overwrites that name.
        if (!node.driver.empty())
            SHDeleteKeyA(HKEY_LOCAL_MACHINE, devtree::DriverKeyPath(node.driver).c_str());
        node.className = className;
        // May be empty when the INF has no such entry; ClassGuidOf then falls back on the class
        // name.
        node.classGuid = version("ClassGUID");
        node.driver = devtree::CreateDriverKey(
            className,
            {{"InfPath", infName}, {"MatchingDeviceId", hardwareId}, {"ProviderName", version("Provider")}});
        // Without a service in the script the node keeps the one it had.
        if (!outcome.service.empty())
            node.service = outcome.service;
        if (!devtree::Add(node)) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        // Its installation is done (Add keeps the flags of a node that exists when given none).
        if (node.configFlags & devtree::CONFIGFLAG_REINSTALL)
            RegWriteDword(HKEY_LOCAL_MACHINE, devtree::InstanceKeyPath(node.instanceId), "ConfigFlags",
                          node.configFlags & ~devtree::CONFIGFLAG_REINSTALL);
    }
    // Runs last because it is given the nodes with their new class and driver key.
    if (!setupapi::InstallPrinters(parent, inf, infPath, className, hardwareId, devices))
        return FALSE;
    if (rebootRequired)
        *rebootRequired = outcome.reboot ? TRUE : FALSE;
    return TRUE;
}

} // namespace qp
