// The print servers and their shared printers found by a depth-first walk of the network.
#pragma once

#include <string>
#include <vector>

namespace remlinker {

struct SharedPrinter {
    std::string printer; // the remote name's part after the server
    std::string comment;
    std::string remote;       // "\\server\printer"
    std::string serverRemote; // "\\server"
};

struct PrintServer {
    std::string name; // without the leading "\\"
    std::string remote;
    std::vector<SharedPrinter> shares;
};

// Walks the whole network (messages with the captions the tool uses for read and close errors
// and for share names it cannot split) and lists each server once, in the order found.
std::vector<PrintServer> EnumNetworkResources();

} // namespace remlinker
