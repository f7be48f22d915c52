// Network browsing: the enumeration handle holds the records of one container, taken when it is
// opened, and hands them out in blocks. Records are packed into the caller's buffer from both
// ends: the NETRESOURCE records from the front, their strings from the back.
#include "spool_internal.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/profile.h"
#include "qp/runtime.h"
#include "qp/wnet.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qp {

namespace {

namespace fs = std::filesystem;
namespace sd = spool::detail;

constexpr const char* kDefaultWorkgroup = "WORKGROUP";

// The same four numbers and two strings a NETRESOURCE carries, but owning their text. A caller
// that passes a returned record back as the container hands its display type and remote name to
// Children, which picks the next level down by them.
struct Resource {
    DWORD type = RESOURCETYPE_ANY, display = RESOURCEDISPLAYTYPE_GENERIC, usage = 0;
    std::string remote, comment;
};

// The records of an open handle don't change after opening; only next moves, and it counts the
// records already handed out, so items[next] is the first record still owed.
struct Enumeration : KernelObject {
    std::vector<Resource> items;
    std::size_t next = 0;
};

// The server machines under net/, sorted by case-folded name as a folder listing gives them.
std::vector<std::string> Servers() {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing net folder from throwing: the iterator then equals end
    // and the list stays empty. Plain files there, such as network.ini, are not servers.
    for (fs::directory_iterator it(MachineRoot() / "net", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec))
            names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ToUpper(a) < ToUpper(b); });
    return names;
}

std::string NetworkIni() {
    return (MachineRoot() / "net" / "network.ini").string();
}

// The server's own section wins over [Network], and the built-in name comes last. An empty value
// counts as no entry at either step.
std::string WorkgroupOf(const std::string& server) {
    const std::string ini = NetworkIni();
    if (auto own = ReadProfileValue(ini, server, "Workgroup"); own && !own->empty())
        return *own;
    auto common = ReadProfileValue(ini, "Network", "Workgroup");
    return common && !common->empty() ? *common : kDefaultWorkgroup;
}

std::vector<Resource> Workgroups() {
    std::vector<Resource> groups;
    for (const auto& server : Servers()) {
        const std::string group = WorkgroupOf(server);
        // Names differing only in case are one group, spelled as its first server has it: "Office"
        // and then "OFFICE" list a single "Office". ServersOf must compare the same way, or the
        // second server would be missing below it.
        if (std::none_of(groups.begin(), groups.end(),
                         [&](const Resource& r) { return EqualNoCase(r.remote, group); }))
            groups.push_back(
                {RESOURCETYPE_ANY, RESOURCEDISPLAYTYPE_DOMAIN, RESOURCEUSAGE_CONTAINER, group, {}});
    }
    return groups;
}

std::vector<Resource> ServersOf(std::string_view group) {
    std::vector<Resource> servers;
    for (const auto& server : Servers())
        if (EqualNoCase(WorkgroupOf(server), group))
            servers.push_back(
                {RESOURCETYPE_ANY, RESOURCEDISPLAYTYPE_SERVER, RESOURCEUSAGE_CONTAINER, "\\\\" + server, {}});
    return servers;
}

// A server's print shares: its spooler's shared printers, by share name, with their comments.
std::vector<Resource> SharesOf(std::string_view server) {
    std::vector<Resource> shares;
    sd::Hive hive(server);
    // A server whose hive does not open lists no shares, so enumerating it still succeeds, with
    // nothing in it.
    if (hive.result() != ERROR_SUCCESS)
        return shares;
    for (const auto& printer : sd::PrinterNames(hive.key())) {
        sd::PrinterFacts facts;
        if (!sd::ReadPrinterFacts(std::string(server), printer, facts) ||
            !(facts.attributes & PRINTER_ATTRIBUTE_SHARED))
            continue;
        // A shared printer without a share name is listed under its printer name.
        const std::string share = facts.share.empty() ? printer : facts.share;
        shares.push_back({RESOURCETYPE_PRINT, RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE,
                          "\\\\" + std::string(server) + "\\" + share, facts.comment});
    }
    return shares;
}

// The records below a container; false with 1207 when it is none.
bool Children(const NETRESOURCEA* container, std::vector<Resource>& items) {
    // The walk starts here: no container gives the single network record, that gives the
    // workgroups, a workgroup its servers, and a server its print shares.
    if (!container) {
        items.push_back(
            {RESOURCETYPE_ANY, RESOURCEDISPLAYTYPE_NETWORK, RESOURCEUSAGE_CONTAINER, NETWORK_PROVIDER, {}});
        return true;
    }
    // Shares are marked connectable only, so the walk ends at them.
    if (!(container->dwUsage & RESOURCEUSAGE_CONTAINER))
        return false;
    const std::string remote = container->lpRemoteName ? container->lpRemoteName : "";
    switch (container->dwDisplayType) {
    case RESOURCEDISPLAYTYPE_NETWORK:
        items = Workgroups();
        return true;
    case RESOURCEDISPLAYTYPE_DOMAIN:
        items = ServersOf(remote);
        return true;
    case RESOURCEDISPLAYTYPE_SERVER:
        // At least one character must follow the backslashes ServersOf put in front: "\\SRV"
        // becomes "SRV", while "\\" alone is refused.
        if (remote.size() > 2 && remote.compare(0, 2, "\\\\") == 0) {
            items = SharesOf(std::string_view(remote).substr(2));
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Records of type ANY pass every filter, so asking for disks still shows workgroups and servers
// and drops only the print shares.
bool Matches(const Resource& r, DWORD type) {
    return type == RESOURCETYPE_ANY || r.type == RESOURCETYPE_ANY || r.type == type;
}

std::size_t StringBytes(const std::string& s) {
    return s.empty() ? 0 : s.size() + 1;
}

// Must count exactly what put writes in WNetEnumResourceA, where an empty string takes no bytes
// and becomes a null pointer. An undercount would let the strings run down into the records.
std::size_t RecordBytes(const Resource& r) {
    return sizeof(NETRESOURCEA) + StringBytes(r.remote) + StringBytes(r.comment) +
           sizeof(char) * (std::strlen(NETWORK_PROVIDER) + 1);
}

} // namespace

DWORD WNetOpenEnumA(DWORD scope, DWORD type, DWORD, const NETRESOURCEA* container, HANDLE* enumeration) {
    if (!enumeration)
        return ERROR_INVALID_PARAMETER;
    *enumeration = nullptr;
    // Tested before the container, so a machine without servers reports no network whatever was
    // passed.
    if (Servers().empty())
        return ERROR_NO_NETWORK;
    auto state = std::make_shared<Enumeration>();
    // Other scopes open a valid handle with no records, whose first enumeration call reports no
    // more items.
    if (scope == RESOURCE_GLOBALNET) {
        std::vector<Resource> items;
        if (!Children(container, items))
            return ERROR_NOT_CONTAINER;
        for (auto& item : items)
            if (Matches(item, type))
                state->items.push_back(std::move(item));
    }
    *enumeration = InsertHandle(std::move(state));
    return ERROR_SUCCESS;
}

DWORD WNetEnumResourceA(HANDLE enumeration, LPDWORD count, LPVOID buffer, LPDWORD size) {
    auto state = LookupHandleAs<Enumeration>(enumeration);
    if (!state)
        return ERROR_INVALID_HANDLE;
    if (!count || !size)
        return ERROR_INVALID_PARAMETER;
    // Comes before any look at the buffer, so a finished enumeration ends the caller's loop even
    // when the buffer is null or too small.
    if (state->next >= state->items.size()) {
        *count = 0;
        return ERROR_NO_MORE_ITEMS;
    }
    // How many of the next records fit.
    std::size_t fit = 0, used = 0;
    // A count of 0xFFFFFFFF, the usual request for as many as possible, needs no special case: the
    // items or the buffer run out first.
    while (state->next + fit < state->items.size() && fit < *count) {
        const std::size_t bytes = RecordBytes(state->items[state->next + fit]);
        if (!buffer || used + bytes > *size)
            break;
        used += bytes;
        ++fit;
    }
    // Not even one record went in. The caller learns the size the next one needs, and next stays
    // put, so a retry with a larger buffer gets that same record.
    if (fit == 0) {
        *size = DWORD(RecordBytes(state->items[state->next]));
        return ERROR_MORE_DATA;
    }
    auto* records = static_cast<NETRESOURCEA*>(buffer);
    auto* bytes = static_cast<char*>(buffer);
    std::size_t end = *size;
    // Copies a string below the ones already placed and returns its address in the caller's
    // buffer, so the pointers last only as long as that buffer. The fit loop has already reserved
    // the room, so end cannot drop into the records.
    auto put = [&](const std::string& s) -> LPSTR {
        if (s.empty())
            return nullptr;
        end -= s.size() + 1;
        std::memcpy(bytes + end, s.c_str(), s.size() + 1);
        return bytes + end;
    };
    for (std::size_t i = 0; i < fit; ++i) {
        const Resource& r = state->items[state->next + i];
        records[i] = NETRESOURCEA{
            RESOURCE_GLOBALNET,   r.type, r.display, r.usage, nullptr, put(r.remote), put(r.comment),
            put(NETWORK_PROVIDER)};
    }
    state->next += fit;
    *count = DWORD(fit);
    return ERROR_SUCCESS;
}

DWORD WNetCloseEnum(HANDLE enumeration) {
    // The typed lookup refuses handles of other kinds, which would otherwise be closed by the
    // wrong call.
    if (!LookupHandleAs<Enumeration>(enumeration))
        return ERROR_INVALID_HANDLE;
    CloseHandle(enumeration);
    return ERROR_SUCCESS;
}

int WSAStartup(WORD version, WSADATA* data) {
    // A scripted fault is returned as the result itself, before data is touched.
    if (const DWORD error = fault::Take("net.WSAStartup"))
        return int(error);
    if (data) {
        *data = WSADATA{};
        // The requested version is accepted as it stands; the highest one offered is 2.2.
        data->wVersion = version;
        data->wHighVersion = 0x0202;
        std::strcpy(data->szDescription, "Quintrel Sockets");
        std::strcpy(data->szSystemStatus, "Running");
    }
    return 0;
}

int WSACleanup() {
    return 0;
}

} // namespace qp
