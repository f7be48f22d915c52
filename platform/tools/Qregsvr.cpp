// Qregsvr: a component library registers itself on a simulated machine, as installers and
// users do it for the libraries that serve classes by identifier.
//
//   Qregsvr [--root DIR] [/u] MODULE
//
// MODULE is the library's Windows path (its registration names that path). The library is
// loaded and its DllRegisterServer (with /u: DllUnregisterServer) runs. The root is --root,
// else $QUINTREL_ROOT, else the default root. Errors go to standard error with the code; the
// exit status is then 1.
#include "qp/com.h"
#include "qp/error.h"
#include "qp/machine.h"
#include "qp/module.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--root") {
        qp::SwitchMachineRoot(std::filesystem::absolute(args[1]));
        args.erase(args.begin(), args.begin() + 2);
    }
    const bool unregister = !args.empty() && (args[0] == "/u" || args[0] == "/U");
    if (unregister)
        args.erase(args.begin());
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: Qregsvr [--root DIR] [/u] MODULE\n");
        return 1;
    }
    const qp::HMODULE module = qp::LoadLibraryA(args[0].c_str());
    if (!module) {
        std::fprintf(stderr, "Qregsvr: %s does not load (error %u)\n", args[0].c_str(), qp::GetLastError());
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto call = reinterpret_cast<qp::DllRegisterServerFn>(qp::GetProcAddress(module, entry));
    if (!call) {
        std::fprintf(stderr, "Qregsvr: %s has no %s\n", args[0].c_str(), entry);
        return 1;
    }
    const qp::HRESULT hr = call();
    if (qp::FAILED(hr)) {
        std::fprintf(stderr, "Qregsvr: %s failed with 0x%08X\n", entry, static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}
