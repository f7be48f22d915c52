// Dirsweep: removes the install folder named on its command line ("-R": empties it and puts the
// uninstaller's files back). Windowless; the exit code is always 0.
#include "dirsweep.h"

#include "qp/process.h"

int main() {
    const dirsweep::Request request = dirsweep::ParseCommandLine(qp::WinMainCommandTail());
    if (!dirsweep::SafeRoot(request.folder))
        return 0;
    dirsweep::DeleteTree(request.folder);
    if (request.restore)
        dirsweep::RestoreKeptFiles(request.folder);
    return 0;
}
