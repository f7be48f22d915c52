// The Windows 98 configuration manager for kernel drivers: CONFIGMG_* over the device tree,
// and the enumerator callbacks that drivers register, with the events the PnP side sends them.
// Callbacks are function pointers into a driver loaded in this process, so they live in a table
// of this process, keyed by devnode id; the tree itself is the machine's (qp/devtree.h).
#include "qp/cm.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace qp::cm {
namespace {

// Keeps one optional callback per devnode and answers driver queries about the device tree and its
// registry keys. The query functions check their arguments, turn a devnode into an instance id or
// key path, and report the outcome as a CONFIGRET. SendEvent is the one route to the callbacks:
// Reenumerate and RemoveDevNode call it in a fixed order, and it logs the results. Callbacks and
// log share one mutex, taken through Locked, which is not held while a callback runs.
struct Enumerator {
    CMENUMHANDLER handler = nullptr;
    ULONG flags = 0;
};

struct Table {
    std::mutex lock;
    std::map<DEVNODE, Enumerator> enumerators;
    // Receives an entry for each event sent, including those for devnodes without a handler, in
    // the order in which the events finished.
    std::vector<EventRecord> log;
};
Table& Enumerators() {
    // Built on first use, so it is ready even when called during the start-up of other static
    // objects.
    static Table table;
    return table;
}
// Runs `f` on the table under its lock.
template <class F> auto Locked(F f) {
    // The plain auto return type hands back a copy, so no reference into the table outlives the
    // lock. The mutex is not recursive: f must not call Locked again.
    Table& t = Enumerators();
    std::lock_guard guard(t.lock);
    return f(t);
}

// Another machine has another tree: its callbacks and log start empty.
struct ResetRegistration {
    ResetRegistration() {
        RegisterResetHook([] { ResetEnumerators(); });
    }
} g_ResetRegistration;

// The key a devnode's registry values live in: its instance key, or its driver key.
bool NodeKeyPath(DEVNODE devNode, const char* subKey, ULONG flags, std::string& path) {
    // Yields a path relative to HKEY_LOCAL_MACHINE. It fails for an unknown devnode, and also when
    // the driver key is asked for but the devnode has no driver assigned.
    const std::string instance = devtree::InstanceOf(devNode);
    if (instance.empty())
        return false;
    if (flags & CM_REGISTRY_SOFTWARE) {
        const auto node = devtree::Read(instance);
        if (!node || node->driver.empty())
            return false;
        path = devtree::DriverKeyPath(node->driver);
    } else {
        path = devtree::InstanceKeyPath(instance);
    }
    if (subKey && *subKey)
        path += std::string("\\") + subKey;
    return true;
}

// Copies text with its terminator when it fits.
CONFIGRET CopyOut(const std::string& text, void* buffer, ULONG bufferLength) {
    if (!buffer)
        return CR_INVALID_POINTER;
    // The terminator counts: a text of 10 characters needs a buffer of 11. When it does not fit,
    // nothing is copied.
    if (bufferLength < text.size() + 1)
        return CR_BUFFER_SMALL;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return CR_SUCCESS;
}

// Shared body of the child, sibling and parent queries. pick returns 0 for "none", which becomes
// CR_NO_SUCH_DEVNODE, and *out is written only on success.
CONFIGRET Relative(PDEVNODE out, DEVNODE devNode, DEVNODE (*pick)(DEVNODE)) {
    if (!out)
        return CR_INVALID_POINTER;
    if (!devtree::IsPresent(devNode))
        return CR_INVALID_DEVNODE;
    const DEVNODE found = pick(devNode);
    if (!found)
        return CR_NO_SUCH_DEVNODE;
    *out = found;
    return CR_SUCCESS;
}

DEVNODE FirstChild(DEVNODE node) {
    const auto children = devtree::ChildrenOf(node);
    return children.empty() ? 0 : children.front();
}
DEVNODE NextSibling(DEVNODE node) {
    const auto siblings = devtree::ChildrenOf(devtree::ParentOf(node));
    auto at = std::find(siblings.begin(), siblings.end(), node);
    // The end test must come before ++at, since an end iterator cannot be advanced. With siblings
    // 4, 7, 9, node 7 gives 9 and node 9 gives 0.
    return at == siblings.end() || ++at == siblings.end() ? 0 : *at;
}

} // namespace

CONFIGRET CONFIGMG_Register_Enumerator(DEVNODE devNode, CMENUMHANDLER handler, ULONG flags) {
    if (!handler)
        return CR_INVALID_POINTER;
    if (!devtree::IsPresent(devNode))
        return CR_INVALID_DEVNODE;
    // Registering again for the same devnode replaces its earlier handler and flags.
    Locked([&](Table& t) { return t.enumerators[devNode] = {handler, flags}; });
    return CR_SUCCESS;
}

// A null or empty id means the root devnode.
CONFIGRET CONFIGMG_Locate_DevNode(PDEVNODE devNode, const char* deviceId, ULONG) {
    if (!devNode)
        return CR_INVALID_POINTER;
    const DEVNODE found =
        devtree::Locate(deviceId && *deviceId ? std::string_view(deviceId) : devtree::kRootInstance);
    if (!found)
        return CR_NO_SUCH_DEVNODE;
    *devNode = found;
    return CR_SUCCESS;
}

CONFIGRET CONFIGMG_Get_Child(PDEVNODE child, DEVNODE devNode, ULONG) {
    return Relative(child, devNode, FirstChild);
}
CONFIGRET CONFIGMG_Get_Sibling(PDEVNODE sibling, DEVNODE devNode, ULONG) {
    return Relative(sibling, devNode, NextSibling);
}
CONFIGRET CONFIGMG_Get_Parent(PDEVNODE parent, DEVNODE devNode, ULONG) {
    return Relative(parent, devNode, devtree::ParentOf);
}

// The size leaves out the terminator, so a caller must add one before passing a buffer to
// CONFIGMG_Get_Device_ID: an id reported as 20 needs 21 bytes.
CONFIGRET CONFIGMG_Get_Device_ID_Size(ULONG* length, DEVNODE devNode, ULONG) {
    if (!length)
        return CR_INVALID_POINTER;
    const std::string id = devtree::InstanceOf(devNode);
    if (id.empty())
        return CR_INVALID_DEVNODE;
    *length = static_cast<ULONG>(id.size());
    return CR_SUCCESS;
}

CONFIGRET CONFIGMG_Get_Device_ID(DEVNODE devNode, void* buffer, ULONG bufferLength, ULONG) {
    const std::string id = devtree::InstanceOf(devNode);
    return id.empty() ? CR_INVALID_DEVNODE : CopyOut(id, buffer, bufferLength);
}

// As with the device id, the length excludes the terminator that CONFIGMG_Get_DevNode_Key also
// copies.
CONFIGRET CONFIGMG_Get_DevNode_Key_Size(ULONG* length, DEVNODE devNode, const char* subKey, ULONG flags) {
    if (!length)
        return CR_INVALID_POINTER;
    std::string path;
    if (!NodeKeyPath(devNode, subKey, flags, path))
        return CR_INVALID_DEVNODE;
    *length = static_cast<ULONG>(path.size());
    return CR_SUCCESS;
}

CONFIGRET CONFIGMG_Get_DevNode_Key(DEVNODE devNode, const char* subKey, void* buffer, ULONG bufferLength,
                                   ULONG flags) {
    std::string path;
    return NodeKeyPath(devNode, subKey, flags, path) ? CopyOut(path, buffer, bufferLength)
                                                     : CR_INVALID_DEVNODE;
}

CONFIGRET CONFIGMG_Read_Registry_Value(DEVNODE devNode, const char* subKey, const char* valueName,
                                       ULONG expectedType, void* buffer, ULONG* length, ULONG flags) {
    if (!length)
        return CR_INVALID_POINTER;
    std::string path;
    // Tested separately because NodeKeyPath fails for two reasons. An unknown devnode is reported
    // as invalid, while a known one without a driver key ends in CR_NO_SUCH_VALUE below.
    if (devtree::InstanceOf(devNode).empty())
        return CR_INVALID_DEVNODE;
    RegValue value;
    if (!NodeKeyPath(devNode, subKey, flags, path) ||
        !RegReadValue(HKEY_LOCAL_MACHINE, path, valueName ? valueName : "", value))
        return CR_NO_SUCH_VALUE;
    // REG_NONE accepts a value of whatever type. On a mismatch *length keeps the caller's number.
    if (expectedType != REG_NONE && expectedType != value.type)
        return CR_WRONG_TYPE;
    // *length is both input and output, so the buffer size is saved before the value's size
    // replaces it. With room for 4 bytes and a value of 10, the caller gets CR_BUFFER_SMALL and
    // 10, and can retry; a null buffer asks for the size in the same way.
    const ULONG room = *length;
    *length = static_cast<ULONG>(value.data.size());
    if (!buffer || room < value.data.size())
        return CR_BUFFER_SMALL;
    std::memcpy(buffer, value.data.data(), value.data.size());
    return CR_SUCCESS;
}

CONFIGRET CONFIGMG_Write_Registry_Value(DEVNODE devNode, const char* subKey, const char* valueName,
                                        ULONG type, const void* buffer, ULONG length, ULONG flags) {
    if (!buffer && length)
        return CR_INVALID_POINTER;
    std::string path;
    if (!NodeKeyPath(devNode, subKey, flags, path))
        return CR_INVALID_DEVNODE;
    HKEY key = nullptr;
    // Creates the key when it does not exist yet, so a value can be written under a new subKey.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return CR_REGISTRY_ERROR;
    const LONG rc = RegSetValueExA(key, valueName, 0, type, static_cast<const BYTE*>(buffer), length);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? CR_SUCCESS : CR_REGISTRY_ERROR;
}

CONFIGRET CONFIGMG_Create_DevNode(PDEVNODE devNode, const char* deviceId, DEVNODE parent, ULONG) {
    if (!devNode || !deviceId)
        return CR_INVALID_POINTER;
    // An id already in the tree is not added twice: its devnode is still handed out, with a
    // distinct code, and the parent argument is not examined.
    if (const DEVNODE existing = devtree::Locate(deviceId)) {
        *devNode = existing;
        return CR_ALREADY_SUCH_DEVNODE;
    }
    const std::string parentId = devtree::InstanceOf(parent);
    if (parentId.empty() || !devtree::IsPresent(parent))
        return CR_INVALID_DEVNODE;
    devtree::DevNode node;
    node.instanceId = deviceId;
    node.parent = parentId;
    const DEVNODE created = devtree::Add(node);
    if (!created)
        return CR_FAILURE;
    *devNode = created;
    return CR_SUCCESS;
}

CONFIGRET CONFIGMG_Get_DevNode_PowerCapabilities(DEVNODE devNode, ULONG* capabilities, ULONG) {
    if (!capabilities)
        return CR_INVALID_POINTER;
    // Read into a local, so the caller's variable stays unchanged on failure.
    DWORD value = 0;
    if (!devtree::GetPowerCapabilities(devNode, value))
        return CR_INVALID_DEVNODE;
    *capabilities = value;
    return CR_SUCCESS;
}

CONFIGRET CONFIGMG_Set_DevNode_PowerCapabilities(DEVNODE devNode, ULONG capabilities, ULONG) {
    return devtree::SetPowerCapabilities(devNode, capabilities) ? CR_SUCCESS : CR_INVALID_DEVNODE;
}

void* HeapAllocate(ULONG bytes, ULONG) {
    // The block is zero-filled. A request for 0 bytes is raised to 1, since calloc may return null
    // for size 0, which would look like a failure.
    return std::calloc(1, bytes ? bytes : 1);
}
void HeapFree(void* block, ULONG) {
    std::free(block);
}

// ---------------------------------------------------------------------------------------------
CONFIGRET SendEvent(CONFIGFUNC func, DEVNODE toDevNode, DEVNODE aboutDevNode, SUBCONFIGFUNC subFunc,
                    ULONG flags) {
    // Copies the entry out so that the lock is released before the call. A devnode without an
    // entry gives a null handler, and the event then results in CR_DEFAULT.
    const Enumerator e = Locked([&](Table& t) {
        const auto at = t.enumerators.find(toDevNode);
        return at == t.enumerators.end() ? Enumerator{} : at->second;
    });
    // The callback runs unlocked: it calls back into the configuration manager.
    const CONFIGRET result =
        e.handler ? e.handler(func, subFunc, toDevNode, aboutDevNode, flags) : CR_DEFAULT;
    // Logged after the callback returns, so events sent from inside a callback appear before the
    // one that caused them.
    Locked([&](Table& t) { return t.log.push_back({func, toDevNode, aboutDevNode, result}); });
    return result;
}

CONFIGRET Reenumerate(DEVNODE devNode) {
    // Must be taken before CONFIG_ENUMERATE, during which the handler may create children. If the
    // list goes from {3} to {3, 5}, only 5 is set up and then started.
    const auto before = devtree::ChildrenOf(devNode);
    const CONFIGRET result = SendEvent(CONFIG_ENUMERATE, devNode, devNode);
    for (DEVNODE child : devtree::ChildrenOf(devNode)) {
        if (std::find(before.begin(), before.end(), child) != before.end())
            continue;
        SendEvent(CONFIG_SETUP, devNode, child);
        SendEvent(CONFIG_START, devNode, child);
    }
    // This is the answer to CONFIG_ENUMERATE alone; the setup and start results are found only in
    // the log.
    return result;
}

CONFIGRET RemoveDevNode(DEVNODE devNode) {
    if (!devtree::IsPresent(devNode))
        return CR_INVALID_DEVNODE;
    // Children go first, while this devnode's handler is still registered, because their
    // CONFIG_REMOVE is sent to it. The event for the devnode itself goes to its parent's handler.
    for (DEVNODE child : devtree::ChildrenOf(devNode))
        RemoveDevNode(child);
    const CONFIGRET result = SendEvent(CONFIG_REMOVE, devtree::ParentOf(devNode), devNode);
    Locked([&](Table& t) { return t.enumerators.erase(devNode); });
    devtree::SetPresent(devtree::InstanceOf(devNode), false);
    // The handler's answer is passed on but does not stop the removal, which has already been
    // done.
    return result;
}

bool HasEnumerator(DEVNODE devNode) {
    // Looks at this devnode only, not at its ancestors.
    return Locked([&](Table& t) { return t.enumerators.count(devNode) != 0; });
}

std::vector<EventRecord> EventLog() {
    return Locked([](Table& t) { return t.log; });
}

void ResetEnumerators() {
    Locked([](Table& t) {
        t.enumerators.clear();
        t.log.clear();
    });
}

} // namespace qp::cm
