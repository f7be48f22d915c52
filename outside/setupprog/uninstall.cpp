// The uninstall flow, as the uninstall record starts it: this program with the installed
// Setwright after -HELPERDLL. That library stays loaded while its own folder is removed, so the
// removal deletes it at the next restart; without -HELPERDLL the disk's Setwright does the work.
#include "setupprog.h"

namespace setupprog {
namespace {

using GetDriverFilesDirectoryFn = int(qp::LPCSTR, qp::LPSTR, int, int);
constexpr int kInstallerFolderKind = 3;

} // namespace

int Uninstall(const Package& package) {
    const InstallerLibrary setwright(package.helperDll.empty() ? package.disk + "Setwright.DLL"
                                                               : package.helperDll);
    if (!setwright.Loaded()) {
        Say("failed", "load", setwright.Path());
        return 1;
    }
    auto* folder = setwright.Bind<GetDriverFilesDirectoryFn>("GetDriverFilesDirectory", "installer folder");
    char path[qp::MAX_PATH] = {};
    if (!folder || folder(package.model.c_str(), path, int(sizeof path), kInstallerFolderKind) != 0) {
        Say("failed", "installer folder");
        return 1;
    }
    if (!RemoveInstalled(setwright, package, std::string(path) + "\\Inst2"))
        return 1;
    Say("done", "uninstall", package.model);
    return 0;
}

} // namespace setupprog
