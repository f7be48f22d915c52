// The user-mode configuration manager: CM_* over the device tree, and the scripted arrivals of
// the machine's devices/pnp.ini that a reenumeration runs:
//
//   [Arrivals]
//   <parent instance id> = <node line as in devtree::SeedFromText>
//   [Install]
//   PendingMs = <how long an arrival keeps an installation pending>
//
// A present device below the reenumerated node whose installation is not done (its
// CONFIGFLAG_REINSTALL, as a printer the kernel host's bus brought in has until its driver is
// installed) keeps one pending as well: PendingMs, else the time Windows' own search for its
// driver takes here.
//
// Several arrivals may name one parent; an arrival below another one's node arrives in the same
// reenumeration. The pending installation belongs to the process that ran the reenumeration
// (the installer that waits for it), on the machine clock of that process.
#include "qp/cm.h"

#include "devtree_internal.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/profile.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qp {
namespace {

constexpr const char* kPnpScript = "devices/pnp.ini";

std::atomic<std::uint64_t> g_PendingUntil{0};

struct Arrival {
    std::string parent;
    devtree::DevNode node;
};

std::vector<Arrival> ScriptedArrivals(ProfileText& script) {
    std::vector<Arrival> arrivals;
    for (const std::string& raw : script.SectionLines("Arrivals")) {
        const std::size_t eq = raw.find('=');
        const std::size_t first = raw.find_first_not_of(" \t");
        if (eq == std::string::npos || first == std::string::npos || raw[first] == ';')
            continue;
        Arrival a;
        a.parent = raw.substr(first, raw.find_last_not_of(" \t", eq - 1) + 1 - first);
        if (devtree::ParseNodeLine(std::string_view(raw).substr(eq + 1), a.node, nullptr))
            arrivals.push_back(std::move(a));
    }
    return arrivals;
}

bool InSubtree(const std::string& instance, DEVINST top) {
    for (DEVINST node = devtree::Locate(instance); node; node = devtree::ParentOf(node))
        if (node == top)
            return true;
    return false;
}

constexpr long kDriverSearchMs = 1500;

long PendingMs(ProfileText* script, long fallback) {
    const auto text = script ? script->Get("Install", "PendingMs") : std::nullopt;
    return text ? std::max(0L, std::strtol(text->c_str(), nullptr, 10)) : fallback;
}

void PendInstallation(long milliseconds) {
    const std::uint64_t until = Clock::NowMs() + static_cast<std::uint64_t>(milliseconds);
    if (until > g_PendingUntil)
        g_PendingUntil = until;
}

// Brings in every scripted node whose parent is present in the subtree; true when one arrived.
bool RunArrivals(DEVINST top) {
    std::optional<ProfileText> read = devtree::ReadPnpScript();
    if (!read)
        return false;
    ProfileText& script = *read;
    bool any = false;
    for (bool progress = true; progress;) {
        progress = false;
        for (Arrival& a : ScriptedArrivals(script)) {
            if (devtree::Locate(a.node.instanceId) || !InSubtree(a.parent, top))
                continue;
            a.node.parent = a.parent;
            progress = devtree::Add(a.node) != 0 || progress;
        }
        any = any || progress;
    }
    if (any)
        PendInstallation(PendingMs(&script, 0));
    return any;
}

// Whether a present device at or below `top` still waits for its installation.
bool WaitsForInstallation(DEVINST top) {
    for (const std::string& instance : devtree::AllInstances()) {
        const auto node = devtree::Read(instance);
        if (node && node->present && (node->configFlags & devtree::CONFIGFLAG_REINSTALL) &&
            InSubtree(instance, top))
            return true;
    }
    return false;
}

} // namespace

std::optional<ProfileText> devtree::ReadPnpScript() {
    std::string text;
    if (!ReadWholeHostFile(MachineRoot() / kPnpScript, text))
        return std::nullopt;
    return ProfileText(text);
}

CONFIGRET CM_Locate_DevNodeA(PDEVINST devInst, const char* deviceId, ULONG flags) {
    if (!devInst)
        return cm::CR_INVALID_POINTER;
    const std::string_view id = deviceId && *deviceId ? std::string_view(deviceId) : devtree::kRootInstance;
    const DEVINST found = devtree::Locate(id, (flags & CM_LOCATE_DEVNODE_PHANTOM) != 0);
    if (!found)
        return cm::CR_NO_SUCH_DEVNODE;
    *devInst = found;
    return cm::CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDA(DEVINST devInst, char* buffer, ULONG bufferLength, ULONG flags) {
    return cm::CONFIGMG_Get_Device_ID(devInst, buffer, bufferLength, flags);
}
CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags) {
    return cm::CONFIGMG_Get_Parent(parent, devInst, flags);
}
CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG flags) {
    return cm::CONFIGMG_Get_Child(child, devInst, flags);
}
CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags) {
    return cm::CONFIGMG_Get_Sibling(sibling, devInst, flags);
}

CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, ULONG) {
    if (!devtree::IsPresent(devInst))
        return cm::CR_INVALID_DEVNODE;
    RunArrivals(devInst);
    if (WaitsForInstallation(devInst)) {
        std::optional<ProfileText> script = devtree::ReadPnpScript();
        PendInstallation(PendingMs(script ? &*script : nullptr, kDriverSearchMs));
    }
    const CONFIGRET result = cm::Reenumerate(devInst);
    return result == cm::CR_DEFAULT ? cm::CR_SUCCESS : result;
}

DWORD CMP_WaitNoPendingInstallEvents(DWORD milliseconds) {
    const std::uint64_t now = Clock::NowMs();
    const std::uint64_t until = g_PendingUntil;
    if (now >= until)
        return 0;
    if (milliseconds != INFINITE && until - now > milliseconds) {
        Sleep(milliseconds);
        return WAIT_TIMEOUT;
    }
    Sleep(static_cast<DWORD>(until - now));
    return 0;
}

} // namespace qp
