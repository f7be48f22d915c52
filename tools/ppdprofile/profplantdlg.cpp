// The PPD profile tool's dialogs (see profplantdlg.h).
#include "profplantdlg.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/msgbox.h"
#include "qp/resource.h"
#include "qp/spool.h"
#include "toolabout.h"

#include <algorithm>
#include <array>

namespace profplant {

namespace {

// Runs the main dialog, which adds profiles to printers, and the remove dialog, which takes
// entries out of one printer's description. The main dialog keeps list indices in m_Profiles and
// m_Printers, renewed by the selection handlers, and looks the names up when Add or Remove is
// clicked. The kind of profile shown and the kind of the selected printer decide which entry types
// are offered, and m_Type follows the ticked one. The remove dialog edits the whole description in
// m_Text and writes it to disk only on OK.
constexpr qp::UINT kCompleteOk = qp::IDOK;

struct LanguageTemplates {
    // Compared whole with the argument of TemplatesFor, so callers must pass the value in the same
    // form as the table.
    qp::WORD language;
    DialogTemplates templates;
};
// Each row gives the templates in the order main, completion, remove: language 7 uses 133, 137 and
// 142.
constexpr std::array<LanguageTemplates, 4> kTranslated = {{
    {7, {133, 137, 142}},
    {12, {132, 136, 140}},
    {16, {134, 138, 144}},
    {10, {135, 139, 146}},
}};
constexpr DialogTemplates kEnglish = {102, 129, 130};

// The name filter of the RIP's own printers; the two marks are its internal queues.
bool IsRipPrinter(std::string_view name) {
    // Case-sensitive: "Quintrel TWXX Queue" has the first mark and is left out.
    return name.find("Quintrel") != std::string_view::npos && name.find("TWXX") == std::string_view::npos &&
           name.find("QNXX") == std::string_view::npos;
}

bool HasTemplate(qp::UINT id) {
    return qp::FindResourceA(qp::AfxGetResourceHandle(), QP_MAKEINTRESOURCEA(id),
                             QP_MAKEINTRESOURCEA(qp::RT_DIALOG)) != nullptr;
}

} // namespace

DialogTemplates TemplatesFor(qp::WORD language) {
    // The main template stands for its whole set. An unknown language, or one whose main template
    // is not in the resources, falls through to English.
    for (const auto& t : kTranslated)
        if (t.language == language && HasTemplate(t.templates.main))
            return t.templates;
    return kEnglish;
}

bool RipPrinters(std::vector<std::string>& printers) {
    constexpr qp::DWORD kProbeSize = 84, kSlack = 1024;
    qp::DWORD needed = 0, count = 0;
    std::vector<qp::BYTE> buffer(kProbeSize);
    // The small first buffer may be enough, for instance with no printers; otherwise the call
    // reports the size needed for the second try.
    if (!qp::EnumPrintersA(qp::PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), kProbeSize, &needed, &count)) {
        // The slack leaves room for a list that grows between the two calls.
        buffer.assign(needed + kSlack, 0);
        if (!qp::EnumPrintersA(qp::PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), qp::DWORD(buffer.size()),
                               &needed, &count)) {
            Report("Error Getting printer list... error: " + std::to_string(qp::GetLastError()),
                   qp::MB_ICONERROR);
            return false;
        }
    }
    // Cleared only after a successful call, so the caller's list survives a failure.
    printers.clear();
    // The names the records point to lie in `buffer`, so they are copied into the result.
    const auto* records = reinterpret_cast<const qp::PRINTER_INFO_2A*>(buffer.data());
    for (qp::DWORD i = 0; i < count; ++i)
        if (IsRipPrinter(records[i].pPrinterName))
            printers.emplace_back(records[i].pPrinterName);
    return true;
}

// ---- Main dialog ----------------------------------------------------------------------------
CProfplantDlg::CProfplantDlg(const DialogTemplates& templates)
    : CDialog(templates.main), m_Templates(templates) {}

qp::BOOL CProfplantDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    tools::AddAboutEntry(*this);
    // Has to run before FillProfileList, which reads the file written here. When it fails, the
    // list of the last run is shown.
    BuildProfileList();
    m_Kind = kCmykProfiles;
    FillProfileList();
    FillRipPrinterList();
    enable(kAdd, false);
    Tick(kAddOutput, kOutputProfile);
    enable(kRemove, false);
    return qp::TRUE;
}

// Returns the selected indices of a multiple-selection list, not the names.
std::vector<int> CProfplantDlg::Selected(int list) const {
    constexpr int kMaxProfiles = 3000, kMaxPrinters = 20;
    // The limit sizes the buffer and is also passed in the message, so no more indices than fit
    // are written: 3000 for profiles, 20 for printers.
    const int limit = list == kProfiles ? kMaxProfiles : kMaxPrinters;
    std::vector<int> chosen(std::size_t(limit), 0);
    const auto n =
        send(list, qp::LB_GETSELITEMS, qp::WPARAM(limit), reinterpret_cast<qp::LPARAM>(chosen.data()));
    // LB_GETSELITEMS returns the number of indices stored or a negative error; the error counts as
    // no selection.
    chosen.resize(n > 0 ? std::size_t(n) : 0);
    return chosen;
}

void CProfplantDlg::FillProfileList() {
    const auto names = ReadProfileList(m_Kind);
    send(kProfiles, qp::LB_RESETCONTENT);
    for (const auto& name : names)
        addItem(kProfiles, name);
    // The old indices mean nothing in the refilled list, so the selection is dropped and Add goes
    // off with it.
    m_Profiles.clear();
    setText(kProfilesHeading, std::string(m_Kind == kCmykProfiles ? "CMYK" : "RGB") + " ICC/ICMs in System");
    for (const int button : {kAddOutput, kAddCmyk, kAddRgb})
        check(button, false);
    UpdateEntryTypeButtons();
    enable(kAdd, false);
}

void CProfplantDlg::FillRipPrinterList() {
    std::vector<std::string> printers;
    // When the printers cannot be listed, the list and the selection stay as they were.
    if (!RipPrinters(printers))
        return;
    send(kPrinters, qp::LB_RESETCONTENT);
    for (const auto& printer : printers)
        addItem(kPrinters, printer);
    m_Printers.clear();
}

// Keeps the three buttons exclusive and m_Type in step with the ticked one; OnAdd and OnRemove
// read only m_Type.
void CProfplantDlg::Tick(int button, EntryType type) {
    for (const int b : {kAddOutput, kAddCmyk, kAddRgb})
        check(b, b == button);
    m_Type = type;
}

// CMYK profiles offer output and CMYK source, or CMYK source alone on a PDF printer. RGB profiles
// offer RGB source, plus output on a TIFF or PDF printer. Each call ticks the default again, so a
// choice made earlier by hand is lost when the profile kind or the printer selection changes.
void CProfplantDlg::UpdateEntryTypeButtons() {
    if (m_Kind == kCmykProfiles && !m_PrinterKind.pdf) {
        enable(kAddOutput, true);
        enable(kAddRgb, false);
        enable(kAddCmyk, true);
        Tick(kAddOutput, kOutputProfile);
    } else if (m_Kind == kCmykProfiles) {
        enable(kAddOutput, false);
        enable(kAddRgb, false);
        enable(kAddCmyk, true);
        Tick(kAddCmyk, kCmykSource);
    } else {
        enable(kAddCmyk, false);
        enable(kAddOutput, m_PrinterKind.FileOutput());
        enable(kAddRgb, true);
        Tick(kAddRgb, kRgbSource);
    }
}

void CProfplantDlg::UpdateAdd() {
    // Add works on pairs, so it needs at least one profile and one printer.
    enable(kAdd, !m_Profiles.empty() && !m_Printers.empty());
}

void CProfplantDlg::OnProfilesChanged() {
    m_Profiles = Selected(kProfiles);
    UpdateAdd();
}

void CProfplantDlg::OnPrintersChanged() {
    m_Printers = Selected(kPrinters);
    const bool one = m_Printers.size() == 1;
    // With no printer or several, both flags are false: selecting a TIFF printer together with
    // another one offers the buttons of an ordinary printer. Must be set before
    // UpdateEntryTypeButtons, which reads it.
    m_PrinterKind = one ? KindOf(items(kPrinters)[std::size_t(m_Printers.front())]) : PrinterKind{};
    enable(kRemove, one);
    UpdateEntryTypeButtons();
    UpdateAdd();
}

void CProfplantDlg::OnShowCmyk() {
    m_Kind = kCmykProfiles;
    FillProfileList();
}

void CProfplantDlg::OnShowRgb() {
    m_Kind = kRgbProfiles;
    FillProfileList();
}

void CProfplantDlg::OnAddOutput() {
    Tick(kAddOutput, kOutputProfile);
}
void CProfplantDlg::OnAddCmyk() {
    Tick(kAddCmyk, kCmykSource);
}
void CProfplantDlg::OnAddRgb() {
    Tick(kAddRgb, kRgbSource);
}

void CProfplantDlg::OnAdd() {
    const auto printers = items(kPrinters);
    const auto profiles = items(kProfiles);
    // Becomes true once one pair succeeds. AddProfileEntry stands left of the `||` below, so it
    // runs for each pair: 2 printers and 3 profiles make 6 calls, even after a success.
    bool any = false;
    for (const int printer : m_Printers)
        for (const int profile : m_Profiles) {
            const std::string& name = printers[std::size_t(printer)];
            // The TIFF and PDF flags follow the one selected printer, as the buttons do.
            any = AddProfileEntry(name, profiles[std::size_t(profile)], m_Type, m_PrinterKind) || any;
        }
    // One notice for the whole run; pairs that failed have already shown their own messages.
    if (any) {
        qp::mfc::CDialog complete(m_Templates.complete, this);
        complete.DoModal();
    }
}

void CProfplantDlg::OnClearProfiles() {
    // Index -1 clears the whole list. LB_SETSEL sends no LBN_SELCHANGE, so the button and the
    // stored selection are updated here by hand.
    send(kProfiles, qp::LB_SETSEL, qp::FALSE, -1);
    enable(kAdd, false);
    m_Profiles.clear();
}

void CProfplantDlg::OnClearPrinters() {
    send(kPrinters, qp::LB_SETSEL, qp::FALSE, -1);
    enable(kAdd, false);
    enable(kRemove, false);
    m_Printers.clear();
}

void CProfplantDlg::OnRemove() {
    if (m_Printers.size() != 1)
        return;
    // The dialog opens on the entry type ticked here and finds its sections with the same printer
    // flags.
    CRemoveEntriesDlg remove(m_Templates.remove, items(kPrinters)[std::size_t(m_Printers.front())], m_Type,
                             m_PrinterKind);
    remove.DoModal();
}

qp::LRESULT CProfplantDlg::OnSysCommand(qp::WPARAM command, qp::LPARAM where) {
    // Other system commands must reach DefWindowProc, or moving and closing from the system menu
    // would stop working.
    if (tools::ShowAboutFor(*this, command))
        return 0;
    return DefWindowProc(qp::WM_SYSCOMMAND, command, where);
}

const qp::mfc::MessageMap& CProfplantDlg::GetMessageMap() const {
    using namespace qp::mfc;
    using D = CProfplantDlg;
    static const auto map = MessageMap::Of<D, CDialog>({
        OnMessage(qp::WM_SYSCOMMAND, &D::OnSysCommand),
        OnControl(qp::LBN_SELCHANGE, kProfiles, &D::OnProfilesChanged),
        OnControl(qp::LBN_SELCHANGE, kPrinters, &D::OnPrintersChanged),
        OnClicked(kShowCmyk, &D::OnShowCmyk),
        OnClicked(kShowRgb, &D::OnShowRgb),
        OnClicked(kAddOutput, &D::OnAddOutput),
        OnClicked(kAddCmyk, &D::OnAddCmyk),
        OnClicked(kAddRgb, &D::OnAddRgb),
        OnClicked(kAdd, &D::OnAdd),
        OnClicked(kClearProfiles, &D::OnClearProfiles),
        OnClicked(kClearPrinters, &D::OnClearPrinters),
        OnClicked(kRemove, &D::OnRemove),
    });
    return map;
}

// ---- Remove dialog --------------------------------------------------------------------------
CRemoveEntriesDlg::CRemoveEntriesDlg(qp::UINT templateId, std::string printer, EntryType type,
                                     PrinterKind kind)
    : CDialog(templateId), m_Printer(std::move(printer)), m_Type(type), m_Kind(kind) {}

qp::BOOL CRemoveEntriesDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    setText(kPrinter, m_Printer);
    // The type is used as the index in the box, so the box must hold its items in the order of
    // EntryType.
    select(kType, int(m_Type));
    // After a failure m_Read stays false, and OnTypeChanged does not search a text that was never
    // loaded.
    if (DescriptionPath(m_Printer, m_Path) && ReadDescription(m_Path, m_Text)) {
        m_Read = true;
        setText(kPath, m_Path);
        ListProfileEntries();
    }
    // OK stays off until a removal has changed the text, so OnOK cannot replace the file with an
    // empty m_Text after a failed read.
    enable(qp::IDOK, false);
    return qp::TRUE;
}

void CRemoveEntriesDlg::ListProfileEntries() {
    send(kEntries, qp::LB_RESETCONTENT);
    m_Entries.clear();
    const ProfileSection& section = SectionOf(m_Type, m_Kind.FileOutput());
    // Searched again each time, because a removal shifts the offsets.
    const auto span = FindSection(m_Text, section);
    // The qualified name calls the free function; this method has the same name. The starts it
    // returns count from the section's opener, not from the start of the file.
    const auto listed =
        span ? profplant::ListProfileEntries(
                   std::string_view(m_Text).substr(span->opener, span->closer - span->opener), section)
             : std::nullopt;
    // A missing section or default line gives the message; a section without entries just leaves
    // the list empty.
    if (!listed) {
        Report("Could not find entries");
    } else {
        // OnRemoveEntries uses list indices as indices into m_Entries, so the box must keep the
        // order of insertion.
        m_Entries = *listed;
        for (const auto& entry : m_Entries)
            addItem(kEntries, entry.keyword);
    }
    enable(kRemoveButton, false);
}

void CRemoveEntriesDlg::OnTypeChanged() {
    // With nothing selected the index is negative, and type 0 is used.
    m_Type = EntryType(std::max(0, selection(kType)));
    if (m_Read)
        ListProfileEntries();
}

void CRemoveEntriesDlg::OnEntriesChanged() {
    enable(kRemoveButton, send(kEntries, qp::LB_GETSELCOUNT) > 0);
}

void CRemoveEntriesDlg::OnRemoveEntries() {
    constexpr int kMaxSelected = 255;
    std::vector<int> chosen(kMaxSelected, 0);
    const auto n =
        send(kEntries, qp::LB_GETSELITEMS, kMaxSelected, reinterpret_cast<qp::LPARAM>(chosen.data()));
    chosen.resize(n > 0 ? std::size_t(n) : 0);
    // RemoveEntries needs the starts in ascending order.
    std::sort(chosen.begin(), chosen.end());
    const ProfileSection& section = SectionOf(m_Type, m_Kind.FileOutput());
    const auto span = FindSection(m_Text, section);
    if (chosen.empty() || !span)
        return;
    std::string copy = m_Text.substr(span->opener, span->closer - span->opener);
    std::vector<std::size_t> starts;
    for (const int index : chosen)
        starts.push_back(m_Entries[std::size_t(index)].start);
    const std::size_t before = copy.size();
    // On false, entries before the malformed one may already be gone from `copy`.
    const bool whole = RemoveEntries(copy, starts);
    if (!whole)
        Report("Error, improper format");
    // The size decides, not the result, so a partial removal is kept as well.
    if (copy.size() != before) {
        // Puts the shortened section back between the untouched parts: when a section of 200 bytes
        // shrinks to 150, a text of 1000 bytes becomes 950. The list is then rebuilt, since the
        // old starts no longer fit.
        m_Text = m_Text.substr(0, span->opener) + copy + m_Text.substr(span->closer);
        ListProfileEntries();
        enable(qp::IDOK, true);
    }
}

void CRemoveEntriesDlg::OnOK() {
    qp::SetFileAttributesA(m_Path.c_str(), qp::FILE_ATTRIBUTE_NORMAL);
    // CREATE_ALWAYS empties the existing file at once, so from here m_Text holds the only full
    // copy this dialog has.
    const qp::HANDLE file = qp::CreateFileA(m_Path.c_str(), qp::GENERIC_WRITE, 0, nullptr, qp::CREATE_ALWAYS,
                                            qp::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == qp::INVALID_HANDLE_VALUE) {
        Report("Error " + std::to_string(qp::GetLastError()) + " opening " + m_Path + " for writing");
        return;
    }
    qp::DWORD written = 0;
    const bool ok = qp::WriteFile(file, m_Text.data(), qp::DWORD(m_Text.size()), &written, nullptr) &&
                    written == m_Text.size();
    // Taken before CloseHandle, which could change the last error.
    const qp::DWORD error = qp::GetLastError();
    qp::CloseHandle(file);
    if (!ok) {
        Report("Error " + std::to_string(error) + " writing to " + m_Path + " ");
        // The dialog stays open with m_Text intact, so OK can be tried again.
        return;
    }
    Report("PPD File\n" + m_Path + "\nis updated. You must restart your system\nfor changes to take effect");
    // Reached only after a complete write; the base method closes the dialog.
    CDialog::OnOK();
}

const qp::mfc::MessageMap& CRemoveEntriesDlg::GetMessageMap() const {
    using namespace qp::mfc;
    using D = CRemoveEntriesDlg;
    static const auto map = MessageMap::Of<D, CDialog>({
        OnSelChange(kType, &D::OnTypeChanged),
        OnControl(qp::LBN_SELCHANGE, kEntries, &D::OnEntriesChanged),
        OnClicked(kRemoveButton, &D::OnRemoveEntries),
    });
    return map;
}

} // namespace profplant
