// The PDF device's Fonts page (dialog 148): the subset and embed-all switches and the two font
// lists, never embed and always embed, each with Add, Remove, Clear Sel., Save and Load. The
// lists are not part of the job's settings: the page reads them from the default list files
// when it initialises and writes them back when it is left.
#pragma once

#include "fontlist.h"
#include "setupsheet.h"

namespace quintrel::device::pdf {

// The Add Font To List dialog (156): one edit; OK gives the name without one leading "/".
class AddFontName : public qp::mfc::CDialog {
public:
    static constexpr unsigned kTemplate = 156;
    static constexpr int kName = 1106;
    explicit AddFontName(qp::mfc::CWnd* parent, qp::HMODULE own);
    void OnOK() override;
    std::string m_Name;
};

class CFonts : public setup::SetupPage {
public:
    enum : int {
        kSubsetFonts = 1090,
        kEmbedAll = 1091,
        kNeverList = 1098,
        kNeverAdd = 1094,
        kNeverRemove = 1095,
        kNeverClear = 1105,
        kNeverSave = 1096,
        kNeverLoad = 1097,
        kAlwaysList = 1092,
        kAlwaysAdd = 1099,
        kAlwaysRemove = 1100,
        kAlwaysClear = 1106,
        kAlwaysSave = 1101,
        kAlwaysLoad = 1102,
    };
    static constexpr unsigned kTemplate = 148;
    explicit CFonts(qp::HMODULE own) : SetupPage(kTemplate, own), m_Own(own) {}
    qp::BOOL OnInitDialog() override;
    qp::BOOL OnKillActive() override;

    static const qp::mfc::MessageMap& StaticMessageMap();
    const qp::mfc::MessageMap& GetMessageMap() const override { return StaticMessageMap(); }

private:
    struct ListControls {
        FontListKind kind;
        const char* defaultFile;
        int list, add, remove, clear, save, load;
    };
    static const ListControls& Controls(FontListKind kind);
    void ApplyEmbedAll();
    void OnSubsetFonts();
    void OnButton(qp::UINT id);
    void Add(const ListControls& c);
    void Remove(const ListControls& c);
    void ClearSelection(const ListControls& c);
    void Save(const ListControls& c);
    void Load(const ListControls& c);
    void Fill(const ListControls& c, const std::vector<std::string>& names);
    std::optional<std::string> ChooseFile(bool save);

    qp::HMODULE m_Own;
    // Per list: the default file was read, or the user edited the list.
    bool m_Keep[2] = {false, false};
};

} // namespace quintrel::device::pdf
