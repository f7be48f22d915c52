// The open/save file dialogs and the folder chooser: filter strings, the checks a dialog makes
// on OK (must exist, overwrite prompt, default extension, buffer size) and the choice itself,
// which comes from the test script headless. The current folder never changes.
#include "ui_internal.h"

#include "qp/error.h"
#include "qp/files.h"

#include <cstring>
#include <filesystem>

namespace qp {
namespace {

thread_local DWORD t_CommDlgError = 0;

bool Exists(const std::string& windowsPath) { return GetFileAttributesA(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool HasExtension(const std::string& path) {
    auto slash = path.find_last_of("\\/");
    auto dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

bool Wild(std::string_view pat, std::string_view name) {
    // Windows wildcards: '*' any run, '?' one character; "*.*" also matches a name without a dot.
    if (pat == "*.*" || pat == "*") return true;
    std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || std::toupper(static_cast<unsigned char>(pat[p])) == std::toupper(static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

BOOL RunFileDialog(OPENFILENAMEA* ofn, bool save) {
    t_CommDlgError = 0;
    if (!ofn || !ofn->lpstrFile) {
        t_CommDlgError = 0xFFFF; // CDERR_DIALOGFAILURE
        return FALSE;
    }
    if (!ui::IsUiThread() && ui::UiThreadId()) {
        BOOL r = FALSE;
        ui::RunOnUi([&] { r = RunFileDialog(ofn, save); });
        return r;
    }
    // A user who picks a name that fails a check is asked again, as the dialog stays open.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::optional<std::string> choice;
        if (!ui::detail::ScriptedFile(*ofn, choice)) {
            ui::Backend* b = ui::detail::ActiveBackend();
            if (!b || !b->FileDialog(*ofn, save, choice)) {
                if (ui::detail::Strict()) ui::detail::RecordFailure("unscripted file dialog");
                return FALSE;
            }
        }
        if (!choice) return FALSE; // cancelled: no extended error
        std::string path = *choice;
        if (ofn->lpstrDefExt && *ofn->lpstrDefExt && !HasExtension(path)) path += std::string(".") + ofn->lpstrDefExt;
        if (!save && (ofn->Flags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST)) && !Exists(path)) {
            ui::ShowMessageBox(ofn->hwndOwner, path + "\nFile not found.\nPlease verify the correct file name was given.",
                               ofn->lpstrTitle ? ofn->lpstrTitle : "Open", MB_OK | MB_ICONEXCLAMATION);
            continue;
        }
        if (save && (ofn->Flags & OFN_OVERWRITEPROMPT) && Exists(path)) {
            int a = ui::ShowMessageBox(ofn->hwndOwner, path + " already exists.\nDo you want to replace it?",
                                       ofn->lpstrTitle ? ofn->lpstrTitle : "Save As", MB_YESNO | MB_ICONEXCLAMATION);
            if (a != IDYES) continue;
        }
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
        ofn->nFileExtension = static_cast<WORD>(dot != std::string::npos && dot > ofn->nFileOffset ? dot + 1 : path.size());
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

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) { return RunFileDialog(ofn, false); }
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn) { return RunFileDialog(ofn, true); }
DWORD CommDlgExtendedError() { return t_CommDlgError; }

namespace ui {

std::string ConvertMfcFilter(std::string_view mfc) {
    std::string r(mfc);
    for (char& c : r)
        if (c == '|') c = '\0';
    // "A|*.a||" ends in two NULs already; make sure of it for a short form.
    if (r.size() < 2 || r[r.size() - 1] != '\0' || r[r.size() - 2] != '\0') r.append(2, '\0');
    return r;
}

std::vector<std::pair<std::string, std::string>> ParseFilter(const char* p) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!p) return out;
    while (*p) {
        std::string desc = p;
        p += desc.size() + 1;
        if (!*p) break;
        std::string pat = p;
        p += pat.size() + 1;
        out.emplace_back(desc, pat);
    }
    return out;
}

bool MatchesFilter(std::string_view name, std::string_view patterns) {
    std::size_t start = 0;
    while (start <= patterns.size()) {
        std::size_t end = patterns.find(';', start);
        std::string_view one = patterns.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
        if (!one.empty() && Wild(one, name)) return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

std::optional<std::string> ChooseFolder(HWND owner, const std::string& title, const std::string& start) {
    std::optional<std::string> out;
    if (!IsUiThread() && UiThreadId()) {
        RunOnUi([&] { out = ChooseFolder(owner, title, start); });
        return out;
    }
    if (detail::ScriptedFolder(start, out)) return out;
    if (Backend* b = detail::ActiveBackend(); b && b->FolderDialog(title, start, out)) return out;
    if (detail::Strict()) detail::RecordFailure("unscripted folder chooser");
    return std::nullopt;
}

} // namespace ui
} // namespace qp
