// The configuration manager over the device tree (qp/devtree.h): the Windows 98 CONFIGMG_*
// services a kernel driver calls (namespace qp::cm), and the user-mode CM_* calls.
//
// Enumerator callbacks are kept by the process that registers them (the kernel host, or the
// in-process kernel of a unit test): events reach a callback only in that process. Every event
// sent and the callback's answer are kept in a log of the process for tests to read.
#pragma once

#include "qp/devtree.h"
#include "qp/types.h"

#include <string>
#include <vector>

namespace qp::cm {

using CONFIGRET = DWORD;
using DEVNODE = devtree::DevNodeId;
using PDEVNODE = DEVNODE*;
using CONFIGFUNC = ULONG;
using SUBCONFIGFUNC = ULONG;

inline constexpr CONFIGRET CR_SUCCESS = 0;
inline constexpr CONFIGRET CR_DEFAULT = 1;
inline constexpr CONFIGRET CR_OUT_OF_MEMORY = 2;
inline constexpr CONFIGRET CR_INVALID_POINTER = 3;
inline constexpr CONFIGRET CR_INVALID_FLAG = 4;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 5;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 13;
inline constexpr CONFIGRET CR_ALREADY_SUCH_DEVNODE = 16;
inline constexpr CONFIGRET CR_FAILURE = 19;
inline constexpr CONFIGRET CR_REGISTRY_ERROR = 20;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 26;
inline constexpr CONFIGRET CR_NO_SUCH_VALUE = 37;
inline constexpr CONFIGRET CR_WRONG_TYPE = 38;

// Enumerator events (CONFIGFUNC).
inline constexpr CONFIGFUNC CONFIG_FILTER = 0;
inline constexpr CONFIGFUNC CONFIG_START = 1;
inline constexpr CONFIGFUNC CONFIG_STOP = 2;
inline constexpr CONFIGFUNC CONFIG_TEST = 3;
inline constexpr CONFIGFUNC CONFIG_REMOVE = 4;
inline constexpr CONFIGFUNC CONFIG_ENUMERATE = 5;
inline constexpr CONFIGFUNC CONFIG_SETUP = 6;
inline constexpr CONFIGFUNC CONFIG_VERIFY_DEVICE = 11;

// Registry value flags: the devnode's hardware key (its instance key) or its software key
// (its driver key).
inline constexpr ULONG CM_REGISTRY_HARDWARE = 0;
inline constexpr ULONG CM_REGISTRY_SOFTWARE = 1;

// Power capability bits.
inline constexpr ULONG CM_POWERSTATE_D0 = 0x1;
inline constexpr ULONG CM_POWERSTATE_D1 = 0x2;
inline constexpr ULONG CM_POWERSTATE_D2 = 0x4;
inline constexpr ULONG CM_POWERSTATE_D3 = 0x8;

// (event, sub-event, the devnode the enumerator runs for, the devnode the event is about, flags).
using CMENUMHANDLER = CONFIGRET (*)(CONFIGFUNC func, SUBCONFIGFUNC subFunc, DEVNODE toDevNode,
                                    DEVNODE aboutDevNode, ULONG flags);

QP_API CONFIGRET CONFIGMG_Register_Enumerator(DEVNODE devNode, CMENUMHANDLER handler, ULONG flags);
QP_API CONFIGRET CONFIGMG_Locate_DevNode(PDEVNODE devNode, const char* deviceId, ULONG flags);
QP_API CONFIGRET CONFIGMG_Get_Child(PDEVNODE child, DEVNODE devNode, ULONG flags);
QP_API CONFIGRET CONFIGMG_Get_Sibling(PDEVNODE sibling, DEVNODE devNode, ULONG flags);
QP_API CONFIGRET CONFIGMG_Get_Parent(PDEVNODE parent, DEVNODE devNode, ULONG flags);
// The length of the device id without its terminator.
QP_API CONFIGRET CONFIGMG_Get_Device_ID_Size(ULONG* length, DEVNODE devNode, ULONG flags);
// The id with its terminator when it fits; CR_BUFFER_SMALL (nothing written) otherwise.
QP_API CONFIGRET CONFIGMG_Get_Device_ID(DEVNODE devNode, void* buffer, ULONG bufferLength, ULONG flags);
// The key below HKEY_LOCAL_MACHINE (hardware or software, see the flags), followed by "\" and
// `subKey` when one is given; the size is without the terminator.
QP_API CONFIGRET CONFIGMG_Get_DevNode_Key_Size(ULONG* length, DEVNODE devNode, const char* subKey,
                                               ULONG flags);
QP_API CONFIGRET CONFIGMG_Get_DevNode_Key(DEVNODE devNode, const char* subKey, void* buffer,
                                          ULONG bufferLength, ULONG flags);
// A value of the devnode's key (or of `subKey` below it). `expectedType` REG_NONE takes any type;
// another type that differs gives CR_WRONG_TYPE. A missing key or value gives CR_NO_SUCH_VALUE;
// a short buffer CR_BUFFER_SMALL with the length needed in *length.
QP_API CONFIGRET CONFIGMG_Read_Registry_Value(DEVNODE devNode, const char* subKey, const char* valueName,
                                              ULONG expectedType, void* buffer, ULONG* length, ULONG flags);
// Creates the key (and `subKey`) when missing.
QP_API CONFIGRET CONFIGMG_Write_Registry_Value(DEVNODE devNode, const char* subKey, const char* valueName,
                                               ULONG type, const void* buffer, ULONG length, ULONG flags);
// A present child of `parent` with its instance key; CR_ALREADY_SUCH_DEVNODE (and *devNode set)
// when a present devnode has that id.
QP_API CONFIGRET CONFIGMG_Create_DevNode(PDEVNODE devNode, const char* deviceId, DEVNODE parent, ULONG flags);
QP_API CONFIGRET CONFIGMG_Get_DevNode_PowerCapabilities(DEVNODE devNode, ULONG* capabilities, ULONG flags);
QP_API CONFIGRET CONFIGMG_Set_DevNode_PowerCapabilities(DEVNODE devNode, ULONG capabilities, ULONG flags);

// The VMM heap a Windows 98 driver allocates from.
QP_API void* HeapAllocate(ULONG bytes, ULONG flags);
QP_API void HeapFree(void* block, ULONG flags);

// ---- Driving the enumerators (the PnP side and tests) ---------------------------------------
// Sends one event to the enumerator registered on `toDevNode`; CR_DEFAULT when none is.
QP_API CONFIGRET SendEvent(CONFIGFUNC func, DEVNODE toDevNode, DEVNODE aboutDevNode,
                           SUBCONFIGFUNC subFunc = 0, ULONG flags = 0);
// Re-enumerates a devnode: CONFIG_ENUMERATE to its enumerator, then CONFIG_SETUP and
// CONFIG_START for every child that appeared. Returns the enumerate event's answer.
QP_API CONFIGRET Reenumerate(DEVNODE devNode);
// A devnode leaves: CONFIG_REMOVE to its parent's enumerator, then its present part goes.
QP_API CONFIGRET RemoveDevNode(DEVNODE devNode);
QP_API bool HasEnumerator(DEVNODE devNode);

struct EventRecord {
    CONFIGFUNC func = 0;
    DEVNODE to = 0;
    DEVNODE about = 0;
    CONFIGRET result = CR_DEFAULT;
};
QP_API std::vector<EventRecord> EventLog();
// Forgets every registered enumerator and the log (a driver unload, a restart, a test's end).
QP_API void ResetEnumerators();

} // namespace qp::cm

namespace qp {

// ---- User-mode configuration manager ---------------------------------------------------------
using DEVINST = DWORD;
using PDEVINST = DEVINST*;
using CONFIGRET = cm::CONFIGRET;

inline constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0;
inline constexpr ULONG CM_LOCATE_DEVNODE_PHANTOM = 1;

// A null or empty id gives the root.
QP_API CONFIGRET CM_Locate_DevNodeA(PDEVINST devInst, const char* deviceId, ULONG flags);
QP_API CONFIGRET CM_Get_Device_IDA(DEVINST devInst, char* buffer, ULONG bufferLength, ULONG flags);
QP_API CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags);
QP_API CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG flags);
QP_API CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags);
// Runs the scripted arrivals of the machine's devices/pnp.ini for the subtree, then re-enumerates it.
QP_API CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, ULONG flags);
// 0 when no scripted installation is pending, else WAIT_TIMEOUT (258) after `milliseconds` on
// the machine clock.
QP_API DWORD CMP_WaitNoPendingInstallEvents(DWORD milliseconds);

} // namespace qp
