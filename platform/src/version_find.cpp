// The version-file lookup over the machine's folders. Paths compare as Windows compares them
// (normalised, without regard to case), so "C:\WINDOWS\SYSTEM" and "c:\windows\system\" are one
// folder.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/runtime.h"
#include "qp/verfind.h"

#include <cstring>
#include <string>

namespace qp {

namespace {

std::string Folder(UINT (*get)(LPSTR, UINT)) {
    char folder[MAX_PATH] = {};
    const UINT n = get(folder, sizeof folder);
    return n < sizeof folder ? std::string(folder, n) : std::string();
}

std::string Normal(std::string_view folder) {
    std::string path = NormalizeWindowsPath(folder);
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    return path;
}

bool HasFile(const std::string& folder, LPCSTR file) {
    if (folder.empty())
        return false;
    const std::string path = folder + "\\" + file;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Copies `text` with its terminator when it fits; else flags the short buffer. The length is
// the size needed either way.
DWORD Give(const std::string& text, LPSTR out, UINT* length) {
    if (!length)
        return 0;
    const UINT size = static_cast<UINT>(text.size() + 1);
    const bool fits = out && *length >= size;
    if (fits)
        std::memcpy(out, text.c_str(), size);
    else if (out && *length)
        out[0] = 0;
    *length = size;
    return fits ? 0 : VFF_BUFFTOOSMALL;
}

} // namespace

DWORD VerFindFileA(DWORD flags, LPCSTR file, LPCSTR winDir, LPCSTR appDir, LPSTR curDir, UINT* curDirLen,
                   LPSTR destDir, UINT* destDirLen) {
    if (!file || !*file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string windows = winDir && *winDir ? Normal(winDir) : Normal(Folder(GetWindowsDirectoryA));
    const std::string system = Normal(Folder(GetSystemDirectoryA));
    const std::string app = appDir && *appDir ? Normal(appDir) : std::string();
    const std::string destination = (flags & VFFF_ISSHAREDFILE) || app.empty() ? system : app;

    std::string current;
    for (const std::string* folder : {&destination, &app, &windows, &system})
        if (HasFile(*folder, file)) {
            current = *folder;
            break;
        }
    DWORD result = 0;
    if (!current.empty() && !EqualNoCase(current, destination))
        result |= VFF_CURNEDEST;
    result |= Give(current, curDir, curDirLen);
    result |= Give(destination, destDir, destDirLen);
    return result;
}

} // namespace qp
