// The Fonts page and the Add Font To List dialog (see fonts.h).
#include "fonts.h"

#include "colorpage.h"
#include "devplat.h"

#include "qp/resource.h"

#include <algorithm>

namespace quintrel::device::pdf {

namespace {

using namespace qp::mfc;

// Runs the two font lists and the two font switches of the page. One table row per list holds its
// control ids and default file, so the same handlers serve both lists, and a button's id finds its
// row. The names live in the list boxes themselves while the page is open; the switches go
// straight into the job's PDF settings. A keep flag per list decides whether leaving the page
// writes the list back to its default file.
constexpr int kFilterString = 40;
// The file dialogs' name buffer.
constexpr std::size_t kFileBufferChars = 500;
constexpr char kFontFolder[] = "VELLIX";

// Indexes both the control table and m_Keep, so the enum values must stay 0 and 1.
std::size_t Slot(FontListKind kind) {
    return static_cast<std::size_t>(kind);
}

} // namespace

AddFontName::AddFontName(CWnd* parent, qp::HMODULE own)
    : CDialog(kTemplate, parent, setup::TemplateSource(kTemplate, own)) {}

void AddFontName::OnOK() {
    // The cut comes before the slash is removed, so a name typed with a slash keeps at most 118
    // characters.
    std::string name = text(kName).substr(0, kFontNameMax);
    if (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    m_Name = name;
    CDialog::OnOK();
}

const CFonts::ListControls& CFonts::Controls(FontListKind kind) {
    // Rows stand in FontListKind order because the lookup below is by index.
    static const ListControls table[] = {
        {FontListKind::NeverEmbed, kDefaultNeverEmbedFile, kNeverList, kNeverAdd, kNeverRemove, kNeverClear,
         kNeverSave, kNeverLoad},
        {FontListKind::AlwaysEmbed, kDefaultAlwaysEmbedFile, kAlwaysList, kAlwaysAdd, kAlwaysRemove,
         kAlwaysClear, kAlwaysSave, kAlwaysLoad},
    };
    return table[Slot(kind)];
}

const MessageMap& CFonts::StaticMessageMap() {
    // The first range, 1094 to 1102, takes in the buttons of both lists except the two Clear
    // buttons, 1105 and 1106, which need a range of their own. It also spans the id of the
    // never-embed list, 1098, which OnButton matches to no button.
    static const auto map = MessageMap::Of<CFonts, SetupPage>({
        OnClicked(kSubsetFonts, &CFonts::OnSubsetFonts),
        OnClicked(kEmbedAll, &CFonts::ApplyEmbedAll),
        OnCommandRange(kNeverAdd, kAlwaysLoad, &CFonts::OnButton),
        OnCommandRange(kNeverClear, kAlwaysClear, &CFonts::OnButton),
    });
    return map;
}

qp::BOOL CFonts::OnInitDialog() {
    SetupPage::OnInitDialog();
    const PdfDeviceSettings& s = Specific().pdf;
    check(kSubsetFonts, s.subsetFonts != 0);
    check(kEmbedAll, s.embedAllFonts != 0);
    for (FontListKind kind : {FontListKind::NeverEmbed, FontListKind::AlwaysEmbed}) {
        const ListControls& c = Controls(kind);
        const auto names = ReadFontList(c.defaultFile);
        // An unreadable default file leaves the flag false, so an untouched empty list is not
        // written over it when the page is left.
        m_Keep[Slot(kind)] = names.has_value();
        if (names)
            Fill(c, *names);
    }
    return qp::TRUE;
}

qp::BOOL CFonts::OnKillActive() {
    for (FontListKind kind : {FontListKind::NeverEmbed, FontListKind::AlwaysEmbed}) {
        const ListControls& c = Controls(kind);
        if (m_Keep[Slot(kind)])
            WriteFontList(kind, items(c.list), c.defaultFile);
    }
    return SetupPage::OnKillActive();
}

// Stores the embed-all box and greys both lists while it is ticked. It also clears font
// subsetting, so the two switches are not left on together.
void CFonts::ApplyEmbedAll() {
    PdfDeviceSettings& s = Specific().pdf;
    const bool all = checked(kEmbedAll);
    s.embedAllFonts = all ? 1 : 0;
    for (FontListKind kind : {FontListKind::NeverEmbed, FontListKind::AlwaysEmbed}) {
        const ListControls& c = Controls(kind);
        for (int id : {c.list, c.add, c.remove, c.clear, c.save, c.load})
            enable(id, !all);
    }
    if (all) {
        check(kSubsetFonts, false);
        s.subsetFonts = 0;
    }
}

void CFonts::OnSubsetFonts() {
    Specific().pdf.subsetFonts = checked(kSubsetFonts) ? 1 : 0;
    // The box must be cleared before the call below, which reads it back, stores it and enables
    // the list controls again.
    if (checked(kSubsetFonts))
        check(kEmbedAll, false);
    ApplyEmbedAll();
}

void CFonts::OnButton(qp::UINT id) {
    using Action = void (CFonts::*)(const ListControls&);
    static const std::pair<int ListControls::*, Action> actions[] = {
        {&ListControls::add, &CFonts::Add},
        {&ListControls::remove, &CFonts::Remove},
        {&ListControls::clear, &CFonts::ClearSelection},
        {&ListControls::save, &CFonts::Save},
        {&ListControls::load, &CFonts::Load},
    };
    // An id that belongs to no button falls through both loops without effect.
    for (FontListKind kind : {FontListKind::NeverEmbed, FontListKind::AlwaysEmbed}) {
        const ListControls& c = Controls(kind);
        for (const auto& [button, action] : actions)
            if (c.*button == static_cast<int>(id))
                (this->*action)(c);
    }
}

void CFonts::Add(const ListControls& c) {
    AddFontName dialog(this, m_Own);
    if (dialog.DoModal() != qp::IDOK)
        return;
    addItem(c.list, dialog.m_Name);
    m_Keep[Slot(c.kind)] = true;
}

void CFonts::Remove(const ListControls& c) {
    const int count = static_cast<int>(send(c.list, qp::LB_GETCOUNT));
    // Goes from the end because a deletion moves later entries down: with 1 and 2 selected,
    // deleting 1 first would turn 2 into 1 and skip it.
    for (int i = count - 1; i >= 0; --i)
        if (send(c.list, qp::LB_GETSEL, static_cast<qp::WPARAM>(i)) > 0)
            send(c.list, qp::LB_DELETESTRING, static_cast<qp::WPARAM>(i));
    m_Keep[Slot(c.kind)] = true;
}

void CFonts::ClearSelection(const ListControls& c) {
    // Index -1 applies the deselection to the whole list box. The names stay as they are, so the
    // keep flag is not touched.
    send(c.list, qp::LB_SETSEL, qp::FALSE, static_cast<qp::LPARAM>(-1));
}

void CFonts::Fill(const ListControls& c, const std::vector<std::string>& names) {
    send(c.list, qp::LB_RESETCONTENT);
    for (const std::string& name : names)
        addItem(c.list, name);
}

std::optional<std::string> CFonts::ChooseFile(bool save) {
    std::string filter = setup::PageString(kFilterString);
    // The dialog wants its filter parts separated by NUL characters, which the resource string
    // writes as bars.
    std::replace(filter.begin(), filter.end(), '|', '\0');
    const std::string folder = plat::CurrentFolder() + "\\" + kFontFolder;
    // Zero filled, so the dialog starts without a file name; the extra character lies beyond the
    // size passed in nMaxFile.
    std::vector<char> file(kFileBufferChars + 1, '\0');
    qp::OPENFILENAMEA request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = qp::GetParent(m_hWnd);
    request.lpstrFilter = filter.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = file.data();
    request.nMaxFile = static_cast<qp::DWORD>(kFileBufferChars);
    request.lpstrInitialDir = folder.c_str();
    request.Flags = save ? qp::OFN_HIDEREADONLY : qp::OFN_FILEMUSTEXIST | qp::OFN_HIDEREADONLY;
    const qp::BOOL chosen = save ? qp::GetSaveFileNameA(&request) : qp::GetOpenFileNameA(&request);
    if (!chosen)
        return std::nullopt;
    return std::string(file.data());
}

void CFonts::Save(const ListControls& c) {
    if (auto path = ChooseFile(true))
        WriteFontList(c.kind, items(c.list), WithFontListExtension(*path));
}

void CFonts::Load(const ListControls& c) {
    const auto path = ChooseFile(false);
    if (!path)
        return;
    // A file that cannot be read leaves the shown list and its keep flag unchanged.
    if (const auto names = ReadFontList(*path)) {
        Fill(c, *names);
        m_Keep[Slot(c.kind)] = true;
    }
}

} // namespace quintrel::device::pdf
