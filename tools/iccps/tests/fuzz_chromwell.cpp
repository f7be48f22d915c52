// Arbitrary bytes as an ICC profile: the resource makers must fail cleanly, never crash.
#include "chromwell.h"
#include "qp/files.h"
#include "qp/machine.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// Writes the input to one reused file, then runs both resource makers and the profile query on it.
// The static initialiser creates the resource folders and makes their parent current once per
// process, at the first call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::filesystem::path work = [] {
        const char* root = std::getenv("QUINTREL_ROOT");
        std::filesystem::path folder = std::filesystem::path(root ? root : "/tmp/chromwell-fuzz") / "work";
        std::filesystem::create_directories(folder / "RESOURCE" / "ColRend");
        std::filesystem::create_directories(folder / "RESOURCE" / "ColSpace");
        qp::SetCurrentDirectoryA(folder.c_str());
        return folder;
    }();
    std::filesystem::path profile = work / "input.icc";
    std::ofstream(profile, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The first byte also picks the parameters: 77 gives intent 5 to MakeCRD, and intent 2 with
    // kind 0 to MakeColorSpace.
    int selector = size ? data[0] : 0;
    chromwell::MakeCRD(profile.c_str(), selector % 6, "FUZZ");
    chromwell::MakeColorSpace(profile.c_str(), selector % 5, (selector / 8) % 9, "FUZZ");
    char space[6];
    chromwell::GetProfileInfo(profile.c_str(), space);
    return 0;
}
