// The section's files go through a file queue with the default callback, owned by the setup
// program's window when it is there, so that a file in use is left to the restart as the Setup
// API does for any installer; every notification is passed on to that callback unchanged.
#include "infcopy.h"

#include "qp/files.h"
#include "qp/mscms.h"
#include "qp/setupapi.h"
#include "qp/spoolinst.h"
#include "qp/spoolsetup.h"
#include "qp/window.h"

#include <functional>
#include <vector>

using namespace qp;

namespace setutils {
namespace {

constexpr const char* kSetupWindowClass = "InstallShield_Win";

UINT PassOn(LPVOID context, UINT notification, UINT_PTR param1, UINT_PTR param2) {
    return SetupDefaultQueueCallbackA(context, notification, param1, param2);
}

// A folder the spooler or the colour layer names with the size protocol.
using FolderQuery = std::function<BOOL(LPBYTE, DWORD, DWORD*)>;

bool SetFolderId(HINF inf, DWORD id, const FolderQuery& query) {
    char folder[MAX_PATH] = {};
    DWORD size = sizeof folder;
    return query(reinterpret_cast<LPBYTE>(folder), size, &size) && SetupSetDirectoryIdA(inf, id, folder);
}

// The owners of the handles of one installation, released in reverse order.
struct Session {
    LPVOID callback = nullptr;
    HINF inf = INVALID_INF_HANDLE;
    HSPFILEQ queue = INVALID_FILEQ_HANDLE;
    ~Session() {
        if (queue != INVALID_FILEQ_HANDLE)
            SetupCloseFileQueue(queue);
        if (inf != INVALID_INF_HANDLE)
            SetupCloseInfFile(inf);
        if (callback)
            SetupTermDefaultQueueCallback(callback);
    }
};

} // namespace

int CopyInfSection(const char* inf, const char* section, const char* sourceRoot, bool colour) {
    if (!inf || !section || !sourceRoot)
        return 0;
    Session s;
    s.callback = SetupInitDefaultQueueCallbackEx(FindWindowA(kSetupWindowClass, nullptr), 0, 0, 0, nullptr);
    if (!s.callback)
        return 0;
    s.inf = SetupOpenInfFileA(inf, nullptr, INF_STYLE_WIN4, nullptr);
    if (s.inf == INVALID_INF_HANDLE)
        return 0;
    std::vector<std::pair<DWORD, FolderQuery>> folders = {
        {DIRID_PRINTER_DRIVER,
         [](LPBYTE b, DWORD n, DWORD* need) {
             return GetPrinterDriverDirectoryA(nullptr, nullptr, 1, b, n, need);
         }},
        {DIRID_PRINT_PROCESSOR,
         [](LPBYTE b, DWORD n, DWORD* need) {
             return GetPrintProcessorDirectoryA(nullptr, nullptr, 1, b, n, need);
         }},
        {DIRID_PRINTER_SYSTEM,
         [](LPBYTE b, DWORD n, DWORD* need) {
             *need = GetSystemDirectoryA(reinterpret_cast<LPSTR>(b), n);
             return *need > 0 && *need < n;
         }},
    };
    if (colour)
        folders.emplace_back(DIRID_PRINTER_COLOR, [](LPBYTE b, DWORD n, DWORD* need) {
            *need = n;
            return GetColorDirectoryA(nullptr, reinterpret_cast<LPSTR>(b), need);
        });
    for (const auto& [id, query] : folders)
        if (!SetFolderId(s.inf, id, query))
            return 0;
    s.queue = SetupOpenFileQueue();
    if (s.queue == INVALID_FILEQ_HANDLE)
        return 0;
    if (!SetupInstallFilesFromInfSectionA(s.inf, nullptr, s.queue, section, sourceRoot, SP_COPY_NEWER))
        return 0;
    return SetupCommitFileQueueA(0, s.queue, PassOn, s.callback) ? 1 : 0;
}

} // namespace setutils
