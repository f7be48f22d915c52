// System services of the dump module, over the platform's loader and path mapping: libraries
// and data files by Windows path (a leading "/" is a host path), handles of the platform's
// module table, files opened by their mapped host path.
#include "sysdeps.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"

namespace dmp::sys {

std::u16string Widen(std::string_view ansi) {
    std::u16string out;
    for (unsigned char c : ansi)
        out.push_back(char16_t(c));
    return out;
}

std::string Narrow(std::u16string_view wide) {
    std::string out;
    for (char16_t c : wide)
        out.push_back(c < 0x100 ? char(c) : '?');
    return out;
}

std::size_t Length16(const char16_t* s) {
    std::size_t n = 0;
    while (s && s[n])
        ++n;
    return n;
}

std::string HostPath(const std::u16string& windowsPath) {
    const std::string p = Narrow(windowsPath);
    if (!p.empty() && p[0] == '/')
        return p;
    return qp::MapPathW(windowsPath).string();
}

std::FILE* OpenRead(const std::u16string& windowsPath) {
    const std::string host = HostPath(windowsPath);
    return host.empty() ? nullptr : std::fopen(host.c_str(), "rb");
}

void* LoadModule(const std::u16string& path) {
    return qp::LoadLibraryW(path.c_str());
}

void* LoadDataModule(const std::u16string& path) {
    if (path.empty()) {
        qp::SetLastError(qp::ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return qp::LoadLibraryExA(Narrow(path).c_str(), nullptr, qp::LOAD_LIBRARY_AS_DATAFILE);
}

void FreeModule(void* module) {
    if (module)
        qp::FreeLibrary(static_cast<qp::HMODULE>(module));
}

void* FindProc(void* module, const char* name) {
    return reinterpret_cast<void*>(qp::GetProcAddress(static_cast<qp::HMODULE>(module), name));
}

void SetLastError(std::uint32_t code) {
    qp::SetLastError(code);
}
std::uint32_t GetLastError() {
    return qp::GetLastError();
}

} // namespace dmp::sys
