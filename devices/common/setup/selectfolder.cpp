// The destination folder picker (see selectfolder.h).
#include "selectfolder.h"

#include "qp/files.h"
#include "qp/resource.h"
#include "qp/ui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quintrel::device::setup {

namespace {

// Runs the classic save dialog as a folder picker. SelectDestinationFolder hands the dialog a
// Picker through its custom data; PickerHook stores that pointer at initialisation, keeps the
// folder-name edit in step with the folder list, and on OK writes the outcome into the Picker
// before ending the dialog. The path is rebuilt from the list rows, using the hidden folder label
// to tell which rows are ancestors of the shown folder, so that label must stay in the template
// though the user never sees it.
constexpr int kTypeLabel = 1089, kNameLabel = 1090, kNameEdit = 1152, kFileList = 1120, kTypeList = 1136,
              kFolderLabel = 1088, kReadOnly = 1040, kHelp = 1038, kFolderList = 1121, kFolderName = 1103;
constexpr int kHiddenControls[] = {kTypeLabel, kNameLabel,   kNameEdit, kFileList,
                                   kTypeList,  kFolderLabel, kReadOnly};
// Posted to itself after the dialog opened another folder, so the path is built from the list
// the dialog has just refilled.
constexpr qp::UINT kRebuildPath = qp::WM_USER + 0x154;
constexpr char kCaption[] = "Quintrel 2000";
// The classic dialog's Help button flag; the hook disables the button again.
constexpr qp::DWORD kShowHelp = 0x10;

// Lives on the stack of SelectDestinationFolder, so it is valid only while the dialog runs.
struct Picker {
    std::string chosen;
};

std::string ItemText(qp::HWND dialog, int id, int index) {
    // Zeroed, so a row that cannot be read gives an empty string.
    char text[qp::MAX_PATH] = {};
    qp::SendDlgItemMessageA(dialog, id, qp::LB_GETTEXT, static_cast<qp::WPARAM>(index),
                            reinterpret_cast<qp::LPARAM>(text));
    return text;
}

std::string DialogText(qp::HWND dialog, int id) {
    char text[qp::MAX_PATH] = {};
    qp::GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// Rows of the folder list from its root down to the folder the dialog shows.
int ChainLength(const std::string& shownFolder) {
    // The root is the first row and each non-empty component adds one: "C:\" gives 1,
    // "C:\JOBS\OUT" gives 3. A trailing backslash adds nothing.
    int rows = 1;
    const auto root = shownFolder.find('\\');
    for (std::size_t at = root == std::string::npos ? shownFolder.size() : root + 1;
         at < shownFolder.size();) {
        const auto next = shownFolder.find('\\', at);
        if (next != at)
            ++rows;
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    return rows;
}

// The root entry as it stands, each further entry appended, "\" before every entry from the
// third on. A subfolder row below the shown folder follows the shown folder's own rows only.
std::string BuildFolderPath(qp::HWND dialog) {
    const int selected =
        static_cast<int>(qp::SendDlgItemMessageA(dialog, kFolderList, qp::LB_GETCURSEL, 0, 0));
    // The list answers with a negative value when no row is selected; the path is then empty.
    if (selected < 0)
        return {};
    const int chain = ChainLength(DialogText(dialog, kFolderLabel));
    std::vector<int> rows;
    // Stops at the selected row, so picking an ancestor gives the shorter path, and never runs
    // past the shown folder into its subfolders.
    for (int i = 0; i <= std::min(selected, chain - 1); ++i)
        rows.push_back(i);
    // With a chain of 3 and row 4 selected, the rows are 0, 1, 2 and 4: row 3 is a sibling of the
    // selected subfolder and must stay out.
    if (selected >= chain)
        rows.push_back(selected);
    std::string path;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The root row brings its own backslash, so rows "C:\", "JOBS" and "OUT" join as
        // "C:\JOBS\OUT".
        if (i >= 2)
            path += '\\';
        path += ItemText(dialog, kFolderList, rows[i]);
    }
    return path;
}

void ShowPath(qp::HWND dialog) {
    qp::SetDlgItemTextA(dialog, kFolderName, BuildFolderPath(dialog).c_str());
}

int Box(qp::HWND dialog, const char* format, const std::string& path, qp::UINT type) {
    // The path takes the place of the two characters "%s", so this size holds the whole text and
    // its terminator.
    std::vector<char> text(std::strlen(format) + path.size() + 1);
    std::snprintf(text.data(), text.size(), format, path.c_str());
    return qp::MessageBoxA(dialog, text.data(), kCaption, type);
}

bool IsFolder(const std::string& path) {
    const qp::DWORD attributes = qp::GetFileAttributesA(path.c_str());
    return attributes != qp::INVALID_FILE_ATTRIBUTES && (attributes & qp::FILE_ATTRIBUTE_DIRECTORY);
}

// ValidateDestinationFolder: the typed folder when it is valid and exists or was created.
std::string ValidateDestinationFolder(qp::HWND dialog) {
    const std::string typed = DialogText(dialog, kFolderName);
    // Colon and backslash are not in the refused set, since a full path needs both.
    if (typed.find_first_of(kInvalidPathCharacters) != std::string::npos) {
        Box(dialog, "%s is not a valid pathname.", typed, qp::MB_OK);
        return {};
    }
    if (IsFolder(typed))
        return typed;
    if (Box(dialog, "Directory %s does not exist.\nCreate this directory?", typed, qp::MB_YESNO) != qp::IDYES)
        return {};
    // Creates the last component only; when a parent folder is missing the call fails and the
    // message below follows.
    if (qp::CreateDirectoryA(typed.c_str(), nullptr))
        return typed;
    Box(dialog, "There was a problem creating %s.\nThe new directory was not created.", typed, qp::MB_OK);
    return {};
}

void CentreOnScreen(qp::HWND dialog) {
    qp::RECT r{};
    qp::GetWindowRect(dialog, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    // The zero width and height are ignored because of SWP_NOSIZE; only the position changes.
    qp::SetWindowPos(dialog, 0, (qp::GetSystemMetrics(qp::SM_CXSCREEN) - width) / 2,
                     (qp::GetSystemMetrics(qp::SM_CYSCREEN) - height) / 2, 0, 0,
                     qp::SWP_NOSIZE | qp::SWP_NOZORDER);
}

qp::UINT_PTR PickerHook(qp::HWND dialog, qp::UINT message, qp::WPARAM w, qp::LPARAM l) {
    // The dialog announces list selections with a registered message, whose number is known only
    // at run time and so cannot be a constant.
    static const qp::UINT selectionChanged = qp::RegisterWindowMessageA("commdlg_LBSelChangedNotify");
    if (message == qp::WM_INITDIALOG) {
        auto* request = reinterpret_cast<qp::OPENFILENAMEA*>(l);
        // Later messages do not carry the request, so the Picker pointer is kept with the window
        // for the OK branch.
        qp::SetWindowLongPtrA(dialog, qp::GWLP_USERDATA, static_cast<qp::LONG_PTR>(request->lCustData));
        CentreOnScreen(dialog);
        for (int id : kHiddenControls)
            qp::ShowWindow(qp::GetDlgItem(dialog, id), qp::SW_HIDE);
        qp::EnableWindow(qp::GetDlgItem(dialog, kHelp), qp::FALSE);
        qp::SetDlgItemTextA(dialog, kNameEdit, "Junk");
        ShowPath(dialog);
        qp::SetFocus(qp::GetDlgItem(dialog, kFolderList));
        return qp::FALSE; // the focus is set
    }
    if (message == selectionChanged || message == kRebuildPath) {
        ShowPath(dialog);
        return 0;
    }
    if (message != qp::WM_COMMAND)
        return 0;
    if (QP_LOWORD(w) == kFolderList && QP_HIWORD(w) == qp::LBN_DBLCLK) {
        // The hook sees the double-click before the dialog acts on it. Posting defers the rebuild
        // until the list holds the new folder's rows; a direct call would read the old ones.
        qp::PostMessageA(dialog, kRebuildPath, 0, 0);
        return 0;
    }
    if (QP_LOWORD(w) != qp::IDOK)
        return 0;
    auto* picker = reinterpret_cast<Picker*>(qp::GetWindowLongPtrA(dialog, qp::GWLP_USERDATA));
    picker->chosen = ValidateDestinationFolder(dialog);
    // An empty result means the typed folder was refused; the shown folder stands in for it.
    if (picker->chosen.empty())
        picker->chosen = DialogText(dialog, kFolderLabel);
    // Ends the dialog here and returns nonzero, so the dialog's own OK handling, which would deal
    // with a file name, does not run.
    qp::EndDialog(dialog, qp::IDOK);
    return 1;
}

} // namespace

std::optional<std::string> SelectDestinationFolder(qp::HWND owner, qp::HMODULE templates, unsigned templateId,
                                                   const std::string& initialFolder) {
    Picker picker;
    // The dialog needs a file buffer, but its content is not read afterwards; the result comes
    // through picker.
    char file[qp::MAX_PATH] = "Junk";
    qp::OPENFILENAMEA request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = owner;
    request.hInstance = templates;
    request.lpstrFile = file;
    request.nMaxFile = sizeof file;
    request.lpstrInitialDir = initialFolder.c_str();
    request.Flags = qp::OFN_OVERWRITEPROMPT | qp::OFN_HIDEREADONLY | kShowHelp | qp::OFN_ENABLETEMPLATE |
                    qp::OFN_ENABLEHOOK;
    request.lpTemplateName = qp::MAKEINTRESOURCEA(templateId);
    request.lpfnHook = &PickerHook;
    request.lCustData = reinterpret_cast<qp::LPARAM>(&picker);
    // Cancelling and a dialog that could not be opened both return false, so the caller sees
    // nothing in either case.
    if (!qp::GetSaveFileNameA(&request))
        return std::nullopt;
    return picker.chosen;
}

} // namespace quintrel::device::setup
