// Tonvex: the calibration curve editor. The first argument that is not a switch names the
// curve file; the program ends when its dialog closes (nobody waits for its result).
#include "language.h"
#include "tonvexdlg.h"

#include "qp/com.h"
#include "qp/msgbox.h"
#include "qp/process.h"
#include "qp/resource.h"
#include "qp/runtime.h"

#include <string>
#include <vector>

namespace {

constexpr qp::UINT kIdsNoControl = 109;

std::string CurveFileArgument() {
    const std::vector<std::string> args = qp::CommandLineToArgs(qp::GetCommandLineA());
    for (std::size_t i = 1; i < args.size(); ++i)
        if (!args[i].empty() && args[i][0] != '/' && args[i][0] != '-')
            return args[i];
    return {};
}

} // namespace

int main() {
    tonvex::UseLanguageLibrary();
    qp::CoInitialize(nullptr);
    tonvex::CTonvexDlg dialog(CurveFileArgument());
    if (dialog.DoModal() == -1)
        qp::MessageBoxA(0,
                        qp::Utf8ToAnsi(qp::LoadStringUtf8(qp::AfxGetResourceHandle(), kIdsNoControl)).c_str(),
                        "Tonvex", qp::MB_ICONEXCLAMATION);
    qp::CoUninitialize();
    return 0;
}
