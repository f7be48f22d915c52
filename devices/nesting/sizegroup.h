// The parts the two nesting dialogs share: a size group (a combo of the named sizes with a width
// and a height edit) and the reduction combo. "Nesting Parameters" of the nesting library and
// "Nesting Setup" of the devices fill and check them alike.
#pragma once

#include "nestparams.h"

#include "qp/ui_mfc.h"

#include <string>
#include <string_view>

namespace quintrel::nesting {

struct SizeGroupIds {
    int combo;
    int widthEdit;
    int heightEdit;
};

// Points as the dialogs show them: three decimals, C locale.
std::string PointsText(double points);
// A number the user typed (C locale); 0 for none.
double TypedNumber(std::string_view text);

// Lists the named sizes. A stored size of a named row selects it and locks the edits; another
// selects "Custom" with the edits open; an unknown (zero) size selects nothing and locks them.
void FillSizeGroup(qp::mfc::CWnd& dialog, const SizeGroupIds& ids, float width, float height);
// After a row is chosen: "Custom" opens the edits on the stored size, another row locks them
// on its own size.
void ShowChosenSize(qp::mfc::CWnd& dialog, const SizeGroupIds& ids, float storedWidth, float storedHeight);

// The reduction presets, and the stored percent when there is one.
void FillReductionCombo(qp::mfc::CWnd& dialog, int id, double percent);
// The check after each change of the reduction text: an empty text or 1 to 100 passes;
// otherwise the user is told "Invalid Value" (caption "Quintrel") and the text is emptied.
void CheckTypedReduction(qp::mfc::CWnd& dialog, int id, const std::string& invalidValueText);

// The dialogs' message box: caption "Quintrel", system-modal.
void NestingComplaint(qp::HWND owner, const std::string& text);

} // namespace quintrel::nesting
