// Starting the curve editor (declared in configurejob.h). Kept apart from the dialog code: it
// needs only the process layer.
#include "qp/process.h"

#include <string>
#include <vector>

namespace ripdesk {

void RunCurveEditor(const std::vector<std::string>& argv) {
    // Quoted, so a path with a blank reaches the editor as one argument; no shell is involved.
    // The console neither waits for the editor nor looks at the result.
    qp::WinExec(qp::QuoteCommandLine(argv).c_str(), qp::SW_SHOWNORMAL);
}

} // namespace ripdesk
