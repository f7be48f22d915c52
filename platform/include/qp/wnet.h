// Network browsing over the simulated network, and the sockets start-up. The network is the
// machine's net/ folder: every net/<NAME> is a server machine (its own registry and spooler).
// The tree a walk sees: one provider record, its workgroups, their servers, each server's print
// shares (its spooler's shared printers). net/network.ini names the workgroups:
//   [Network]   Workgroup=WORKGROUP          (the default workgroup of every server)
//   [<NAME>]    Workgroup=OTHER              (a server's own, when it differs)
// Without any server the network is not there: WNetOpenEnum gives 1222.
#pragma once

#include "qp/types.h"

namespace qp {

inline constexpr DWORD RESOURCE_CONNECTED = 1;
inline constexpr DWORD RESOURCE_GLOBALNET = 2;
inline constexpr DWORD RESOURCE_REMEMBERED = 3;

inline constexpr DWORD RESOURCETYPE_ANY = 0;
inline constexpr DWORD RESOURCETYPE_DISK = 1;
inline constexpr DWORD RESOURCETYPE_PRINT = 2;

inline constexpr DWORD RESOURCEDISPLAYTYPE_GENERIC = 0;
inline constexpr DWORD RESOURCEDISPLAYTYPE_DOMAIN = 1;
inline constexpr DWORD RESOURCEDISPLAYTYPE_SERVER = 2;
inline constexpr DWORD RESOURCEDISPLAYTYPE_SHARE = 3;
inline constexpr DWORD RESOURCEDISPLAYTYPE_NETWORK = 6;

inline constexpr DWORD RESOURCEUSAGE_CONNECTABLE = 1;
inline constexpr DWORD RESOURCEUSAGE_CONTAINER = 2;

// The provider of the simulated network.
inline constexpr const char* NETWORK_PROVIDER = "Quintrel Network";

struct NETRESOURCEA {
    DWORD dwScope;
    DWORD dwType;
    DWORD dwDisplayType;
    DWORD dwUsage;
    LPSTR lpLocalName;
    LPSTR lpRemoteName;
    LPSTR lpComment;
    LPSTR lpProvider;
};

// Global scope only (the others list nothing). A null container is the top of the network; a
// container is a record a walk returned with RESOURCEUSAGE_CONTAINER (else 1207).
QP_API DWORD WNetOpenEnumA(DWORD scope, DWORD type, DWORD usage, const NETRESOURCEA* container,
                           HANDLE* enumeration);
// *count 0xFFFFFFFF asks for as many as fit. 0 with records, 259 when the enumeration is done,
// 234 with *size set when not even the next record fits.
QP_API DWORD WNetEnumResourceA(HANDLE enumeration, LPDWORD count, LPVOID buffer, LPDWORD size);
QP_API DWORD WNetCloseEnum(HANDLE enumeration);

// Sockets start-up: 0, or the fault point "net.WSAStartup"'s error (10091 is "not ready").
inline constexpr int WSASYSNOTREADY = 10091;
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
QP_API int WSAStartup(WORD version, WSADATA* data);
QP_API int WSACleanup();

} // namespace qp
