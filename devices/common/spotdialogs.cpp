// The spot colour dialogs; see spotdialogs.h.
#include "spotdialogs.h"

#include "devstrings.h"
#include "pstext.h"
#include "qp/msgbox.h"
#include "qp/runtime.h"

#include <algorithm>
#include <charconv>

namespace quintrel::device {

namespace {

// Control ids come in runs of this length, so base id plus index reaches each label, value field
// and percent mark; it also matches the size of SpotColorEntry::values.
constexpr int kFields = 4;
constexpr std::size_t kFieldMax = 99;
constexpr float kPercentMax = 100.0f;
constexpr char kCaption[] = "Quintrel 2000";
enum : int { IDS_INVALID_VALUE = 47, IDS_REPLACE_SPOT = 48 };

// What the dialogs show for one colour type. XYZ has no row, so no radio button selects it; the
// empty fourth label blanks the one left over from CMYK.
struct TypeFace {
    SpotType type;
    int radio;
    const char* labels[kFields];
};
constexpr TypeFace kTypeFaces[] = {
    {SpotType::Cmyk, IDC_SPOT_CMYK, {"C", "M", "Y", "K"}},
    {SpotType::Rgb, IDC_SPOT_RGB, {"R", "G", "B", ""}},
    {SpotType::Lab, IDC_SPOT_LAB, {"L", "a", "b", ""}},
};

const TypeFace& FaceOf(SpotType type) {
    for (const TypeFace& face : kTypeFaces)
        if (face.type == type)
            return face;
    // A type without a row, such as XYZ, gets the CMYK one, so the reference is valid for every
    // type.
    return kTypeFaces[0];
}

// Labels, the fourth field and the "%" marks of a type; the type's radio button checked.
void ShowType(qp::mfc::CWnd& dialog, SpotType type) {
    const TypeFace& face = FaceOf(type);
    for (const TypeFace& other : kTypeFaces)
        dialog.check(other.radio, other.type == type);
    const bool cmyk = type == SpotType::Cmyk;
    for (int i = 0; i < kFields; ++i) {
        dialog.setText(IDC_SPOT_LABEL1 + i, face.labels[i]);
        dialog.show(IDC_SPOT_PERCENT1 + i, cmyk);
    }
    // Only the fourth value field comes and goes. Hiding it leaves its text in place, which is why
    // ReadFields counts fields by type.
    dialog.show(IDC_SPOT_VALUE1 + kFields - 1, cmyk);
}

// A signed decimal number ("" reads as 0); nothing for any other text.
std::optional<float> Decimal(std::string text) {
    // The cut to 99 characters comes before the trimming, so leading blanks count towards it.
    text = text.substr(0, kFieldMax);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    // from_chars takes a minus sign but no plus, so a plus is stepped over here.
    if (start < text.size() && text[start] == '+')
        ++start;
    // Reached by "", by blanks alone and by a lone "+".
    if (start == text.size())
        return 0.0f;
    float value = 0;
    // from_chars ignores the locale, so the decimal separator is a point on every system. The
    // fixed format takes no exponent: "1e2" stops at the "e".
    const auto [end, error] =
        std::from_chars(text.data() + start, text.data() + text.size(), value, std::chars_format::fixed);
    // The number must reach the end of the text: "12.5" passes, while "12,5" stops at the comma
    // and gives nothing. Trailing blanks were removed above for this test.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The fields of a type: four for CMYK, three otherwise; nothing when one is not a number.
std::optional<std::array<float, 4>> ReadFields(const qp::mfc::CWnd& dialog, SpotType type) {
    std::array<float, 4> values{};
    // For three-field types values[3] stays 0 and the hidden field is never parsed.
    const int count = type == SpotType::Cmyk ? kFields : kFields - 1;
    for (int i = 0; i < count; ++i) {
        const auto v = Decimal(dialog.text(IDC_SPOT_VALUE1 + i));
        if (!v)
            return std::nullopt;
        values[static_cast<std::size_t>(i)] = *v;
    }
    return values;
}

void InvalidValue(qp::HWND owner) {
    const std::string text = SelectedDeviceText(IDS_INVALID_VALUE);
    qp::MessageBoxA(owner, text.c_str(), kCaption, qp::MB_ICONSTOP);
}

} // namespace

// Keeps the order of the entries. With a CMYK user entry A, an RGB user entry B and an additional
// CMYK entry C, type CMYK gives A in an ordinary mode, where `full` has no effect; mode 5 gives A,
// B, C with EveryType and A, C with SelectedType.
std::vector<std::string> SpotListNames(const std::vector<SpotColorEntry>& entries, SpotType type,
                                       int listMode, FullSpotListing full) {
    const bool fullListing = listMode == kFullSpotListing;
    const bool everyType = fullListing && full == FullSpotListing::EveryType;
    std::vector<std::string> names;
    for (const SpotColorEntry& e : entries)
        if ((everyType || e.type == type) && (fullListing || !e.additional))
            names.push_back(e.name);
    return names;
}

// ---- Add Spot Color -----------------------------------------------------------------------

CAddSpotColorDialog::CAddSpotColorDialog(std::string name, SpotType type, qp::mfc::CWnd* parent)
    : CDialog(kTemplate, parent) {
    m_Entry.name = std::move(name);
    m_Entry.type = type;
}

qp::BOOL CAddSpotColorDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    setText(IDC_SPOT_NAME, m_Entry.name);
    ShowType(*this, m_Entry.type);
    qp::SetFocus(GetDlgItem(IDC_SPOT_NAME));
    return qp::FALSE; // the focus is set
}

// Typed numbers stay in their fields through a change of type; they are read under the new type at
// OK.
void CAddSpotColorDialog::OnCmyk() {
    m_Entry.type = SpotType::Cmyk;
    ShowType(*this, m_Entry.type);
}

void CAddSpotColorDialog::OnRgb() {
    m_Entry.type = SpotType::Rgb;
    ShowType(*this, m_Entry.type);
}

void CAddSpotColorDialog::OnLab() {
    m_Entry.type = SpotType::Lab;
    ShowType(*this, m_Entry.type);
}

void CAddSpotColorDialog::OnOK() {
    const std::string name = text(IDC_SPOT_NAME).substr(0, kFieldMax);
    const auto values = ReadFields(*this, m_Entry.type);
    // Both checks come before m_Entry is touched, so a refusal leaves it unchanged and the dialog
    // open for correction.
    if (!ValidSpotName(name) || !values) {
        InvalidValue(m_hWnd);
        return;
    }
    m_Entry.name = name;
    m_Entry.values = *values;
    m_Entry.additional = false;
    EndDialog(qp::IDOK);
}

const qp::mfc::MessageMap& CAddSpotColorDialog::GetMessageMap() const {
    using namespace qp::mfc;
    static const auto map = MessageMap::Of<CAddSpotColorDialog, CDialog>({
        OnClicked(IDC_SPOT_CMYK, &CAddSpotColorDialog::OnCmyk),
        OnClicked(IDC_SPOT_RGB, &CAddSpotColorDialog::OnRgb),
        OnClicked(IDC_SPOT_LAB, &CAddSpotColorDialog::OnLab),
    });
    return map;
}

// ---- Spot Color Configuration -------------------------------------------------------------

CSpotColorConfigDialog::CSpotColorConfigDialog(SpotColorLibrary& library, int listMode, FullSpotListing full,
                                               qp::mfc::CWnd* parent)
    : CDialog(kTemplate, parent), m_Library(library), m_ListMode(listMode), m_Full(full) {}

qp::BOOL CSpotColorConfigDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    m_Entries = m_Library.Entries();
    m_Type = SpotType::Cmyk;
    ShowType(*this, m_Type);
    Refill();
    return qp::TRUE;
}

// Rebuilds the list from the copy and drops the current entry. m_Current is an index, so this must
// follow any insertion or removal in m_Entries. It also empties the value fields, so edits to be
// kept need a Commit first.
void CSpotColorConfigDialog::Refill() {
    send(IDC_SPOT_LIST, qp::LB_RESETCONTENT);
    for (const std::string& name : SpotListNames(m_Entries, m_Type, m_ListMode, m_Full))
        addItem(IDC_SPOT_LIST, name);
    for (int i = 0; i < kFields; ++i)
        setText(IDC_SPOT_VALUE1 + i, "");
    enable(IDC_SPOT_DELETE, false);
    m_Current.reset();
}

// Moves the fields into the current entry. True also when there is none, so the empty fields after
// Refill raise no message; on false the entry is unchanged.
bool CSpotColorConfigDialog::Commit() {
    if (!m_Current)
        return true;
    SpotColorEntry& entry = m_Entries[*m_Current];
    // The entry's own type counts, not m_Type: the full listing can show an RGB entry while the
    // CMYK button is checked.
    const auto values = ReadFields(*this, entry.type);
    const bool inRange =
        values && (entry.type != SpotType::Cmyk || std::all_of(values->begin(), values->end(), [](float v) {
                       return v >= 0 && v <= kPercentMax;
                   }));
    if (!inRange) {
        InvalidValue(m_hWnd);
        return false;
    }
    const int count = entry.type == SpotType::Cmyk ? kFields : kFields - 1;
    // Copies only the fields on show, so a three-value entry keeps its stored fourth value.
    std::copy_n(values->begin(), count, entry.values.begin());
    return true;
}

void CSpotColorConfigDialog::OnSelect() {
    // Must run first, while m_Current and the fields still belong to the entry being left. A
    // refused value does not hold the selection back.
    Commit();
    const int index = selection(IDC_SPOT_LIST);
    const auto names = items(IDC_SPOT_LIST);
    m_Current.reset();
    if (index < 0 || index >= static_cast<int>(names.size()))
        return;
    // A list row is no index into m_Entries, because the list is filtered. With CMYK A, RGB B and
    // CMYK C, the CMYK list has C in row 1 but the copy has it at 2; hence the search by name.
    const auto found = std::find_if(m_Entries.begin(), m_Entries.end(), [&](const SpotColorEntry& e) {
        return qp::EqualNoCase(e.name, names[static_cast<std::size_t>(index)]);
    });
    if (found == m_Entries.end())
        return;
    m_Current = static_cast<std::size_t>(found - m_Entries.begin());
    const int count = found->type == SpotType::Cmyk ? kFields : kFields - 1;
    // Three decimals, as in the file's lines. Commit reads this text back, so a value of 33.33333
    // becomes 33.333 once its entry has been selected and committed.
    for (int i = 0; i < kFields; ++i)
        setText(IDC_SPOT_VALUE1 + i,
                i < count ? Format("%03.03f", found->values[static_cast<std::size_t>(i)]) : "");
    enable(IDC_SPOT_DELETE, true);
}

void CSpotColorConfigDialog::SwitchType(SpotType type) {
    if (!Commit()) {
        ShowType(*this, m_Type); // the entry on show keeps its type until its values are valid
        return;
    }
    // Set before Refill, which filters by it.
    m_Type = type;
    ShowType(*this, m_Type);
    Refill();
}

void CSpotColorConfigDialog::OnAdd() {
    // The Refill at the end would discard uncommitted edits, so an invalid field stops the
    // addition before the second dialog opens.
    if (!Commit())
        return;
    CAddSpotColorDialog add("", m_Type, this);
    if (add.DoModal() != qp::IDOK)
        return;
    const SpotColorEntry& entry = add.Entry();
    // Searches the whole copy, so the question also comes up for a name the present list does not
    // show.
    const auto existing = std::find_if(m_Entries.begin(), m_Entries.end(), [&](const SpotColorEntry& e) {
        return qp::EqualNoCase(e.name, entry.name);
    });
    if (existing != m_Entries.end()) {
        const std::string text = WithText(SelectedDeviceText(IDS_REPLACE_SPOT), entry.name);
        if (qp::MessageBoxA(m_hWnd, text.c_str(), kCaption, qp::MB_YESNO | qp::MB_ICONSTOP) != qp::IDYES)
            return;
        // Erased before push_back, which could invalidate the iterator. The new colour goes to the
        // end rather than into the old position.
        m_Entries.erase(existing);
    }
    m_Entries.push_back(entry);
    Refill();
}

void CSpotColorConfigDialog::OnDelete() {
    // No Commit here: the field values go with the entry, so even invalid ones do not block
    // deletion. Only the copy changes until OK.
    if (m_Current)
        m_Entries.erase(m_Entries.begin() + static_cast<std::ptrdiff_t>(*m_Current));
    Refill();
}

void CSpotColorConfigDialog::OnOK() {
    // An invalid field keeps the dialog open and the library untouched.
    if (!Commit())
        return;
    m_Library.ReplaceAndSave(m_Entries);
    EndDialog(qp::IDOK);
}

// OK needs no entry here, since OnOK is a virtual override.
const qp::mfc::MessageMap& CSpotColorConfigDialog::GetMessageMap() const {
    using namespace qp::mfc;
    static const auto map = MessageMap::Of<CSpotColorConfigDialog, CDialog>({
        OnSelChange(IDC_SPOT_LIST, &CSpotColorConfigDialog::OnSelect),
        OnClicked(IDC_SPOT_CMYK, &CSpotColorConfigDialog::OnCmyk),
        OnClicked(IDC_SPOT_RGB, &CSpotColorConfigDialog::OnRgb),
        OnClicked(IDC_SPOT_LAB, &CSpotColorConfigDialog::OnLab),
        OnClicked(IDC_SPOT_ADD, &CSpotColorConfigDialog::OnAdd),
        OnClicked(IDC_SPOT_DELETE, &CSpotColorConfigDialog::OnDelete),
    });
    return map;
}

qp::INT_PTR ShowSpotColorConfig(SpotColorLibrary& library, int listMode, FullSpotListing full) {
    CSpotColorConfigDialog dialog(library, listMode, full);
    return dialog.DoModal();
}

} // namespace quintrel::device
