// "Choose Folder To Scan": the folder chooser of the hot-folder dialog. The platform's folder
// chooser picks a folder; this module checks the name and offers to create a missing folder.
// The console's working folder never moves: the result is handed back, not made current.
#pragma once

#include "qp/ui_mfc.h"

#include <functional>
#include <string>

namespace ripdesk {

class CAddScanFolderDialog {
public:
    explicit CAddScanFolderDialog(qp::mfc::CWnd* parent, std::string start = {});

    // Runs the chooser and validates its answer; IDOK with m_FolderChosen set when a usable
    // folder was chosen (and created if the user agreed), else IDCANCEL.
    qp::INT_PTR DoModal();
    // The OK step on a given name: the three messages and the creation.
    bool ValidateScanFolder(const std::string& folder);

    std::string m_Folder;
    bool m_FolderChosen = false;

private:
    qp::mfc::CWnd* m_Parent;
    std::string m_Start;
};

// The characters a folder name may not hold: * ? | / < > "
bool HasInvalidPathCharacter(const std::string& path);

} // namespace ripdesk
