// The Startup shortcut through the shell-link object: target the restarter in the system
// folder, arguments "ExecSM;<name>;", saved under the Startup folder with the wide file name.
#include "settings.h"

#include "qp/files.h"
#include "qp/runtime.h"
#include "qp/shelllink.h"

#include <vector>

namespace statora {

using namespace qp;

namespace {

constexpr int kMaxWidePath = 260;

// The object library for the time of one shortcut.
class ComScope {
public:
    ComScope() : m_Ok(SUCCEEDED(CoInitialize(nullptr))) {}
    ~ComScope() {
        if (m_Ok)
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool m_Ok;
};

} // namespace

bool CreateStartupShortcut(std::string_view name, std::string_view restarterFile) {
    const std::string folder = GetStartupFolder();
    if (folder.empty())
        return false;
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    const std::string target = std::string(system) + "\\" + std::string(restarterFile);
    const std::string arguments = "ExecSM;" + std::string(name) + ";";
    const std::string file = folder + "\\" + std::string(name);

    ComScope com;
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))) ||
        !link)
        return false;
    bool saved = false;
    link->SetPath(target.c_str());
    link->SetArguments(arguments.c_str());
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) && persist) {
        std::vector<WCHAR> wide(kMaxWidePath, 0);
        if (MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wide.data(), kMaxWidePath) > 0)
            saved = SUCCEEDED(persist->Save(wide.data(), TRUE));
        persist->Release();
    }
    link->Release();
    return saved;
}

} // namespace statora
