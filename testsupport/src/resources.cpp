// Resource tables of a test from a Qrc script.
#include "qp/test/resources.h"

#include "qp/resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qp::test {

HMODULE ScriptResources(std::string_view script, std::string_view label) {
    std::vector<std::uint8_t> blob;
    std::string error;
    if (!rsrc::CompileScript(script, ".", blob, error)) {
        ADD_FAILURE() << label << ": " << error;
        return HMODULE{};
    }
    return rsrc::RegisterResourceBlob(std::move(blob), std::string(label).c_str());
}

} // namespace qp::test
