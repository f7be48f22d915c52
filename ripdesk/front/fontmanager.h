// "Fonts" (dialog 145): the Type 1 fonts installed for the interpreter in the working folder's
// fonts\ folder, one file each, named by its PostScript name and without extension. The user
// picks fonts from another folder ("Locate Fonts to Download", dialog 146) to install, and
// deletes installed ones.
//
// One font list serves both views: the installed fonts (mode 0) and the fonts of the chosen
// folder (mode 1). The list box is sorted, so its lines are matched to the list by name. A font
// is installed whole or not at all: its installed form is made in memory and written to a new
// name that is renamed into place, so a refused PFB or a failed write leaves the fonts folder
// as it was. Names come from the font files and are taken only when they are plain file names
// (fontfile.h), so nothing is written or deleted outside fonts\.
#pragma once

#include "qp/ui_mfc.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ripdesk {

inline constexpr const char* kFontsFolder = "fonts\\"; // in the working folder

struct FontFileNode {
    std::string name; // the PostScript name
    std::string path; // the console path text of the file it was read from
};
using FontList = std::vector<FontFileNode>;

// The font name of a file (first kFontNameScan bytes); none when unreadable or unnamed.
std::optional<std::string> ReadFontFileName(const std::string& path);
// Every font of folder (a path text ending in "\"), in listing order; names beginning with "."
// are skipped, files without a usable name are not listed. onFont runs after each font read.
// None when the folder holds no files at all.
std::optional<FontList> ListFontFiles(const std::string& folder,
                                      const std::function<void(const FontFileNode&)>& onFont);
const FontFileNode* FindFontNode(const FontList& list, std::string_view name);
// Installs one font as fonts\<name>; false after the box that says why.
bool InstallFont(const FontFileNode& node);

class CFontManagerDialog : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 145;
    enum Control : int {
        kGroup = 1075,
        kFonts = 1029,
        kCurrentFont = 1034,
        kAdd = 1031,
        kDelete = 1032,
        kClearSelections = 1033,
        kSelectAll = 1035,
    };
    enum Mode : int { kInstalledView = 0, kAvailableView = 1 };
    enum StringId : qp::UINT {
        kStrCannotOpen = 61494,
        kStrNoFiles = 61522,
        kStrAvailableTitle = 61537,
        kStrInstalledTitle = 61538,
        kStrAddSelected = 61539,
        kStrAddFonts = 61540,
    };

    explicit CFontManagerDialog(qp::mfc::CWnd* parent = nullptr);
    qp::BOOL OnInitDialog() override;
    void OnOK() override; // "Done"

    // Lists the fonts of folder into the list box (the locate dialog's OK); the count listed.
    int ListFonts(const std::string& folder);
    Mode CurrentMode() const { return m_Mode; }

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void OnSelectionChanged();
    void OnSelectAll();
    void OnClearSelections();
    void OnAdd();
    void OnDelete();
    void ShowInstalledView();
    std::vector<std::string> SelectedNames() const;
    void SetAll(bool selected);

    Mode m_Mode = kInstalledView;
    FontList m_List;
};

// "Locate Fonts to Download" (dialog 146): the folder to take fonts from, kept in the
// FontDirectory setting with a trailing "\". OK lists that folder's fonts into the manager.
class CFontLocDialog : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 146;
    static constexpr int kFolder = 1035;
    static constexpr int kBrowse = 1036; // created hidden and disabled: nobody reaches it

    CFontLocDialog(CFontManagerDialog& manager, qp::mfc::CWnd* parent);
    qp::BOOL OnInitDialog() override;
    void OnOK() override;

private:
    CFontManagerDialog& m_Manager;
};

// Command 32787.
void RunFontManager(qp::mfc::CWnd* parent);

} // namespace ripdesk
