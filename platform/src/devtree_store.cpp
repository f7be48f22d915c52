// The device-tree store: devnodes kept in the machine's registry, in the layout of the family
// (see qp/devtree.h). The registry is the only state, so the kernel host, the installer and the
// tools of the machine all see one tree; a machine-wide mutex orders the writers.
#include "qp/devtree.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/sync.h"
#include "qp/version.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace qp::devtree {
namespace {

// Keeps each device node in up to two registry parts: a lasting instance key with its ids, strings
// and flags, and a volatile presence record with its numeric id and parent. The record lies in
// HKEY_DYN_DATA on the 9x family and below the instance key on NT, and PresentNodes reads either
// kind into one list that the lookups and tree walks scan. Add writes the instance key first, then
// the record, hung below a parent that must itself be present. A node with an instance key but no
// record is a phantom, whose id is computed from its name when asked for.
constexpr const char* kDynEnum = "Config Manager\\Enum";
constexpr const char* kControl = "Control"; // NT: the volatile present part below the instance key
constexpr const char* kTreeMutex = "Global\\QpDeviceTreeWriters";
constexpr int kDriverKeyDigits = 4;
constexpr unsigned kDriverKeyLimit = 10000;

// An open registry key that closes itself.
class Key {
public:
    Key() = default;
    ~Key() {
        if (m_Key)
            RegCloseKey(m_Key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    bool Open(HKEY root, const std::string& path, REGSAM access = KEY_READ) {
        return RegOpenKeyExA(root, path.c_str(), 0, access, &m_Key) == ERROR_SUCCESS;
    }
    bool Create(HKEY root, const std::string& path, bool isVolatile, DWORD* disposition = nullptr) {
        return RegCreateKeyExA(root, path.c_str(), 0, nullptr,
                               isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                               nullptr, &m_Key, disposition) == ERROR_SUCCESS;
    }
    // The handle still belongs to the Key, so callers must not close it or keep it beyond the
    // object's life.
    HKEY get() const { return m_Key; }

private:
    HKEY m_Key = nullptr;
};

// Serialises the writers of the machine (the kernel host and user processes).
class WriterLock {
public:
    WriterLock() : m_Mutex(CreateMutexA(nullptr, FALSE, kTreeMutex)) {
        if (m_Mutex)
            WaitForSingleObject(m_Mutex, INFINITE);
    }
    ~WriterLock() {
        if (m_Mutex) {
            ReleaseMutex(m_Mutex);
            CloseHandle(m_Mutex);
        }
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    HANDLE m_Mutex;
};

// Returns the names as a snapshot, so callers can delete or create keys while they walk the
// result. A key that cannot be opened gives an empty list, the same as a key without subkeys.
std::vector<std::string> SubKeys(HKEY root, const std::string& path) {
    std::vector<std::string> names;
    Key key;
    if (!key.Open(root, path))
        return names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        // The call overwrites size with the length of the name, without its terminator, so it must
        // be set back to the full buffer size before each call.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    return names;
}

// False also when the key cannot be opened, which makes the climb in Remove stop at a key that is
// not there.
bool NoValues(const std::string& path) {
    Key key;
    DWORD values = 0;
    return key.Open(HKEY_LOCAL_MACHINE, path) &&
           RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                            nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           values == 0;
}

std::string Hex8(DevNodeId id) {
    // Eight digits and the terminator. The padding gives each id one fixed key name: 0x1A2B
    // becomes 00001A2B, which PresentNodes parses back as base 16.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", id);
    return text;
}

std::string DynKey(DevNodeId id) {
    return std::string(kDynEnum) + "\\" + Hex8(id);
}

std::string ControlKey(std::string_view instanceId) {
    return InstanceKeyPath(instanceId) + "\\" + kControl;
}

// FNV-1a over the upper-cased id: the same id in every process and every boot.
DevNodeId HashId(std::string_view instanceId) {
    std::uint32_t h = 2166136261u;
    for (char c : ToUpper(instanceId)) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    // Zero is kept free because it means "no node" in return values and in the stored Parent and
    // DevNode values.
    return h ? h : 1;
}

// ---- The present part, one implementation per family ----------------------------------------
struct Presence {
    DevNodeId id = 0;
    std::string instanceId;
    std::string parentInstance;
};

// Rebuilds the list from the registry on each call, so a result goes stale as soon as a record is
// written or dropped.
std::vector<Presence> PresentNodes() {
    std::vector<Presence> nodes;
    if (IsWin9x()) {
        std::map<DevNodeId, std::string> byId;
        // The 9x record names its parent by id, not by instance. Names are therefore resolved in a
        // second pass, as a child's key may be enumerated before its parent's.
        std::vector<std::pair<DevNodeId, DevNodeId>> parents;
        for (const std::string& name : SubKeys(HKEY_DYN_DATA, kDynEnum)) {
            const std::string path = std::string(kDynEnum) + "\\" + name;
            const DevNodeId id = static_cast<DevNodeId>(std::strtoul(name.c_str(), nullptr, 16));
            byId[id] = RegReadString(HKEY_DYN_DATA, path, "HardWareKey");
            parents.emplace_back(id, RegReadDword(HKEY_DYN_DATA, path, "Parent"));
        }
        for (const auto& [id, parent] : parents)
            nodes.push_back({id, byId[id], parent ? byId[parent] : std::string()});
        return nodes;
    }
    std::vector<std::string> instances = AllInstances();
    // AllInstances leaves the root out, so it is put back here to be found like other present
    // nodes.
    instances.emplace_back(kRootInstance);
    for (const std::string& instance : instances) {
        const std::string control = ControlKey(instance);
        const DevNodeId id = RegReadDword(HKEY_LOCAL_MACHINE, control, "DevNode");
        // An instance whose DevNode value reads as zero is not present and is left out.
        if (id)
            nodes.push_back({id, instance, RegReadString(HKEY_LOCAL_MACHINE, control, "ParentInstance")});
    }
    return nodes;
}

// The 9x key is named by id alone and the NT key by instance alone, so callers pass both. Use the
// path together with PresentRoot, which picks the matching hive.
std::string PresentKeyPath(std::string_view instanceId, DevNodeId id) {
    return IsWin9x() ? DynKey(id) : ControlKey(instanceId);
}
HKEY PresentRoot() {
    return IsWin9x() ? HKEY_DYN_DATA : HKEY_LOCAL_MACHINE;
}

std::optional<Presence> FindPresent(std::string_view instanceId) {
    for (Presence& p : PresentNodes())
        if (EqualNoCase(p.instanceId, instanceId))
            return std::move(p);
    return std::nullopt;
}
std::optional<Presence> FindPresent(DevNodeId id) {
    for (Presence& p : PresentNodes())
        if (p.id == id)
            return std::move(p);
    return std::nullopt;
}

// The id a node has, or would get: its hash, probed past the ids other present nodes hold.
DevNodeId IdFor(std::string_view instanceId) {
    if (auto p = FindPresent(instanceId))
        return p->id;
    const auto present = PresentNodes();
    DevNodeId id = HashId(instanceId);
    while (std::any_of(present.begin(), present.end(), [&](const Presence& p) { return p.id == id; }))
        id = id + 1 ? id + 1 : 1;
    return id;
}

// Creates the record, or overwrites the values of one that exists. The key is volatile, so
// presence does not outlast the running system. A null parent marks the root, stored as parent 0
// on 9x and as an empty name on NT.
bool WritePresence(std::string_view instanceId, DevNodeId id, const Presence* parent, DWORD capabilities) {
    const std::string path = PresentKeyPath(instanceId, id);
    Key key;
    if (!key.Create(PresentRoot(), path, true))
        return false;
    if (IsWin9x()) {
        RegWriteString(key.get(), "", "HardWareKey", instanceId);
        RegWriteDword(key.get(), "", "Parent", parent ? parent->id : 0);
        RegWriteDword(key.get(), "", "Problem", 0);
    } else {
        RegWriteDword(key.get(), "", "DevNode", id);
        RegWriteString(key.get(), "", "ParentInstance", parent ? parent->instanceId : std::string());
    }
    return RegWriteDword(key.get(), "", "PowerCapabilities", capabilities) == ERROR_SUCCESS;
}

// Removes the whole subtree's presence, children first, so that no record is left naming a parent
// that is gone. Instance keys on both families stay, which turns the nodes into phantoms.
void DropPresence(const Presence& node) {
    for (const Presence& p : PresentNodes())
        if (EqualNoCase(p.parentInstance, node.instanceId))
            DropPresence(p);
    SHDeleteKeyA(PresentRoot(), PresentKeyPath(node.instanceId, node.id).c_str());
}

// Creates the root on first use. Its callers hold the WriterLock, because the check and the writes
// must not interleave with those of another process.
std::optional<Presence> EnsureRoot() {
    if (auto root = FindPresent(kRootInstance))
        return root;
    const DevNodeId id = IdFor(kRootInstance);
    // NT keeps the root's present part below an instance key of its own, which lives only while
    // the machine runs; the 9x family has the root in the present view only.
    Key rootKey;
    if (!IsWin9x() && !rootKey.Create(HKEY_LOCAL_MACHINE, InstanceKeyPath(kRootInstance), true))
        return std::nullopt;
    if (!WritePresence(kRootInstance, id, nullptr, 0))
        return std::nullopt;
    return FindPresent(kRootInstance);
}

// ---- Values of the instance key ---------------------------------------------------------------
// The 9x family keeps id lists as one comma-separated string, NT as a multi-string.
void WriteIdList(HKEY key, const char* name, const std::vector<std::string>& ids) {
    // An empty list writes nothing, so adding a node again without ids keeps the ids stored
    // earlier.
    if (ids.empty())
        return;
    std::string data;
    const bool nine = IsWin9x();
    // For the ids A and BC, 9x first builds "A,BC," and then turns the last comma into the
    // terminator, 5 bytes in all. NT ends each id with a NUL and adds one more to close the list,
    // 6 bytes.
    for (const std::string& id : ids)
        data += id + (nine ? "," : std::string(1, '\0'));
    if (nine)
        data.back() = '\0';
    else
        data.push_back('\0');
    RegSetValueExA(key, name, 0, nine ? REG_SZ : REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
}

std::vector<std::string> ReadIdList(HKEY key, const char* name) {
    std::vector<std::string> ids;
    RegValue value;
    if (!RegReadValue(key, "", name, value))
        return ids;
    // Goes by the stored type, not by the running family. A NUL ends an item in both forms and
    // empty items are dropped, so the closing NULs of a multi-string add nothing.
    const char separator = value.type == REG_MULTI_SZ ? '\0' : ',';
    std::string item;
    for (BYTE b : value.data) {
        const char c = static_cast<char>(b);
        if (c == separator || c == '\0') {
            if (!item.empty())
                ids.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty())
        ids.push_back(item);
    return ids;
}

// String values of the instance key, in one table for writing and reading back.
struct StringField {
    const char* name;
    std::string DevNode::*member;
    // Skipped when writing on the 9x family; Read asks for the value on both.
    bool ntOnly;
};
constexpr StringField kStringFields[] = {
    {"Class", &DevNode::className, false},       {"ClassGUID", &DevNode::classGuid, false},
    {"DeviceDesc", &DevNode::deviceDesc, false}, {"Mfg", &DevNode::mfg, false},
    {"Driver", &DevNode::driver, false},         {"PortName", &DevNode::portName, false},
    {"Service", &DevNode::service, true},        {"LocationInformation", &DevNode::location, true},
};
struct DwordField {
    const char* name;
    DWORD DevNode::*member;
};
constexpr DwordField kDwordFields[] = {{"ConfigFlags", &DevNode::configFlags},
                                       {"Capabilities", &DevNode::capabilities}};

// Merges into an existing key: empty strings are skipped, so values from an earlier Add survive
// unless new ones replace them.
bool WriteInstanceKey(const DevNode& node) {
    Key key;
    // Tells a new key from one that was there. A new key gets its flags written even when they are
    // zero.
    DWORD disposition = 0;
    if (!key.Create(HKEY_LOCAL_MACHINE, InstanceKeyPath(node.instanceId), false, &disposition))
        return false;
    WriteIdList(key.get(), "HardwareID", node.hardwareIds);
    WriteIdList(key.get(), "CompatibleIDs", node.compatibleIds);
    const bool nine = IsWin9x();
    for (const StringField& f : kStringFields)
        if (!(node.*f.member).empty() && !(f.ntOnly && nine))
            RegWriteString(key.get(), "", f.name, node.*f.member);
    // A node that comes again keeps the flags it had unless the caller gives new ones.
    for (const DwordField& f : kDwordFields)
        if (node.*f.member != 0 || disposition == REG_CREATED_NEW_KEY)
            RegWriteDword(key.get(), "", f.name, node.*f.member);
    return true;
}

// The id becomes part of a registry path, so empty path components, such as a leading, trailing or
// doubled backslash would give, are refused along with '/', ".." and control characters.
bool ValidInstanceId(std::string_view id) {
    if (id.empty() || id.front() == '\\' || id.back() == '\\' || id.find("\\\\") != std::string_view::npos)
        return false;
    return std::none_of(id.begin(), id.end(), [](char c) { return c == '/' || c < ' '; }) &&
           id.find("..") == std::string_view::npos;
}

} // namespace

// ---------------------------------------------------------------------------------------------
std::string EnumRoot() {
    return IsWin9x() ? "Enum" : "SYSTEM\\CurrentControlSet\\Enum";
}
std::string InstanceKeyPath(std::string_view instanceId) {
    return EnumRoot() + "\\" + std::string(instanceId);
}
std::string ClassRoot() {
    return IsWin9x() ? "System\\CurrentControlSet\\Services\\Class"
                     : "SYSTEM\\CurrentControlSet\\Control\\Class";
}
std::string DriverKeyPath(std::string_view driver) {
    return ClassRoot() + "\\" + std::string(driver);
}

// Returns the node's id, or 0 on failure. Adding a node that is already present keeps its id,
// updates its values and moves it below the given parent. The root cannot be added this way, as
// EnsureRoot makes it.
DevNodeId Add(const DevNode& node) {
    if (!ValidInstanceId(node.instanceId) || EqualNoCase(node.instanceId, kRootInstance))
        return 0;
    WriterLock lock;
    // No parent, or the root by name, creates the root if needed. Another parent must already be
    // present, or the call fails before anything is written for the node.
    std::optional<Presence> parent = node.parent.empty() || EqualNoCase(node.parent, kRootInstance)
                                         ? EnsureRoot()
                                         : FindPresent(node.parent);
    if (!parent || !WriteInstanceKey(node))
        return 0;
    // Taken before a possible DropPresence, so a node added as absent still returns the id it held
    // while present.
    const DevNodeId id = IdFor(node.instanceId);
    if (!node.present) {
        if (auto p = FindPresent(node.instanceId))
            DropPresence(*p);
        return id;
    }
    // WritePresence overwrites the stored capabilities, so those of a present node are read first
    // and written back. For a new node the read fails and leaves the 0 set here.
    DWORD capabilities = 0;
    GetPowerCapabilities(id, capabilities);
    return WritePresence(node.instanceId, id, &*parent, capabilities) ? id : 0;
}

// Returns phantoms too, with present false and an empty parent, as the parent is kept in the
// presence record alone.
std::optional<DevNode> Read(std::string_view instanceId) {
    DevNode node;
    node.instanceId = std::string(instanceId);
    const auto presence = FindPresent(instanceId);
    node.present = presence.has_value();
    if (presence)
        node.parent = presence->parentInstance;
    // The root is answered from its presence record, before any instance values are looked for.
    if (EqualNoCase(instanceId, kRootInstance))
        return presence ? std::optional<DevNode>(node) : std::nullopt;
    Key key;
    if (!ValidInstanceId(instanceId) || !key.Open(HKEY_LOCAL_MACHINE, InstanceKeyPath(instanceId)))
        return std::nullopt;
    node.hardwareIds = ReadIdList(key.get(), "HardwareID");
    node.compatibleIds = ReadIdList(key.get(), "CompatibleIDs");
    for (const StringField& f : kStringFields)
        node.*f.member = RegReadString(key.get(), "", f.name);
    for (const DwordField& f : kDwordFields)
        node.*f.member = RegReadDword(key.get(), "", f.name);
    return node;
}

// Taking a node away also takes its descendants, and returns false if it was not present. Bringing
// it back restores this node alone, not those descendants, and needs its instance key to exist.
bool SetPresent(std::string_view instanceId, bool present) {
    WriterLock lock;
    const auto current = FindPresent(instanceId);
    if (!present) {
        if (current)
            DropPresence(*current);
        return current.has_value();
    }
    if (current)
        return true;
    Key key;
    if (!key.Open(HKEY_LOCAL_MACHINE, InstanceKeyPath(instanceId)))
        return false;
    // A node that comes back hangs below the root unless a caller adds it with its parent.
    const auto root = EnsureRoot();
    return root && WritePresence(instanceId, IdFor(instanceId), &*root, 0);
}

// Deletes the node for good, with its present descendants, where SetPresent only makes them
// phantoms. The result reflects the deletion of the instance key, not the clean-up of the keys
// above it.
bool Remove(std::string_view instanceId) {
    if (!ValidInstanceId(instanceId) || EqualNoCase(instanceId, kRootInstance))
        return false;
    WriterLock lock;
    if (auto p = FindPresent(instanceId)) {
        // Each child goes through Remove and not just DropPresence, so its instance key is deleted
        // as well. The loop walks a snapshot, so deleting during it is fine.
        for (const Presence& child : PresentNodes())
            if (EqualNoCase(child.parentInstance, instanceId))
                Remove(child.instanceId);
        DropPresence(*p);
    }
    const LONG rc = SHDeleteKeyA(HKEY_LOCAL_MACHINE, InstanceKeyPath(instanceId).c_str());
    // The device and enumerator keys go with their last instance, so a removal leaves nothing.
    for (std::string_view rest = instanceId.substr(0, instanceId.rfind('\\'));;) {
        const std::string key = InstanceKeyPath(rest);
        if (!SubKeys(HKEY_LOCAL_MACHINE, key).empty() || !NoValues(key))
            break;
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
        const std::size_t cut = rest.rfind('\\');
        if (cut == std::string_view::npos)
            break;
        rest = rest.substr(0, cut);
    }
    return rc == ERROR_SUCCESS;
}

DevNodeId Locate(std::string_view instanceId, bool phantomToo) {
    if (EqualNoCase(instanceId, kRootInstance)) {
        // Even a lookup needs the lock here, because it may create the root.
        WriterLock lock;
        const auto root = EnsureRoot();
        return root ? root->id : 0;
    }
    if (auto p = FindPresent(instanceId))
        return p->id;
    if (!phantomToo || !ValidInstanceId(instanceId))
        return 0;
    Key key;
    // Gives a phantom the id it would get now, without storing it. InstanceOf leads back from that
    // id by the same calculation.
    return key.Open(HKEY_LOCAL_MACHINE, InstanceKeyPath(instanceId)) ? IdFor(instanceId) : 0;
}

std::string InstanceOf(DevNodeId node) {
    if (auto p = FindPresent(node))
        return p->instanceId;
    // A phantom's id is written nowhere, so it is recomputed for each instance until one matches.
    // Each step scans the present nodes again, which makes this the slow path.
    for (const std::string& instance : AllInstances())
        if (IdFor(instance) == node)
            return instance;
    return {};
}

bool IsPresent(DevNodeId node) {
    return FindPresent(node).has_value();
}

// Returns 0 for the root, for a node that is not present and for a parent that cannot be found.
DevNodeId ParentOf(DevNodeId node) {
    const auto p = FindPresent(node);
    if (!p || p->parentInstance.empty())
        return 0;
    const auto parent = FindPresent(p->parentInstance);
    return parent ? parent->id : 0;
}

std::vector<DevNodeId> ChildrenOf(DevNodeId node) {
    const auto self = FindPresent(node);
    std::vector<Presence> children;
    if (self)
        for (Presence& p : PresentNodes())
            if (EqualNoCase(p.parentInstance, self->instanceId))
                children.push_back(std::move(p));
    // Sorted by upper-cased name, so the order of siblings does not hang on the order in which the
    // registry lists keys.
    std::sort(children.begin(), children.end(), [](const Presence& a, const Presence& b) {
        return ToUpper(a.instanceId) < ToUpper(b.instanceId);
    });
    std::vector<DevNodeId> ids;
    for (const Presence& p : children)
        ids.push_back(p.id);
    return ids;
}

// Lists present nodes and phantoms alike. An instance is found at exactly three levels below the
// root key: enumerator, device, instance.
std::vector<std::string> AllInstances() {
    std::vector<std::string> all;
    const std::string root = EnumRoot();
    for (const std::string& enumerator : SubKeys(HKEY_LOCAL_MACHINE, root))
        for (const std::string& device : SubKeys(HKEY_LOCAL_MACHINE, root + "\\" + enumerator))
            for (const std::string& instance :
                 SubKeys(HKEY_LOCAL_MACHINE, root + "\\" + enumerator + "\\" + device))
                if (!EqualNoCase(enumerator + "\\" + device + "\\" + instance, kRootInstance))
                    all.push_back(enumerator + "\\" + device + "\\" + instance);
    std::sort(all.begin(), all.end(),
              [](const std::string& a, const std::string& b) { return ToUpper(a) < ToUpper(b); });
    return all;
}

// Creates the lowest free numbered key below the class: with 0000 and 0002 taken, it makes 0001.
// Returns class\number, the form DriverKeyPath takes, or an empty string on failure.
std::string CreateDriverKey(std::string_view className,
                            const std::vector<std::pair<std::string, std::string>>& values) {
    if (!ValidInstanceId(className) || className.find('\\') != std::string_view::npos)
        return {};
    // Held from listing the taken numbers to creating the key. Create also succeeds on an existing
    // key, so without the lock two processes could end up with the same number.
    WriterLock lock;
    const std::string classKey = ClassRoot() + "\\" + std::string(className);
    const auto taken = SubKeys(HKEY_LOCAL_MACHINE, classKey);
    for (unsigned n = 0; n < kDriverKeyLimit; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "%0*u", kDriverKeyDigits, n);
        if (std::any_of(taken.begin(), taken.end(),
                        [&](const std::string& t) { return EqualNoCase(t, number); }))
            continue;
        Key key;
        if (!key.Create(HKEY_LOCAL_MACHINE, classKey + "\\" + number, false))
            return {};
        for (const auto& [name, value] : values)
            RegWriteString(key.get(), "", name, value);
        return std::string(className) + "\\" + number;
    }
    return {};
}

// Leaves capabilities untouched when the node is not present; Add relies on that for its default.
bool GetPowerCapabilities(DevNodeId node, DWORD& capabilities) {
    const auto p = FindPresent(node);
    if (!p)
        return false;
    capabilities = RegReadDword(PresentRoot(), PresentKeyPath(p->instanceId, p->id), "PowerCapabilities");
    return true;
}

// Works on present nodes only. The value lives in the presence record, so it is lost when the node
// goes away, and SetPresent starts again from 0.
bool SetPowerCapabilities(DevNodeId node, DWORD capabilities) {
    const auto p = FindPresent(node);
    return p && RegWriteDword(PresentRoot(), PresentKeyPath(p->instanceId, p->id), "PowerCapabilities",
                              capabilities) == ERROR_SUCCESS;
}

} // namespace qp::devtree
