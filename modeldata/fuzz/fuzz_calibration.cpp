// Fuzz target: arbitrary table files as the base table of the built calibration module. The
// first six bytes choose the six inks' calibration levels, the rest is the table file. Any
// answer is allowed; a read or write outside a buffer, or a copy whose length differs from the
// base file's, is the module's fault.
#include "calmill_api.h"
#include "qp/machine.h"
#include "sysdeps.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr std::int16_t Levels[] = {0, -5, -3, 3, 5, 0, 3, -3};

struct Module {
    HXCalibrationFn entry = nullptr;
    fs::path base, folder;

    Module() {
        const char* bin = std::getenv("QUINTREL_BIN_DIR");
        if (!bin)
            std::abort();
        base = qp::MachineRoot() / "drives" / "c" / "drv";
        folder = qp::MachineRoot() / "drives" / "c" / "cal";
        fs::create_directories(base);
        void* lib = dmp::sys::LoadModule(dmp::sys::Widen(std::string(bin) + "/Calmill.so"));
        entry = lib ? reinterpret_cast<HXCalibrationFn>(dmp::sys::FindProc(lib, CAL_ENTRY)) : nullptr;
        if (!entry)
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Module m;
    constexpr std::size_t Inks = 6;
    if (size < Inks)
        return 0;
    std::ofstream(m.base / "mvx_1740.tbl", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + Inks), std::streamsize(size - Inks));
    std::error_code ec;
    fs::remove_all(m.folder, ec);
    CalibrationRequest request{};
    request.model = 174;
    request.kind = 3;
    request.value3 = data[0];
    InkCorrections inks{};
    for (std::size_t i = 0; i < Inks; ++i)
        inks.level[i] = Levels[data[i] % std::size(Levels)];
    char names[CAL_NAME_BUFFER] = {};
    std::strcpy(names + CAL_BASE_NAME, "mvx_1740.tbl");
    std::strcpy(names + CAL_MODULE_NAME, "qztcl4u.dll");
    if (m.entry(&request, names, &inks, u"C:\\drv", u"C:\\cal") == 0 &&
        std::strcmp(names + CAL_RESULT_NAME, "mvx_1740.tbl") != 0 &&
        fs::file_size(m.folder / (names + CAL_RESULT_NAME), ec) != size - Inks)
        std::abort();
    return 0;
}
