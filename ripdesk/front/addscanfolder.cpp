// Folder chooser of the hot-folder dialog (see addscanfolder.h).
#include "addscanfolder.h"

#include "filescannerfs.h"

#include "qp/ui.h"

#include <cstdio>

namespace ripdesk {

namespace {

// The boxes of the chooser: an OK box or a Yes/No question, owned by the chooser's parent.
int Box(qp::mfc::CWnd* parent, const std::string& text, qp::UINT type) {
    return qp::ui::ShowMessageBox(parent ? parent->GetSafeHwnd() : 0, text, "Choose Folder To Scan", type);
}

// The format must hold exactly one %s. Text beyond 1023 characters is cut, not overrun.
std::string Format(const char* format, const std::string& path) {
    char text[1024];
    std::snprintf(text, sizeof text, format, path.c_str());
    return text;
}

} // namespace

// Backslash and colon pass, so "C:\IN" is accepted while "C:/IN" is refused for its forward slash.
bool HasInvalidPathCharacter(const std::string& path) {
    return path.find_first_of("*?|/<>\"") != std::string::npos;
}

CAddScanFolderDialog::CAddScanFolderDialog(qp::mfc::CWnd* parent, std::string start)
    : m_Parent(parent), m_Start(std::move(start)) {}

qp::INT_PTR CAddScanFolderDialog::DoModal() {
    m_FolderChosen = false;
    const auto chosen =
        qp::ui::ChooseFolder(m_Parent ? m_Parent->GetSafeHwnd() : 0, "Choose Folder To Scan", m_Start);
    if (!chosen)
        return qp::IDCANCEL;
    // Stored before the check, so m_Folder also holds a refused name; callers must look at the
    // result or m_FolderChosen.
    m_Folder = *chosen;
    return ValidateScanFolder(m_Folder) ? qp::IDOK : qp::IDCANCEL;
}

// The flag is cleared first and set again on the two successful paths, so a refusal after an
// earlier success does not leave it true.
bool CAddScanFolderDialog::ValidateScanFolder(const std::string& folder) {
    m_FolderChosen = false;
    if (HasInvalidPathCharacter(folder)) {
        Box(m_Parent, Format("%s is not a valid pathname.", folder), qp::MB_OK);
        return false;
    }
    if (hotfs::FolderExists(folder)) {
        m_FolderChosen = true;
        return true;
    }
    // A missing folder is created after an explicit Yes; any other answer returns false with no
    // further message.
    if (Box(m_Parent, Format("Directory %s does not exist.\nCreate this directory?", folder), qp::MB_YESNO) !=
        qp::IDYES)
        return false;
    if (!hotfs::CreateFolder(folder)) {
        Box(m_Parent, Format("There was a problem creating %s.\nThe new directory was not created.", folder),
            qp::MB_OK);
        return false;
    }
    m_FolderChosen = true;
    return true;
}

} // namespace ripdesk
