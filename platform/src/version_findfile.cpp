// The version-file lookup over the machine's folders, and the texts of a version resource: a copy counts as
// present where the file system layer finds it, and the folder names are compared as Windows compares them.
#include "qp/verfind.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/resource.h"
#include "qp/runtime.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

namespace {

// Works out where a file should be installed and where a copy already lies, and reads texts from a
// file's version resource. VerFindFileA picks the destination, searches the folders through
// HoldsFile and hands both results back through Give, whose failures become VFF_BUFFTOOSMALL.
// FileVersionText is separate: it loads the version block, takes the language pair from it and
// builds the query for the wanted text with that.
std::string SystemFolder() {
    char folder[MAX_PATH] = {};
    GetSystemDirectoryA(folder, sizeof folder);
    return folder;
}

std::string_view WithoutTrailingSlash(std::string_view folder) {
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/'))
        folder.remove_suffix(1);
    return folder;
}

bool HoldsFile(std::string_view folder, std::string_view file) {
    if (folder.empty())
        return false;
    const std::string path = std::string(folder) + "\\" + std::string(file);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Copies `text` into `buffer` as far as it fits; false when it did not fit whole.
bool Give(std::string_view text, LPSTR buffer, UINT* length) {
    // A null length counts as size 0, so the text doesn't fit. Seven characters in a buffer of 5
    // are cut to four plus the terminator, and length becomes 8.
    const UINT size = length ? *length : 0;
    const auto needed = static_cast<UINT>(text.size() + 1);
    if (buffer && size > 0) {
        // No copy found is an empty view without storage: nothing to copy then.
        const std::size_t copied = std::min<std::size_t>(text.size(), size - 1);
        if (copied > 0)
            std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    if (length)
        *length = needed;
    return needed <= size;
}

} // namespace

DWORD VerFindFileA(DWORD flags, LPCSTR fileName, LPCSTR winDir, LPCSTR appDir, LPSTR curDir, UINT* curDirLen,
                   LPSTR destDir, UINT* destDirLen) {
    const std::string system = SystemFolder();
    const std::string_view app = WithoutTrailingSlash(appDir ? appDir : "");
    const std::string_view windows = WithoutTrailingSlash(winDir ? winDir : "");
    // A shared file, or one without an application folder, belongs in the system folder. The views
    // point into system and the caller's strings, so system must outlive them.
    const std::string_view destination = (flags & VFFF_ISSHAREDFILE) || app.empty() ? system : app;
    const std::string_view file = fileName ? fileName : "";

    std::string_view found;
    // The destination is tried first, so a copy there wins and VFF_CURNEDEST stays off.
    if (!file.empty())
        for (std::string_view folder : std::array<std::string_view, 4>{destination, app, windows, system})
            if (HoldsFile(folder, file)) {
                found = folder;
                break;
            }

    DWORD result = 0;
    if (!found.empty() && !EqualNoCase(found, destination))
        result |= VFF_CURNEDEST;
    const bool curFits = Give(found, curDir, curDirLen);
    const bool destFits = Give(destination, destDir, destDirLen);
    if (!curFits || !destFits)
        result |= VFF_BUFFTOOSMALL;
    return result;
}

std::optional<std::string> FileVersionText(std::string_view path, std::string_view key) {
    const std::string file(path);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
    if (size == 0)
        return std::nullopt;
    std::vector<BYTE> block(size);
    LPVOID value = nullptr;
    UINT length = 0;
    // Length 4 means exactly one pair of language and code page, two WORDs.
    if (!GetFileVersionInfoA(file.c_str(), handle, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) || length != 4)
        return std::nullopt;
    WORD translation[2];
    std::memcpy(translation, value, sizeof translation);
    const std::string query = "\\StringFileInfo\\" + [&] {
        // Eight hex digits and the terminator: 0x0409 and 0x04B0 give 040904b0.
        char code[9];
        std::snprintf(code, sizeof code, "%04x%04x", translation[0], translation[1]);
        return std::string(code);
    }() + "\\" + std::string(key);
    if (!VerQueryValueA(block.data(), query.c_str(), &value, &length) || !value)
        return std::nullopt;
    const auto* text = static_cast<const char*>(value);
    // Stops at the first zero within length, so a terminator counted in length stays out of the
    // result.
    return std::string(text, strnlen(text, length));
}

} // namespace qp
