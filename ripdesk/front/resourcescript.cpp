// The console windows' resource scripts; see resourcescript.h.
#include "resourcescript.h"

#include "qp/resource.h"
#include "qp/trace.h"

#include <string>
#include <vector>

namespace ripdesk {

// Turns script text into a resource module by compiling it in memory and moving the resulting blob
// into the registration. No result is remembered, so each call compiles anew.
qp::HMODULE RegisterResourceScript(const char* script, const char* label, const char* traceName) {
    std::vector<std::uint8_t> blob;
    std::string error;
    if (!qp::rsrc::CompileScript(script, "", blob, error)) {
        qp::OutputDebugStringA((std::string(traceName) + ": " + error + "\n").c_str());
        return qp::HMODULE{};
    }
    return qp::rsrc::RegisterResourceBlob(std::move(blob), label);
}

} // namespace ripdesk
