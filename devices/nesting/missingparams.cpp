// The Nesting Parameters dialog (see missingparams.h).
#include "missingparams.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/ui.h"
#include "qp/version.h"

#include <array>

namespace quintrel::nesting {

namespace {

// Runs the dialog that completes a job's sizes and reduction. OnInitDialog copies the parameters
// into the controls through the shared size group helpers, the change handlers adjust the controls
// while the user works, and OnOK parses the texts and writes them back. Up to that point the
// parameters are just read, so Cancel or a refused value leaves them as they were.
constexpr SizeGroupIds kPage{CMissingParams::kPageCombo, CMissingParams::kPageWidth,
                             CMissingParams::kPageHeight};
constexpr SizeGroupIds kMedia{CMissingParams::kMediaCombo, CMissingParams::kMediaWidth,
                              CMissingParams::kMediaHeight};
// A fraction: 15 % passes and 14 % does not. The check during typing accepts anything from 1 to
// 100, because typing 15 passes through 1; this stricter limit applies when OK is pressed.
constexpr double kMinReduction = 0.15;
constexpr double kMinSide = 1; // points
constexpr int kSpanish = 10;
constexpr int kEnglish = 9;
// The low ten bits of a language id are its primary language: 0x0C0A, Spanish in Spain, becomes
// 0x0A, which is kSpanish.
constexpr qp::LANGID kPrimaryLanguageMask = 0x3FF;
constexpr qp::DWORD kMaxLanguageWord = 255;

} // namespace

std::string NestingDialogTitle(int languageId) {
    return languageId == kSpanish ? "Imposici\xF3n" : "Nesting Parameters";
}

int NestingLanguageId() {
    qp::HKEY key = nullptr;
    if (qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, "Software\\Norvale", 0, qp::KEY_READ, &key) ==
        qp::ERROR_SUCCESS) {
        // Zero-filled and one byte longer than the size given to the query, so the word is
        // terminated even if the stored value is not.
        std::array<char, kMaxLanguageWord + 1> word{};
        qp::DWORD size = kMaxLanguageWord;
        const bool found =
            qp::RegQueryValueExA(key, "Language", nullptr, nullptr, reinterpret_cast<qp::LPBYTE>(word.data()),
                                 &size) == qp::ERROR_SUCCESS;
        qp::RegCloseKey(key);
        // Any word but SPANISH counts as English. A missing or overlong value makes the query fail
        // and leaves the choice to the system language.
        if (found)
            return qp::EqualNoCase(word.data(), "SPANISH") ? kSpanish : kEnglish;
    }
    return qp::GetSystemDefaultLangID() & kPrimaryLanguageMask;
}

CMissingParams::CMissingParams(NestingParams& params) : CDialog(kTemplate), m_Params(params) {}

qp::BOOL CMissingParams::OnInitDialog() {
    CDialog::OnInitDialog();
    // Lasts to the end of the method, so filling the controls does not count as the user's input.
    qp::ui::SuppressNotifications quiet(m_hWnd);
    SetCaptions();
    FillSizeGroup(*this, kPage, m_Params.pageWidth, m_Params.pageHeight);
    FillSizeGroup(*this, kMedia, m_Params.mediaWidth, m_Params.mediaHeight);
    FillReductionCombo(*this, kReduction, m_Params.scale * 100.0);
    return qp::TRUE;
}

void CMissingParams::SetCaptions() {
    SetWindowText(NestingDialogTitle(NestingLanguageId()));
    setText(kPageGroup, "Source Page Size");
    setText(kMediaGroup, "Destination Media Size");
    setText(kReductionGroup, "Output Reduction");
    setText(qp::IDCANCEL, "Cancel");
    setText(qp::IDOK, "OK");
}

// The stored size changes only in OnOK, so choosing "Custom" brings back the size the dialog
// opened with and replaces what was typed since.
void CMissingParams::OnPageChosen() {
    ShowChosenSize(*this, kPage, m_Params.pageWidth, m_Params.pageHeight);
}

void CMissingParams::OnMediaChosen() {
    ShowChosenSize(*this, kMedia, m_Params.mediaWidth, m_Params.mediaHeight);
}

void CMissingParams::OnReductionTyped() {
    CheckTypedReduction(*this, kReduction, "Invalid Value");
}

double CMissingParams::Number(int id) const {
    return TypedNumber(text(id));
}

void CMissingParams::OnOK() {
    const double scale = Number(kReduction) / 100.0;
    const double mediaWidth = Number(kMediaWidth), mediaHeight = Number(kMediaHeight);
    const double pageWidth = Number(kPageWidth), pageHeight = Number(kPageHeight);
    // The lower bound is stricter than UsableSize, which would take 0.5. An empty field reads as 0
    // and fails here.
    auto side = [](double v) { return v >= kMinSide && UsableSize(v); };
    struct Check {
        bool good;
        const char* message;
    };
    const std::array<Check, 5> checks{{
        {scale >= kMinReduction && UsableScale(scale), "Invalid Reduction Value"},
        {side(mediaWidth), "Invalid Media Size X Value"},
        {side(mediaHeight), "Invalid Media Size Y Value"},
        {side(pageWidth), "Invalid Page Size X Value"},
        {side(pageHeight), "Invalid Page Size Y Value"},
    }};
    // The first failed check in list order gives the one message shown. Returning before EndDialog
    // keeps the dialog open, and nothing has been stored yet.
    for (const Check& c : checks) {
        if (!c.good) {
            NestingComplaint(m_hWnd, c.message);
            return;
        }
    }
    // The sizes come from the edits even when a named row is chosen, since ShowChosenSize has
    // written that row's size there.
    m_Params.pageWidth = static_cast<float>(pageWidth);
    m_Params.pageHeight = static_cast<float>(pageHeight);
    m_Params.mediaWidth = static_cast<float>(mediaWidth);
    m_Params.mediaHeight = static_cast<float>(mediaHeight);
    m_Params.scale = static_cast<float>(scale);
    EndDialog(qp::IDOK);
}

const qp::mfc::MessageMap& CMissingParams::GetMessageMap() const {
    using namespace qp::mfc;
    // Built on the first call and shared by later ones. Choosing a preset from the list is not an
    // edit change, and the presets all lie within the range that OnReductionTyped accepts.
    static const auto map = MessageMap::Of<CMissingParams, CDialog>({
        OnSelChange(kPageCombo, &CMissingParams::OnPageChosen),
        OnSelChange(kMediaCombo, &CMissingParams::OnMediaChosen),
        OnControl(qp::CBN_EDITCHANGE, kReduction, &CMissingParams::OnReductionTyped),
    });
    return map;
}

} // namespace quintrel::nesting
