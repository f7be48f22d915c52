// The network walk of the connection tool (see netlists.h).
#include "netlists.h"

#include "qp/error.h"
#include "qp/msgbox.h"
#include "qp/runtime.h"
#include "qp/wnet.h"

#include <vector>

namespace remlinker {

namespace {

// Walks the tree of network resources depth first and gathers print servers, with their shared
// printers, in one vector that the recursive calls fill by reference. A print share is filed by
// looking up its server's name among the servers found so far, so a server has to be met before
// its shares. Read and close errors are reported in a message box and keep what was gathered up to
// then; a container that cannot be opened is skipped without a message.
constexpr qp::DWORD kBlockBytes = 16384;

void NetworkMessage(const std::string& text) {
    qp::MessageBoxA(0, text.c_str(), "QN-Connect", qp::MB_OK);
}

void ToolMessage(const char* text) {
    qp::MessageBoxA(0, text, "Remlinker", qp::MB_OK | qp::MB_SYSTEMMODAL);
}

std::string Text(const char* s) {
    return s ? s : "";
}

void AddServer(std::vector<PrintServer>& servers, const qp::NETRESOURCEA& resource) {
    const std::string remote = Text(resource.lpRemoteName);
    // "\\PS1" gives "PS1"; a remote name of two characters or fewer, or a null one, gives an empty
    // name.
    const std::string name = remote.size() > 2 ? remote.substr(2) : std::string();
    for (const auto& server : servers)
        if (server.name == name)
            return;
    servers.push_back({name, remote, {}});
}

void SplitPrinterUncName(std::vector<PrintServer>& servers, const qp::NETRESOURCEA& resource) {
    const std::string remote = Text(resource.lpRemoteName);
    const auto start = remote.find("\\\\");
    // For "\\PS1\K3 Proof" start is 0 and slash is 5, so the server is "PS1" and the printer is
    // "K3 Proof". Without a backslash after the server the name cannot be split.
    const auto slash = start == std::string::npos ? std::string::npos : remote.find('\\', start + 2);
    if (slash == std::string::npos) {
        ToolMessage("Error Extrapolating Printer Name!");
        return;
    }
    const std::string server = remote.substr(start + 2, slash - start - 2);
    for (auto& s : servers)
        if (s.name == server) {
            s.shares.push_back({remote.substr(slash + 1), Text(resource.lpComment), remote, s.remote});
            return;
        }
    ToolMessage("Error finding printer's Server");
}

void Walk(const qp::NETRESOURCEA* container, std::vector<PrintServer>& servers) {
    qp::HANDLE enumeration = nullptr;
    if (qp::WNetOpenEnumA(qp::RESOURCE_GLOBALNET, qp::RESOURCETYPE_ANY, 0, container, &enumeration) != 0)
        return;
    std::vector<qp::BYTE> block(kBlockBytes);
    qp::DWORD wanted = 0xFFFFFFFF;
    for (;;) {
        // The call overwrites both values, so they are set anew for each round; 0xFFFFFFFF in the
        // first round asks for as many entries as fit.
        qp::DWORD count = wanted, size = kBlockBytes;
        const qp::DWORD result = qp::WNetEnumResourceA(enumeration, &count, block.data(), &size);
        if (result == qp::ERROR_NO_MORE_ITEMS)
            break;
        if (result != 0) {
            NetworkMessage("Error Reading Network (2). Error #: " + std::to_string(result));
            break;
        }
        wanted = count;
        // The records point into the block, which the walk below reuses: keep copies.
        const auto* records = reinterpret_cast<const qp::NETRESOURCEA*>(block.data());
        struct Copy {
            qp::NETRESOURCEA resource;
            std::string remote, comment;
        };
        std::vector<Copy> copies;
        for (qp::DWORD i = 0; i < count; ++i)
            copies.push_back({records[i], Text(records[i].lpRemoteName), Text(records[i].lpComment)});
        for (auto& copy : copies) {
            // The pointers are set only now that the vector is complete: while it grew, its
            // strings could still move.
            copy.resource.lpRemoteName = copy.remote.empty() ? nullptr : copy.remote.data();
            copy.resource.lpComment = copy.comment.empty() ? nullptr : copy.comment.data();
            copy.resource.lpLocalName = nullptr;
            copy.resource.lpProvider = nullptr;
            if (copy.resource.dwDisplayType == qp::RESOURCEDISPLAYTYPE_SERVER)
                AddServer(servers, copy.resource);
            else if (copy.resource.dwDisplayType == qp::RESOURCEDISPLAYTYPE_SHARE &&
                     copy.resource.dwType == qp::RESOURCETYPE_PRINT)
                SplitPrinterUncName(servers, copy.resource);
            // Tested apart from the display type, so a server is first added and then entered,
            // which lets its shares find it.
            if (copy.resource.dwUsage & qp::RESOURCEUSAGE_CONTAINER)
                Walk(&copy.resource, servers);
        }
    }
    if (const qp::DWORD closed = qp::WNetCloseEnum(enumeration); closed != 0)
        NetworkMessage("Error Closing Network. Error #: " + std::to_string(closed));
}

} // namespace

std::vector<PrintServer> EnumNetworkResources() {
    std::vector<PrintServer> servers;
    Walk(nullptr, servers);
    return servers;
}

} // namespace remlinker
