// The font manager and its locate dialog (see fontmanager.h).
#include "fontmanager.h"

#include "MessageDialog.h"
#include "consoleresources.h"
#include "fontfile.h"
#include "hostsys.h"
#include "settings.h"

#include "qp/files.h"
#include "qp/resource.h"
#include "qp/sync.h"

#include <cstdio>
#include <memory>
#include <span>

namespace ripdesk {

namespace {

// Lists font files by the font name found inside them and copies chosen ones into the fonts
// folder. One dialog serves two views, told apart by m_Mode: the installed fonts, and the fonts of
// a folder picked in CFontLocDialog. ListFonts fills both the list box and m_List; the box holds
// only names, so FindFontNode leads from a selected name back to its path. Add first opens the
// folder dialog and, in the available view, installs the selection and returns to the installed
// view.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string InstalledPath(std::string_view name) {
    return hostsys::FilePath(kFontsFolder + std::string(name));
}

std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

} // namespace

// Reads at most the first kFontNameScan bytes and cuts the buffer to what was really read, so a
// short file is searched without padding. A file that cannot be opened gives no name, just like
// one without a font name.
std::optional<std::string> ReadFontFileName(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(qp::fopen(hostsys::FilePath(path).c_str(), "rb"));
    if (!file)
        return std::nullopt;
    std::string head(kFontNameScan, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), file.get()));
    return ReadFontName(Bytes(head));
}

std::optional<FontList> ListFontFiles(const std::string& folder,
                                      const std::function<void(const FontFileNode&)>& onFont) {
    const std::vector<std::string> names = hostsys::ListFolder(folder, "*.*");
    if (names.empty())
        return std::nullopt;
    FontList list;
    for (const std::string& name : names) {
        // Leaves out the . and .. entries, along with other names that begin with a dot.
        if (name.starts_with('.'))
            continue;
        const std::string path = folder + name;
        if (std::optional<std::string> fontName = ReadFontFileName(path)) {
            list.push_back({*fontName, path});
            onFont(list.back());
        }
    }
    return list;
}

const FontFileNode* FindFontNode(const FontList& list, std::string_view name) {
    for (const FontFileNode& node : list)
        if (node.name == name)
            return &node;
    return nullptr;
}

// The font's own name becomes the file name in the fonts folder, so it is checked before anything
// is read or written. Each failure shows its message here, and callers need not report it again.
bool InstallFont(const FontFileNode& node) {
    std::string source;
    if (!IsSafeFontName(node.name) || !qp::ReadWholeFile(hostsys::FilePath(node.path), source)) {
        AlertText(ConsoleText(CFontManagerDialog::kStrCannotOpen));
        return false;
    }
    InstalledForm form = InstalledFontBytes(Bytes(source));
    if (!form.ok()) {
        AlertText(node.path + ": not a valid PFB font file (" + form.error + ")");
        return false;
    }
    // A fresh working folder has no fonts folder until the first font is installed.
    qp::CreateDirectoryA(hostsys::FilePath(kFontsFolder).c_str(), nullptr);
    if (!qp::WriteFileAtomic(InstalledPath(node.name), form.bytes)) {
        AlertText(ConsoleText(CFontManagerDialog::kStrCannotOpen));
        return false;
    }
    return true;
}

CFontManagerDialog::CFontManagerDialog(qp::mfc::CWnd* parent)
    : CDialog(kTemplate, parent, DialogResources(kTemplate)) {}

qp::BOOL CFontManagerDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    m_Mode = kInstalledView;
    ListFonts(kFontsFolder);
    enable(kClearSelections, false);
    enable(kSelectAll, false);
    enable(kDelete, false);
    return qp::TRUE;
}

int CFontManagerDialog::ListFonts(const std::string& folder) {
    // The list box and m_List are emptied together, so if the folder lists nothing, no old path
    // can still be found by name.
    m_List.clear();
    send(kFonts, qp::LB_RESETCONTENT);
    // The current-font edit follows the reading, so a long listing shows where it is.
    std::optional<FontList> listed = ListFontFiles(folder, [this](const FontFileNode& node) {
        setText(kCurrentFont, node.name);
        UpdateWindow();
        qp::Sleep(0);
        send(kFonts, qp::LB_ADDSTRING, 0, reinterpret_cast<qp::LPARAM>(node.name.c_str()));
    });
    if (listed)
        m_List = std::move(*listed);
    else
        AlertText(ConsoleText(kStrNoFiles));
    setText(kCurrentFont, "");
    UpdateWindow();
    return int(m_List.size());
}

// Returns copies of the names, so they stay valid when the box is filled again.
std::vector<std::string> CFontManagerDialog::SelectedNames() const {
    std::vector<std::string> names;
    const int count = int(send(kFonts, qp::LB_GETCOUNT));
    for (int i = 0; i < count; ++i) {
        // LB_GETSEL gives a positive value for a selected line, 0 for an unselected one and -1 on
        // error; the last two are skipped.
        if (send(kFonts, qp::LB_GETSEL, qp::WPARAM(i)) <= 0)
            continue;
        // LB_GETTEXTLEN does not count the terminating zero, but LB_GETTEXT writes it: a name of 9
        // characters needs 10 bytes, and the extra one is dropped afterwards.
        std::string name(size_t(send(kFonts, qp::LB_GETTEXTLEN, qp::WPARAM(i))) + 1, '\0');
        send(kFonts, qp::LB_GETTEXT, qp::WPARAM(i), reinterpret_cast<qp::LPARAM>(name.data()));
        name.resize(name.size() - 1);
        names.push_back(std::move(name));
    }
    return names;
}

void CFontManagerDialog::SetAll(bool selected) {
    // With LB_SETSEL, an index of -1 means every line.
    send(kFonts, qp::LB_SETSEL, selected ? qp::TRUE : qp::FALSE, qp::LPARAM(-1));
}

void CFontManagerDialog::OnSelectionChanged() {
    const bool any = send(kFonts, qp::LB_GETSELCOUNT) > 0;
    enable(kClearSelections, any);
    if (m_Mode == kInstalledView)
        enable(kDelete, any);
    // In the installed view Add opens the folder dialog and needs no selection, so an empty
    // selection must not disable it there. In the available view it follows the selection.
    if (any || m_Mode == kAvailableView)
        enable(kAdd, any);
}

// LB_SETSEL sends no selection change message, so the buttons are set by hand here and in
// OnClearSelections.
void CFontManagerDialog::OnSelectAll() {
    SetAll(true);
    enable(kClearSelections);
    enable(kAdd);
}

void CFontManagerDialog::OnClearSelections() {
    SetAll(false);
    enable(kClearSelections, false);
    enable(m_Mode == kInstalledView ? kDelete : kAdd, false);
}

void CFontManagerDialog::ShowInstalledView() {
    setText(kGroup, ConsoleText(kStrInstalledTitle));
    setText(kAdd, ConsoleText(kStrAddFonts));
    ListFonts(kFontsFolder);
    m_Mode = kInstalledView;
}

void CFontManagerDialog::OnAdd() {
    if (m_Mode == kInstalledView) {
        CFontLocDialog locate(*this, this);
        // On OK the folder dialog has already called ListFonts on this one, so the box now shows
        // the chosen folder and only the mode, titles and buttons are left to switch.
        if (locate.DoModal() != qp::IDOK)
            return;
        enable(kDelete, false);
        m_Mode = kAvailableView;
        enable(kSelectAll);
        setText(kGroup, ConsoleText(kStrAvailableTitle));
        setText(kAdd, ConsoleText(kStrAddSelected));
        enable(kClearSelections, false);
        enable(kAdd, false);
        return;
    }
    for (const std::string& name : SelectedNames()) {
        if (const FontFileNode* node = FindFontNode(m_List, name)) {
            setText(kCurrentFont, node->name);
            UpdateWindow();
            InstallFont(*node); // a failure was shown; the other fonts are still installed
        }
    }
    setText(kCurrentFont, "");
    ShowInstalledView();
    enable(kSelectAll, false);
    // Nothing is selected after the new listing, so this turns off Clear and Delete. Add stays
    // enabled, as it was when clicked.
    OnSelectionChanged();
}

void CFontManagerDialog::OnDelete() {
    // The listed file itself goes: its name is the font's, unless a file was put there by hand.
    for (const std::string& name : SelectedNames())
        if (const FontFileNode* node = FindFontNode(m_List, name))
            qp::DeleteFileA(hostsys::FilePath(node->path).c_str()); // failures are ignored
    // Listing again comes after the loop, because it replaces m_List, where the paths are looked
    // up.
    ListFonts(kFontsFolder);
    OnSelectionChanged();
}

void CFontManagerDialog::OnOK() {
    // In the available view OK only goes back to the installed fonts. Add may be disabled there
    // for lack of a selection, so it is enabled again by hand.
    if (m_Mode == kAvailableView) {
        ShowInstalledView();
        enable(kAdd);
        enable(kSelectAll, false);
        enable(kClearSelections, false);
        return;
    }
    m_List.clear();
    EndDialog(qp::IDOK);
}

const qp::mfc::MessageMap& CFontManagerDialog::GetMessageMap() const {
    using namespace qp::mfc;
    using D = CFontManagerDialog;
    static const auto map = MessageMap::Of<D, CDialog>({
        OnSelChange(kFonts, &D::OnSelectionChanged),
        OnClicked(kSelectAll, &D::OnSelectAll),
        OnClicked(kClearSelections, &D::OnClearSelections),
        OnClicked(kAdd, &D::OnAdd),
        OnClicked(kDelete, &D::OnDelete),
    });
    return map;
}

CFontLocDialog::CFontLocDialog(CFontManagerDialog& manager, qp::mfc::CWnd* parent)
    : CDialog(kTemplate, parent, DialogResources(kTemplate)), m_Manager(manager) {}

qp::BOOL CFontLocDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    std::lock_guard lock(SettingsLock());
    setText(kFolder, Settings().fontDirectory);
    return qp::TRUE;
}

void CFontLocDialog::OnOK() {
    std::string folder = text(kFolder);
    // ListFontFiles joins folder and file name without a separator, so the backslash is added
    // here.
    if (!folder.ends_with('\\'))
        folder += '\\';
    setText(kFolder, folder);
    {
        // The block ends the settings lock before the listing, which may take long and show a
        // message.
        std::lock_guard lock(SettingsLock());
        hostsys::CopyText(Settings().fontDirectory, sizeof Settings().fontDirectory, folder);
    }
    // EndDialog only marks the dialog to close, so the listing below is finished before DoModal
    // returns to OnAdd.
    EndDialog(qp::IDOK);
    m_Manager.ListFonts(folder);
}

void RunFontManager(qp::mfc::CWnd* parent) {
    CFontManagerDialog dialog(parent);
    dialog.DoModal();
}

} // namespace ripdesk
