// Files of the plate code; see platefiles.h.
#include "platefiles.h"

#include "devplat.h"
#include "qp/files.h"

namespace quintrel::device {

// Creates, opens, deletes and writes the plate code's files, all named by Windows paths. Deletion
// and existence tests pass the path to the qp calls as it is, while the openers translate it
// through plat::HostPath for stdio and return null if the translation is empty or the open fails.
bool EnsureCompositeFolder() {
    qp::CreateDirectoryA(kCompositeFolder, nullptr); // an existing folder is fine
    const std::string host = plat::HostPath(kCompositeFolder);
    return !host.empty() && qp::GetFileAttributesA(kCompositeFolder) != qp::INVALID_FILE_ATTRIBUTES;
}

FilePtr CreateFresh(std::string_view windowsPath) {
    // The old file is removed even when the open below then fails.
    DeleteIfThere(windowsPath);
    const std::string host = plat::HostPath(windowsPath);
    if (host.empty())
        return nullptr;
    return FilePtr(std::fopen(host.c_str(), "wb"));
}

FilePtr OpenForReading(std::string_view windowsPath) {
    const std::string host = plat::HostPath(windowsPath);
    if (host.empty())
        return nullptr;
    return FilePtr(std::fopen(host.c_str(), "rb"));
}

void DeleteIfThere(std::string_view windowsPath) {
    const std::string path(windowsPath);
    qp::DeleteFileA(path.c_str());
}

bool Exists(std::string_view windowsPath) {
    const std::string path(windowsPath);
    return qp::GetFileAttributesA(path.c_str()) != qp::INVALID_FILE_ATTRIBUTES;
}

// A null file or a short write gives false; an empty span on an open file succeeds.
bool WriteAll(std::FILE* file, std::span<const uint8_t> bytes) {
    return file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool WriteText(std::FILE* file, std::string_view text) {
    return file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

} // namespace quintrel::device
