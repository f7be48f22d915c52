// The shared parts of the nesting dialogs (see sizegroup.h).
#include "sizegroup.h"

#include "qp/msgbox.h"
#include "qp/runtime.h"

#include <array>

namespace quintrel::nesting {

namespace {

// Carries sizes and percentages between the named-size table and a dialog's controls.
// FillSizeGroup lists the rows and shows the stored size; ShowChosenSize later answers a
// selection. Both use the combo's row number as the table index, so the combo must keep the rows
// in table order. Typed text comes back through TypedNumber, which CheckTypedReduction uses for
// its range test.
constexpr std::array<std::string_view, 8> kReductionPresets{"100", "80", "75", "60", "50", "40", "25", "15"};
constexpr double kMinTypedPercent = 1;
constexpr double kMaxTypedPercent = 100;

void ShowSize(qp::mfc::CWnd& dialog, const SizeGroupIds& ids, double width, double height) {
    dialog.setText(ids.widthEdit, PointsText(width));
    dialog.setText(ids.heightEdit, PointsText(height));
}

} // namespace

std::string PointsText(double points) {
    return qp::fmt("%.3f", points);
}

double TypedNumber(std::string_view text) {
    // The copy supplies the terminating null that a string_view does not promise.
    return qp::atof(std::string(text).c_str());
}

void NestingComplaint(qp::HWND owner, const std::string& text) {
    qp::MessageBoxA(owner, text.c_str(), "Quintrel", qp::MB_OK | qp::MB_SYSTEMMODAL);
}

void FillSizeGroup(qp::mfc::CWnd& dialog, const SizeGroupIds& ids, float width, float height) {
    for (const NamedSize& row : NestingMediaSizes())
        dialog.addItem(ids.combo, std::string(row.name));
    bool editable = false;
    // One zero side is enough to make the size unknown. Otherwise 612 x 792 selects row 0 with the
    // edits locked, while 1000 x 2000 matches no row and opens them under "Custom".
    if (width != 0 && height != 0) {
        const int row = RowOfSize(width, height);
        dialog.select(ids.combo, row < 0 ? kCustomRow : row);
        editable = row < 0;
    }
    dialog.enable(ids.widthEdit, editable);
    dialog.enable(ids.heightEdit, editable);
    ShowSize(dialog, ids, width, height);
}

void ShowChosenSize(qp::mfc::CWnd& dialog, const SizeGroupIds& ids, float storedWidth, float storedHeight) {
    const int row = dialog.selection(ids.combo);
    // A negative row means no selection and must not reach the table index below.
    if (row < 0)
        return;
    const bool custom = row == kCustomRow;
    dialog.enable(ids.widthEdit, custom);
    dialog.enable(ids.heightEdit, custom);
    const NamedSize& size = NestingMediaSizes()[static_cast<std::size_t>(row)];
    // The "Custom" row holds 0 x 0 in the table, so the stored size is shown in its place.
    if (custom)
        ShowSize(dialog, ids, storedWidth, storedHeight);
    else
        ShowSize(dialog, ids, size.width, size.height);
}

void FillReductionCombo(qp::mfc::CWnd& dialog, int id, double percent) {
    for (std::string_view preset : kReductionPresets)
        dialog.addItem(id, std::string(preset));
    // Without a stored percent the text is left alone; 80 is shown as "80.000".
    if (percent > 0)
        dialog.setText(id, PointsText(percent));
}

void CheckTypedReduction(qp::mfc::CWnd& dialog, int id, const std::string& invalidValueText) {
    const std::string typed = dialog.text(id);
    if (typed.empty())
        return; // nothing typed yet
    const double percent = TypedNumber(typed);
    // Both ends pass. The test names the good range, so a value that is not a number fails it and
    // is refused.
    if (percent >= kMinTypedPercent && percent <= kMaxTypedPercent)
        return;
    NestingComplaint(dialog.m_hWnd, invalidValueText);
    // Emptying the field is the dialog's own write: no check of it.
    qp::ui::SuppressNotifications quiet(dialog.m_hWnd);
    dialog.setText(id, "");
}

} // namespace quintrel::nesting
