// Feeds arbitrary INF files to the installer's INF readers: every export and the model lookup
// run over the bytes without a crash, and every list they write ends inside its buffer.
#include "infread.h"
#include "setwright.h"

#include "qp/files.h"
#include "qp/machine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kInf = "C:\\FUZZ\\FUZZ.INF";
constexpr std::size_t kList = 512;

void Prepare() {
    static const bool ready = [] {
        char folder[] = "/tmp/fuzz-infread-XXXXXX";
        const std::filesystem::path root = mkdtemp(folder);
        qp::machine::Seed(root, "winxp", true, nullptr);
        qp::SwitchMachineRoot(root);
        qp::CreateDirectoryA("C:\\FUZZ", nullptr);
        return true;
    }();
    (void)ready;
}

// A list written into a buffer with a guard after it: the guard stays and the list ends.
template <class F> void CheckList(F write) {
    char buffer[kList + 16];
    std::memset(buffer, 0x5A, sizeof buffer);
    write(buffer, static_cast<int>(kList));
    for (std::size_t i = kList; i < sizeof buffer; ++i)
        if (buffer[i] != 0x5A)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Prepare();
    qp::WriteFileAtomic(kInf, std::string(reinterpret_cast<const char*>(data), size));
    char buffer[1100];
    for (int code = setwright::kModelsSection; code <= setwright::kInstallSection; ++code)
        setwright::FindInfModelSection(kInf, "Mervan K1", code, buffer, 64);
    Is_Valid_InfFile(kInf);
    DLL_GetProvider(kInf, buffer);
    DLL_GetCatFile(buffer, kInf);
    DLL_IsValidCatFile(kInf);
    int colour = 0;
    CheckList([&](char* b, int n) { GetAllCopyDllFiles("Mervan", "\"Mervan K1\"", b, n, kInf, 1, &colour); });
    CheckList([&](char* b, int n) { DLL_GetCopyDllFiles(1, "Mervan", "Mervan K1", b, n, kInf, &colour); });
    CheckList([&](char* b, int n) { DLL_GetCopyLMFiles(1, "Mervan", "Mervan K1", b, n, kInf); });
    CheckList([&](char* b, int n) { DLL_GetFDAllName(1, b, n, 0, kInf); });
    char wide[8192];
    GetAllCopyLMFiles("Mervan", "\"Mervan K1\"", wide, 0, kInf, 0);
    DLL_GetCopyColorProfiles(wide, 0, kInf);
    DLL_GetDisksNames(0, wide, 0, kInf);
    char first[300], second[300];
    DLL_GetCopyFileNameFromInf(kInf, first);
    DLL_Get1394DeviceID(kInf, first, second);
    return 0;
}
