// The device tree: one store of device nodes shared by every process of the machine, kept in
// the machine's registry so that every view reads the same data.
//
// A node's persistent part is its instance key (9x: HKLM "Enum\<instance id>"; NT: HKLM
// "SYSTEM\CurrentControlSet\Enum\<instance id>") with the values below. Its present part lives
// only in the current boot: on 9x the key HKEY_DYN_DATA "Config Manager\Enum\<8-hex id>" with
// `HardWareKey` (the instance id) and `Parent` (the parent's id); on NT a volatile `Control`
// subkey of the instance key with `DevNode` and `ParentInstance` (the root's instance key is
// volatile as well). The node id is a hash of the
// instance id (probed on a clash), so it is the same in every process and after a restart.
// Driver keys live under the class key of the family: 9x
// "System\CurrentControlSet\Services\Class\<Class>\nnnn", NT
// "SYSTEM\CurrentControlSet\Control\Class\<Class>\nnnn".
#pragma once

#include "qp/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qp::devtree {

using DevNodeId = DWORD;

// The root of the tree: present from the first use of the store in a boot.
inline constexpr std::string_view kRootInstance = "HTREE\\ROOT\\0";

// The ConfigFlags bit of a device whose installation is not done: a device that arrived with no
// driver has it until a driver is installed on it, and while a present one has it, looking for
// new hardware (reenumeration) keeps an installation pending.
inline constexpr DWORD CONFIGFLAG_REINSTALL = 0x20;

// What a node carries. Empty strings and lists are values left unwritten.
struct DevNode {
    std::string instanceId;                 // "USB\VID_vvvv&PID_pppp\<serial>", "LPTENUM\...", "ROOT\..."
    std::string parent;                     // the parent's instance id; empty: the root
    std::vector<std::string> hardwareIds;   // HardwareID
    std::vector<std::string> compatibleIds; // CompatibleIDs
    std::string className;                  // Class
    std::string classGuid;                  // ClassGUID
    std::string deviceDesc;                 // DeviceDesc
    std::string mfg;                        // Mfg
    std::string driver;                     // Driver: "<Class>\nnnn" below the class key
    std::string service;                    // Service (NT family)
    std::string location;                   // LocationInformation (NT family)
    std::string portName;                   // PortName
    DWORD configFlags = 0;                  // ConfigFlags
    DWORD capabilities = 0;                 // Capabilities
    bool present = true;
};

// Creates the node, or updates the values of one that exists, and sets its present part. The
// parent must be present (the root when empty). 0 when the parent is missing or the id invalid.
QP_API DevNodeId Add(const DevNode& node);
// Reads a node back from its instance key (present part included); nullopt when unknown.
QP_API std::optional<DevNode> Read(std::string_view instanceId);
// Present part only: a node that leaves keeps its instance key; its present children leave too.
QP_API bool SetPresent(std::string_view instanceId, bool present);
// Removes the node, its present descendants and their instance keys (emptied device and
// enumerator keys go too).
QP_API bool Remove(std::string_view instanceId);

// The id of a node; 0 when it is unknown, or not present and `phantomToo` is false.
QP_API DevNodeId Locate(std::string_view instanceId, bool phantomToo = false);
QP_API std::string InstanceOf(DevNodeId node);
QP_API bool IsPresent(DevNodeId node);
QP_API DevNodeId ParentOf(DevNodeId node);
// Present children in instance-id order.
QP_API std::vector<DevNodeId> ChildrenOf(DevNodeId node);
// Instance ids of every node with an instance key (present or not), sorted.
QP_API std::vector<std::string> AllInstances();

// Registry paths below HKEY_LOCAL_MACHINE for the current family.
QP_API std::string EnumRoot();                                   // "Enum" or "SYSTEM\CurrentControlSet\Enum"
QP_API std::string InstanceKeyPath(std::string_view instanceId); // EnumRoot() + "\" + id
QP_API std::string ClassRoot();                                  // the family's class key
QP_API std::string DriverKeyPath(std::string_view driver);       // ClassRoot() + "\" + driver
// A new driver key "<Class>\nnnn" (the first free four-digit number) with the given string
// values; returns the name to store as the node's Driver value, empty on failure.
QP_API std::string CreateDriverKey(std::string_view className,
                                   const std::vector<std::pair<std::string, std::string>>& values);

// Power capabilities (the configuration manager's bits); kept with the present part.
QP_API bool GetPowerCapabilities(DevNodeId node, DWORD& capabilities);
QP_API bool SetPowerCapabilities(DevNodeId node, DWORD capabilities);

// Seeds nodes from text (tests, `Qmachine devices seed`), one per line: "<instance id>
// [key=value]..." with keys parent,
// hardware, compatible (comma lists), class, guid, desc, mfg, driver, service, location, port,
// present (0/1). Blank lines and lines starting with ";" or "#" are skipped. False with *error
// naming the first bad line.
QP_API bool SeedFromText(std::string_view text, std::string* error);

} // namespace qp::devtree
