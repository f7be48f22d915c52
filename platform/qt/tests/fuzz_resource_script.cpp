// Fuzzes the resource-script compiler and the blob decoder with the same bytes: neither may
// crash or read outside its input, and a compiled blob must decode to its entries.
#include "qp/resource.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<qp::rsrc::Entry> entries;
    qp::rsrc::DecodeBlob({data, size}, entries);
    std::vector<std::uint8_t> blob;
    std::string error;
    // Files named by the script resolve in a folder that does not exist.
    if (qp::rsrc::CompileScript(std::string_view(reinterpret_cast<const char*>(data), size), "/nonexistent",
                                blob, error)) {
        std::vector<qp::rsrc::Entry> back;
        if (!qp::rsrc::DecodeBlob(blob, back))
            std::abort();
    }
    return 0;
}
