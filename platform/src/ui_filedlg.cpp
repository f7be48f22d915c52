// The open/save file dialogs and the folder chooser: filter strings, the checks a dialog makes
// on OK (must exist, overwrite prompt, default extension, buffer size) and the choice itself,
// which comes from the test script headless. The current folder never changes.
//
// A dialog with OFN_ENABLEHOOK or OFN_ENABLETEMPLATE is the classic dialog itself, a model
// dialog (Qplat's template 1536, or the caller's) that both back ends show: name edit 1152,
// file list 1120, folder list 1121, type combo 1136, drive combo 1137. The old-style hook sees
// every message first (a nonzero answer means it handled it), WM_INITDIALOG with the
// OPENFILENAME, IDOK before the dialog's own checks, commdlg_LBSelChangedNotify on a list
// selection and commdlg_FileNameOK before the dialog closes (nonzero keeps it open).
#include "ui_internal.h"

#include "qp/resource.h"
#include "qp/runtime.h"

#include "qp/error.h"
#include "qp/files.h"

#include <cstring>
#include <filesystem>

namespace qp {
namespace {

// One copy per thread. RunFileDialog zeroes it on entry, and a plain cancel leaves it at zero.
thread_local DWORD t_CommDlgError = 0;

// True for a folder as well as a file, since only the presence of attributes is tested.
bool Exists(const std::string& windowsPath) {
    return GetFileAttributesA(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The dot has to come after the last separator, so a dotted folder doesn't count: in "C:\a.b\file"
// the dot is at 4 and the slash at 6, giving false. A name that starts with a dot, such as ".cfg",
// counts as having an extension.
bool HasExtension(const std::string& path) {
    auto slash = path.find_last_of("\\/");
    auto dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// Greedy match with one level of backtracking, ignoring case. Both arguments are whole strings:
// the pattern has to cover the name to its end.
bool Wild(std::string_view pat, std::string_view name) {
    // Windows wildcards: '*' any run, '?' one character; "*.*" also matches a name without a dot.
    if (pat == "*.*" || pat == "*")
        return true;
    // `star` is the position of the last '*' met in the pattern and `mark` is where in the name
    // its run currently ends.
    std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || std::toupper(static_cast<unsigned char>(pat[p])) ==
                                                    std::toupper(static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string::npos) {
            // On a mismatch the last '*' swallows one more character and matching resumes just
            // after it. With "*.TX?" and "a.b.txt", the first dot matches but 'b' fails against
            // 'T', so the star grows from "a" to "a." and then "a.b", after which ".txt" fits.
            // Going back to the latest star is enough, as an earlier one can gain nothing by
            // growing.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, which match an empty
    // run.
    while (p < pat.size() && pat[p] == '*')
        ++p;
    return p == pat.size();
}

// These ids must agree with the numbers in kClassicScript, and a caller's own template is
// addressed through the same ids.
constexpr int kName = 1152, kFiles = 1120, kFolders = 1121, kTypes = 1136, kDrives = 1137,
              kFolderLabel = 1088, kReadOnly = 1040;
// Must equal the DIALOG number in kClassicScript, as RunClassicDialog looks the template up by it.
constexpr UINT kClassicTemplate = 1536;
constexpr UINT CD_LBSELCHANGE = 0;

// Qplat's classic open/save template: the ids the pickers customise.
constexpr const char* kClassicScript = R"(
DIALOG 1536
  CAPTION "Open"
  STYLE popup caption sysmenu modalframe
  FONT 8 "MS Sans Serif"
  SIZE 268 134
  label     1090   6   6  76  9  "File &name:"
  edit      1152   6  16  90 12  tabstop group
  listbox   1120   6  32  90 68  tabstop sort vscroll style=0x1
  label       -1 110   6  96  9  "&Folders:"
  label     1088 110  18  96  9  noprefix ""
  listbox   1121 110  32  96 68  tabstop vscroll style=0x1
  label     1089   6 104  90  9  "List files of &type:"
  droplist  1136   6 114  90 36  tabstop
  label     1091 110 104  96  9  "Dri&ves:"
  droplist  1137 110 114  96 36  tabstop
  defbutton    1 208   6  50 14  tabstop group "OK"
  button       2 208  24  50 14  tabstop "Cancel"
  button    1038 208  46  50 14  tabstop "&Help"
  autocheck 1040 208  68  58 12  tabstop "&Read only"
END
)";

// Compiles and registers the built-in template on the first call and keeps the handle for the rest
// of the process. A failed compile is kept too, as a null handle, and is not tried again.
HMODULE ClassicTemplates() {
    static HMODULE h = [] {
        std::vector<std::uint8_t> blob;
        std::string error;
        if (!rsrc::CompileScript(kClassicScript, ".", blob, error))
            return HMODULE{};
        return rsrc::RegisterResourceBlob(std::move(blob), "Qplat classic file dialog");
    }();
    return h;
}

bool IsWild(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

// A name that already carries a drive or starts with a separator replaces the folder instead of
// being appended. The test for a trailing backslash keeps the root right: "C:\" and "DATA" give
// "C:\DATA", without a doubled separator.
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (name.size() >= 2 && name[1] == ':')
        return name; // drive-absolute
    if (!name.empty() && (name[0] == '\\' || name[0] == '/'))
        return name; // rooted or a host path
    if (folder.empty())
        return name;
    return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// One open classic dialog: its request, its folder and filter.
struct Classic {
    // The caller's structure, borrowed for the length of the call. Results are written straight
    // into it.
    OPENFILENAMEA* ofn = nullptr;
    bool save = false;
    std::string folder; // Windows path, no trailing separator except "C:\"
    // Empty means no restriction: FillLists then uses "*.*".
    std::string filter; // pattern list of the chosen type, or a typed wildcard
    // Message numbers for the two hook notifications, registered in RunClassicDialog before the
    // window exists.
    UINT lbSelChanged = 0, fileNameOk = 0;
    // Rows below this index are the current folder and its parents, the rest are subfolders.
    // FillLists sets it and FolderOfRow depends on it, so the two must agree on the row order.
    int chainLength = 1; // rows of the folder list from the root down to the current folder
    // A test script's answer (OnFileDialog, QP_UI_SCRIPT "file"), given through the dialog
    // itself so that the hook sees it as a user's choice: nullopt cancels.
    bool scripted = false;
    // Has a meaning only while `scripted` is true. Without a script an empty value is not a
    // cancel.
    std::optional<std::string> answer;
};
// Maps each open dialog to its state, which lives on the stack of RunClassicDialog. Entries go in
// at WM_INITDIALOG and must come out at WM_DESTROY, or a pointer to a dead frame would remain. The
// map is allocated once and never destroyed, so it stays usable during static destruction at exit.
std::map<HWND, Classic*>& Classics() {
    static auto* m = new std::map<HWND, Classic*>;
    return *m;
}

// Yields 0 when the flag is off or the pointer is null, which callers read as "not handled" or
// "not refused".
UINT_PTR CallHook(const Classic& c, HWND h, UINT msg, WPARAM w, LPARAM l) {
    return (c.ofn->Flags & OFN_ENABLEHOOK) && c.ofn->lpfnHook ? c.ofn->lpfnHook(h, msg, w, l) : 0;
}

// Fills the folder list ("C:\", each folder down to the current one, then its subfolders),
// the file list (names matching the filter) and the folder label.
void FillLists(HWND h, Classic& c) {
    SendDlgItemMessageA(h, kFiles, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageA(h, kFolders, LB_RESETCONTENT, 0, 0);
    // With a drive the root is its first two characters plus a backslash. Without one the whole
    // folder becomes the root, so the chain has a single row.
    std::string root = c.folder.size() >= 2 && c.folder[1] == ':' ? c.folder.substr(0, 2) + "\\" : c.folder;
    std::vector<std::string> chain{root};
    // Splits what follows the root at backslashes, skipping empty parts. For "C:\A\B" the scan
    // starts at 3, takes "A", moves to 5 and takes "B", so the chain is "C:\", "A", "B".
    for (std::size_t at = root.size(); at < c.folder.size();) {
        std::size_t next = c.folder.find('\\', at);
        std::string part = c.folder.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (!part.empty())
            chain.push_back(part);
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    for (const auto& part : chain)
        SendDlgItemMessageA(h, kFolders, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(part.c_str()));
    WIN32_FIND_DATAA fd{};
    HANDLE f = FindFirstFileA(JoinPath(c.folder, "*.*").c_str(), &fd);
    std::vector<std::string> subfolders;
    if (f != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..")
                continue;
            // Folders are held back and added after the loop, so that they follow the chain rows
            // in sorted order. The filter applies to files only.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                subfolders.push_back(name);
            else if (ui::MatchesFilter(name, c.filter.empty() ? "*.*" : c.filter))
                SendDlgItemMessageA(h, kFiles, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        } while (FindNextFileA(f, &fd));
        FindClose(f);
    }
    // Compares upper-cased names so that case doesn't affect the order.
    std::sort(subfolders.begin(), subfolders.end(),
              [](const std::string& a, const std::string& b) { return qp::ToUpper(a) < qp::ToUpper(b); });
    for (const auto& s : subfolders)
        SendDlgItemMessageA(h, kFolders, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    c.chainLength = static_cast<int>(chain.size());
    // Selects the last chain row, the current folder. For "C:\A\B" the chain length is 3 and row 2
    // is selected.
    SendDlgItemMessageA(h, kFolders, LB_SETCURSEL, chain.size() - 1, 0);
    SetDlgItemTextA(h, kFolderLabel, c.folder.c_str());
}

// The folder a double click on row `row` of the folder list opens.
std::string FolderOfRow(HWND h, const Classic& c, int row) {
    std::string root = c.folder.size() >= 2 && c.folder[1] == ':' ? c.folder.substr(0, 2) + "\\" : c.folder;
    std::string path = root;
    char text[MAX_PATH] = {};
    if (row < c.chainLength) {
        // A row of the chain: the folder down to it.
        for (int i = 1; i <= row; ++i) {
            // Row 0 is the root, already in `path`, so the walk starts at row 1.
            SendDlgItemMessageA(h, kFolders, LB_GETTEXT, static_cast<WPARAM>(i),
                                reinterpret_cast<LPARAM>(text));
            path = JoinPath(path, text);
        }
        return path;
    }
    SendDlgItemMessageA(h, kFolders, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text));
    return JoinPath(c.folder, text);
}

// OK: a wildcard becomes the filter, a folder opens, anything else is the choice, which the
// hook may refuse through commdlg_FileNameOK.
void ClassicOk(HWND h, Classic& c) {
    char text[MAX_PATH] = {};
    GetDlgItemTextA(h, kName, text, sizeof text);
    std::string name = text;
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.empty())
        return;
    // Has to come before the path is built: a pattern such as "*.txt" names no file and would
    // otherwise go on to the existence checks.
    if (IsWild(name)) {
        c.filter = name;
        FillLists(h, c);
        return;
    }
    std::string path = JoinPath(c.folder, name);
    DWORD attrs = GetFileAttributesA(path.c_str());
    // Tested before the default extension is added, since "C:\DATA" with the extension "txt" would
    // turn into "C:\DATA.txt" and the folder would not be found.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        c.folder = path;
        // Strips trailing backslashes but stops at three characters, so that "C:\" stays a root
        // and doesn't shrink to "C:".
        while (c.folder.size() > 3 && c.folder.back() == '\\')
            c.folder.pop_back();
        SetDlgItemTextA(h, kName, "");
        FillLists(h, c);
        return;
    }
    OPENFILENAMEA& o = *c.ofn;
    if (o.lpstrDefExt && *o.lpstrDefExt && !HasExtension(path))
        path += std::string(".") + o.lpstrDefExt;
    if (!c.save && (o.Flags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST)) && !Exists(path)) {
        ui::ShowMessageBox(h, path + "\nFile not found.\nPlease verify the correct file name was given.",
                           o.lpstrTitle ? o.lpstrTitle : "Open", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (c.save && (o.Flags & OFN_OVERWRITEPROMPT) && Exists(path)) {
        if (ui::ShowMessageBox(h, path + " already exists.\nDo you want to replace it?",
                               o.lpstrTitle ? o.lpstrTitle : "Save As",
                               MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
            return;
    }
    // The extra one is for the terminating NUL: a 12-character path needs nMaxFile of at least 13.
    if (path.size() + 1 > o.nMaxFile) {
        t_CommDlgError = FNERR_BUFFERTOOSMALL;
        if (o.nMaxFile >= 2) {
            // The size field is only 16 bits wide, so larger needs are reported as 65535. The
            // write takes two bytes, hence the check that the buffer has them.
            WORD need = static_cast<WORD>(std::min<std::size_t>(path.size() + 1, 0xFFFF));
            std::memcpy(o.lpstrFile, &need, 2);
        }
        // Ending with IDCANCEL makes RunClassicDialog return FALSE; the error code set above is
        // what tells this from a real cancel.
        EndDialog(h, IDCANCEL);
        return;
    }
    // The path and offsets are stored before the hook is asked, because the hook judges the choice
    // from this structure. If it refuses, they stay there until the next OK overwrites them.
    std::memcpy(o.lpstrFile, path.c_str(), path.size() + 1);
    auto slash = path.find_last_of("\\/");
    // For "C:\DATA\A.TXT" the last slash is at 7, so the file offset is 8; the dot is at 9, so the
    // extension offset is 10. Without an extension the extension offset is the path length, which
    // points at the terminating NUL.
    o.nFileOffset = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
    auto dot = path.rfind('.');
    o.nFileExtension =
        static_cast<WORD>(dot != std::string::npos && dot > o.nFileOffset ? dot + 1 : path.size());
    if (CallHook(c, h, c.fileNameOk, 0, reinterpret_cast<LPARAM>(c.ofn)))
        return; // the hook refuses
    if (o.lpstrFileTitle && o.nMaxFileTitle) {
        std::string title = path.substr(o.nFileOffset);
        // Cuts the title to fit with its NUL: a limit of 8 turns "REPORT.TXT" into "REPORT.",
        // seven characters and the terminator.
        std::size_t k = std::min<std::size_t>(title.size(), o.nMaxFileTitle - 1);
        std::memcpy(o.lpstrFileTitle, title.data(), k);
        o.lpstrFileTitle[k] = 0;
    }
    // The flag is both input and output: it set the box at WM_INITDIALOG and now carries the
    // user's final state back to the caller.
    if (IsDlgButtonChecked(h, kReadOnly) == BST_CHECKED)
        o.Flags |= OFN_READONLY;
    else
        o.Flags &= ~OFN_READONLY;
    EndDialog(h, IDOK);
}

// Ties the window to its Classic at WM_INITDIALOG, then passes each later message to the hook
// before acting on it. Returning TRUE tells the dialog manager the message is done.
INT_PTR ClassicProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_INITDIALOG) {
        auto* c = reinterpret_cast<Classic*>(l);
        // Registered before the controls are filled, so that messages these calls send back to the
        // dialog already find their state.
        Classics()[h] = c;
        OPENFILENAMEA& o = *c->ofn;
        if (o.lpstrTitle)
            SetWindowTextA(h, o.lpstrTitle);
        else if (c->save)
            SetWindowTextA(h, "Save As");
        auto types = ui::ParseFilter(o.lpstrFilter);
        for (const auto& [desc, pattern] : types)
            SendDlgItemMessageA(h, kTypes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(desc.c_str()));
        // nFilterIndex counts from 1 and is clamped into the list: 0 selects the first type, and 9
        // with three types selects index 2. With no types the index is -1, which clears the
        // combo's selection.
        int index = types.empty() ? -1
                                  : std::clamp<int>(static_cast<int>(o.nFilterIndex) - 1, 0,
                                                    static_cast<int>(types.size()) - 1);
        SendDlgItemMessageA(h, kTypes, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        if (index >= 0)
            c->filter = types[static_cast<std::size_t>(index)].second;
        // The drive combo gets a single entry, the drive of the current folder in lower case, or
        // "c:" when the folder has no drive letter.
        std::string drive = c->folder.size() >= 2 && c->folder[1] == ':' ? qp::ToUpper(c->folder.substr(0, 2))
                                                                         : std::string("C:");
        std::string lower = drive;
        lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
        SendDlgItemMessageA(h, kDrives, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lower.c_str()));
        SendDlgItemMessageA(h, kDrives, CB_SETCURSEL, 0, 0);
        // The caller's name wins; otherwise the edit shows the pattern, and pressing OK on that
        // merely refreshes the list.
        SetDlgItemTextA(h, kName, o.lpstrFile && *o.lpstrFile ? o.lpstrFile : c->filter.c_str());
        if (o.Flags & OFN_READONLY)
            CheckDlgButton(h, kReadOnly, BST_CHECKED);
        if (o.Flags & OFN_HIDEREADONLY)
            ShowWindow(GetDlgItem(h, kReadOnly), SW_HIDE);
        FillLists(h, *c);
        // The hook's WM_INITDIALOG gets the request, and its answer decides the focus as usual.
        INT_PTR focus = TRUE;
        // Runs after the controls are filled, so the hook can read or change them. It receives the
        // OPENFILENAME in lParam, not the Classic pointer this procedure was given.
        if ((o.Flags & OFN_ENABLEHOOK) && o.lpfnHook)
            focus = static_cast<INT_PTR>(o.lpfnHook(h, msg, w, reinterpret_cast<LPARAM>(c->ofn)));
        if (c->scripted) {
            // A folder answer opens that folder (a picker's hook reads it on OK); a file answer
            // is typed as the name. Either way OK (or Cancel) follows as a click would.
            if (c->answer) {
                DWORD attrs = GetFileAttributesA(c->answer->c_str());
                if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
                    c->folder = *c->answer;
                    while (c->folder.size() > 3 && c->folder.back() == '\\')
                        c->folder.pop_back();
                    FillLists(h, *c);
                } else {
                    SetDlgItemTextA(h, kName, c->answer->c_str());
                }
            }
            // Posted rather than sent, so that initialisation finishes first and the command then
            // comes back through the hook like a real click. The notification code in the high
            // word is 0, the same as for a button click.
            PostMessageA(h, WM_COMMAND, c->answer ? IDOK : IDCANCEL, 0);
        }
        return focus;
    }
    // Messages that arrive before WM_INITDIALOG or after WM_DESTROY have no entry here and get the
    // default handling.
    auto it = Classics().find(h);
    if (it == Classics().end())
        return FALSE;
    Classic& c = *it->second;
    if (msg == WM_DESTROY) {
        // The hook sees WM_DESTROY while the state is still registered; its answer is ignored, so
        // it can't prevent the cleanup.
        CallHook(c, h, msg, w, l);
        Classics().erase(it);
        return FALSE;
    }
    // This is what lets a hook take IDOK for itself: a nonzero answer means ClassicOk is not
    // reached.
    if (CallHook(c, h, msg, w, l))
        return TRUE; // the hook handled it
    if (msg != WM_COMMAND)
        return FALSE;
    int id = QP_LOWORD(w), code = QP_HIWORD(w);
    switch (id) {
    case IDOK:
        ClassicOk(h, c);
        return TRUE;
    case IDCANCEL:
        EndDialog(h, IDCANCEL);
        return TRUE;
    case kTypes:
        if (code == CBN_SELCHANGE) {
            int sel = static_cast<int>(SendDlgItemMessageA(h, kTypes, CB_GETCURSEL, 0, 0));
            auto types = ui::ParseFilter(c.ofn->lpstrFilter);
            if (sel >= 0 && sel < static_cast<int>(types.size())) {
                c.filter = types[static_cast<std::size_t>(sel)].second;
                // Stored back counting from 1, so the caller learns which type was chosen: combo
                // row 1 becomes nFilterIndex 2.
                c.ofn->nFilterIndex = static_cast<DWORD>(sel + 1);
                SetDlgItemTextA(h, kName, c.filter.c_str());
                FillLists(h, c);
            }
        }
        return TRUE;
    case kFiles:
    case kFolders:
        if (code == LBN_SELCHANGE || code == LBN_DBLCLK) {
            int sel = static_cast<int>(SendDlgItemMessageA(h, id, LB_GETCURSEL, 0, 0));
            // The name edit is updated before the hook is notified, so a hook that reads the edit
            // finds the new selection.
            if (id == kFiles && sel >= 0) {
                char text[MAX_PATH] = {};
                SendDlgItemMessageA(h, kFiles, LB_GETTEXT, static_cast<WPARAM>(sel),
                                    reinterpret_cast<LPARAM>(text));
                SetDlgItemTextA(h, kName, text);
            }
            // The hook gets the list's id in wParam and, in lParam, the row in the low word with
            // CD_LBSELCHANGE in the high word. The result is ignored, as this is only a
            // notification.
            if (code == LBN_SELCHANGE)
                CallHook(c, h, c.lbSelChanged, static_cast<WPARAM>(id),
                         QP_MAKELONG(static_cast<WORD>(sel), CD_LBSELCHANGE));
            if (code == LBN_DBLCLK && id == kFiles)
                ClassicOk(h, c);
            // A single click only selects and notifies; the folder changes on a double click.
            // FolderOfRow must run before FillLists, which clears the rows it reads.
            if (code == LBN_DBLCLK && id == kFolders && sel >= 0) {
                c.folder = FolderOfRow(h, c, sel);
                FillLists(h, c);
            }
        }
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL RunClassicDialog(OPENFILENAMEA* ofn, bool save) {
    // Lives on this stack frame while the window procedure uses it by pointer. That holds because
    // DialogBoxParamA is modal and returns only after the dialog has ended.
    Classic c;
    c.ofn = ofn;
    c.save = save;
    // Registering the same string gives the same number throughout the session, so a hook that
    // registers these names recognises the messages.
    c.lbSelChanged = RegisterWindowMessageA("commdlg_LBSelChangedNotify");
    c.fileNameOk = RegisterWindowMessageA("commdlg_FileNameOK");
    if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir)
        c.folder = ofn->lpstrInitialDir;
    else {
        char cwd[MAX_PATH] = {};
        GetCurrentDirectoryA(sizeof cwd, cwd);
        c.folder = cwd;
    }
    while (c.folder.size() > 3 && c.folder.back() == '\\')
        c.folder.pop_back();
    c.scripted = ui::detail::ScriptedFile(*ofn, c.answer);
    // Both the flag and a template name are needed; otherwise the built-in template is used, as
    // for a dialog that only has a hook.
    bool own = (ofn->Flags & OFN_ENABLETEMPLATE) && ofn->lpTemplateName;
    HINSTANCE module = own ? ofn->hInstance : ClassicTemplates();
    LPCSTR name = own ? ofn->lpTemplateName : MAKEINTRESOURCEA(kClassicTemplate);
    INT_PTR r = DialogBoxParamA(module, name, ofn->hwndOwner, &ClassicProc, reinterpret_cast<LPARAM>(&c));
    // DialogBoxParamA returns -1 when the dialog could not be created. The caller sees FALSE, as
    // after a cancel, but with an extended error.
    if (r == -1)
        t_CommDlgError = CDERR_FINDRESFAILURE;
    return r == IDOK ? TRUE : FALSE;
}

// Shared by the open and save entry points. A hook or template leads to the classic dialog;
// otherwise the choice comes from the script or the back end and is checked here.
BOOL RunFileDialog(OPENFILENAMEA* ofn, bool save) {
    t_CommDlgError = 0;
    if (!ofn || !ofn->lpstrFile) {
        t_CommDlgError = CDERR_DIALOGFAILURE;
        return FALSE;
    }
    if (!ui::IsUiThread() && ui::UiThreadId()) {
        BOOL r = FALSE;
        // Runs the whole request again on the UI thread. `r` is captured by reference and read
        // straight afterwards, so RunOnUi has to finish the call before it returns. With no UI
        // thread the work is done in place.
        ui::RunOnUi([&] { r = RunFileDialog(ofn, save); });
        return r;
    }
    if (ofn->Flags & (OFN_ENABLEHOOK | OFN_ENABLETEMPLATE))
        return RunClassicDialog(ofn, save);
    // A user who picks a name that fails a check is asked again, as the dialog stays open.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::optional<std::string> choice;
        // The return value says whether there was an answer, and `choice` what it was: true with
        // an empty choice is a cancel. The back end is asked only when the script has nothing.
        if (!ui::detail::ScriptedFile(*ofn, choice)) {
            ui::Backend* b = ui::detail::ActiveBackend();
            if (!b || !b->FileDialog(*ofn, save, choice)) {
                // Nobody could answer. In strict mode this is recorded as a failure, so a test
                // doesn't mistake it for a cancel.
                if (ui::detail::Strict())
                    ui::detail::RecordFailure("unscripted file dialog");
                return FALSE;
            }
        }
        if (!choice)
            return FALSE; // cancelled: no extended error
        std::string path = *choice;
        // Added before the checks below, so that they test the name that will really be returned:
        // "A" with "txt" is looked up as "A.txt".
        if (ofn->lpstrDefExt && *ofn->lpstrDefExt && !HasExtension(path))
            path += std::string(".") + ofn->lpstrDefExt;
        if (!save && (ofn->Flags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST)) && !Exists(path)) {
            ui::ShowMessageBox(ofn->hwndOwner,
                               path + "\nFile not found.\nPlease verify the correct file name was given.",
                               ofn->lpstrTitle ? ofn->lpstrTitle : "Open", MB_OK | MB_ICONEXCLAMATION);
            continue;
        }
        if (save && (ofn->Flags & OFN_OVERWRITEPROMPT) && Exists(path)) {
            int a = ui::ShowMessageBox(ofn->hwndOwner, path + " already exists.\nDo you want to replace it?",
                                       ofn->lpstrTitle ? ofn->lpstrTitle : "Save As",
                                       MB_YESNO | MB_ICONEXCLAMATION);
            if (a != IDYES)
                continue;
        }
        // Not retried, unlike the two checks above: the buffer belongs to the caller, who has to
        // call again with a larger one.
        if (path.size() + 1 > ofn->nMaxFile) {
            // The needed size goes in the buffer's first two bytes.
            t_CommDlgError = FNERR_BUFFERTOOSMALL;
            if (ofn->nMaxFile >= 2) {
                WORD need = static_cast<WORD>(std::min<std::size_t>(path.size() + 1, 0xFFFF));
                std::memcpy(ofn->lpstrFile, &need, 2);
            }
            return FALSE;
        }
        std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
        auto slash = path.find_last_of("\\/");
        ofn->nFileOffset = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
        auto dot = path.rfind('.');
        // A dot in a folder name doesn't count, as it lies before the file offset; the result is
        // then the path length.
        ofn->nFileExtension =
            static_cast<WORD>(dot != std::string::npos && dot > ofn->nFileOffset ? dot + 1 : path.size());
        if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
            std::string title = path.substr(ofn->nFileOffset);
            std::size_t k = std::min<std::size_t>(title.size(), ofn->nMaxFileTitle - 1);
            std::memcpy(ofn->lpstrFileTitle, title.data(), k);
            ofn->lpstrFileTitle[k] = 0;
        }
        return TRUE;
    }
    return FALSE;
}

} // namespace

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) {
    return RunFileDialog(ofn, false);
}
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn) {
    return RunFileDialog(ofn, true);
}
DWORD CommDlgExtendedError() {
    return t_CommDlgError;
}

namespace ui {

// Turns the '|' separated form into the NUL separated one that ParseFilter reads: "A|*.a||"
// becomes "A", NUL, "*.a", NUL, NUL. The result contains NULs, so it has to be kept with its
// length and not copied as a C string.
std::string ConvertMfcFilter(std::string_view mfc) {
    std::string r(mfc);
    for (char& c : r)
        if (c == '|')
            c = '\0';
    // "A|*.a||" ends in two NULs already; make sure of it for a short form.
    if (r.size() < 2 || r[r.size() - 1] != '\0' || r[r.size() - 2] != '\0')
        r.append(2, '\0');
    return r;
}

// Expects description and pattern strings in turn, each ended by a NUL, with an empty string
// closing the list. A null pointer gives an empty list.
std::vector<std::pair<std::string, std::string>> ParseFilter(const char* p) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!p)
        return out;
    while (*p) {
        std::string desc = p;
        // Steps over the string and its NUL to the start of the next one.
        p += desc.size() + 1;
        // A description with no pattern after it ends the list and is dropped.
        if (!*p)
            break;
        std::string pat = p;
        p += pat.size() + 1;
        out.emplace_back(desc, pat);
    }
    return out;
}

// Tries each pattern between semicolons, so "*.txt; *.log" accepts "a.log"; blanks before a
// pattern are skipped. Empty patterns are ignored, which means an empty list matches nothing.
bool MatchesFilter(std::string_view name, std::string_view patterns) {
    std::size_t start = 0;
    while (start <= patterns.size()) {
        std::size_t end = patterns.find(';', start);
        std::string_view one =
            patterns.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (!one.empty() && one.front() == ' ')
            one.remove_prefix(1);
        if (!one.empty() && Wild(one, name))
            return true;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return false;
}

// Asks the script first, then the back end. Nullopt stands for a cancel and also for nobody being
// able to answer; only strict mode tells them apart, by recording a failure.
std::optional<std::string> ChooseFolder(HWND owner, const std::string& title, const std::string& start) {
    std::optional<std::string> out;
    if (!IsUiThread() && UiThreadId()) {
        // The lambda writes to `out` on the UI thread, so the call has to be complete before `out`
        // is returned.
        RunOnUi([&] { out = ChooseFolder(owner, title, start); });
        return out;
    }
    if (detail::ScriptedFolder(start, out))
        return out;
    if (Backend* b = detail::ActiveBackend(); b && b->FolderDialog(title, start, out))
        return out;
    if (detail::Strict())
        detail::RecordFailure("unscripted folder chooser");
    return std::nullopt;
}

} // namespace ui
} // namespace qp
