// MervanSetup: the printer maker's setup program as it runs from its disk.
//   SETUP.EXE install "Mervan K<n>" [--port <port>]
//   SETUP.EXE uninstall "Mervan K<n>" [-HELPERDLL "<installed Setwright>"]
// The disk is the folder the program was started from; its log goes to standard output, one
// line a step. Exit code 0 done, 1 failed or refused, 2 a bad command line.
#include "setupprog.h"

#include "qp/module.h"
#include "qp/process.h"
#include "qp/runtime.h"
#include "qp/version.h"

#include <cstdio>
#include <string_view>

namespace {

using namespace setupprog;

constexpr int kBadCommandLine = 2;

std::string Disk() {
    char self[qp::MAX_PATH] = {};
    qp::GetModuleFileNameA(nullptr, self, sizeof self);
    const std::string path = self;
    return path.substr(0, path.find_last_of('\\') + 1);
}

bool PlugAndPlay() {
    qp::OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    return qp::GetVersionExA(&version) && version.dwPlatformId == qp::VER_PLATFORM_WIN32_NT &&
           version.dwMajorVersion >= 5;
}

int Usage() {
    std::fputs("usage: SETUP install|uninstall <model> [--port <port>] [-HELPERDLL <library>]\n", stderr);
    return kBadCommandLine;
}

} // namespace

namespace setupprog {

std::string InfName(const std::string& model) {
    constexpr std::string_view kPrefix = "Mervan K";
    if (model.size() != kPrefix.size() + 1 || !model.starts_with(kPrefix) || model.back() < '1' ||
        model.back() > '5')
        return {};
    return std::string("MERVK") + model.back() + ".INF";
}

} // namespace setupprog

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    const std::string_view verb = argv[1];
    Package package;
    package.model = argv[2];
    package.disk = Disk();
    const std::string inf = InfName(package.model);
    if (inf.empty())
        return Usage();
    package.inf = package.disk + inf;
    package.setupIni = package.disk + "SETUP.INI";
    package.plugAndPlay = PlugAndPlay();
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--port")
            package.port = argv[i + 1];
        else if (option == "-HELPERDLL")
            package.helperDll = argv[i + 1];
        else
            return Usage();
    }
    if (verb == "install")
        return Install(package);
    if (verb == "uninstall")
        return Uninstall(package);
    return Usage();
}
