// The Nesting group that the TIFF Output page and the printer device's Paper page show: the
// group box, Activate Nesting, Override job's nesting settings and Configure Nesting, hidden
// and disabled in the templates until the page's refresh shows them.
#pragma once

#include "sheetservices.h"

#include "qp/ui_mfc.h"

namespace quintrel::device::setup {

struct NestingControls {
    int group, activate, overrideJob, configure;
    NestingDialog dialog; // the device's Nesting Setup dialog
};

struct NestingFields {
    int32_t* nestingOn;
    NestingValues values;
};

// Shows the group; Activate from nesting on; Override (enabled) from nesting override when
// Activate is checked; Configure enabled when Override is checked.
void RefreshNestingGroup(qp::mfc::CWnd& page, const NestingControls& ids, const NestingFields& fields);
// Activate clicked: nesting on = its check; when checked, Override is enabled and shows the field.
void ActivateNesting(qp::mfc::CWnd& page, const NestingControls& ids, const NestingFields& fields);
// Override clicked: the Nesting Setup dialog opens at once when the stored values are not usable,
// and the override sticks only when the dialog leaves usable values.
void OverrideNesting(qp::mfc::CWnd& page, const NestingControls& ids, NestingFields fields);
// Configure clicked: the dialog, then an override on unusable values is turned off.
void ConfigureNesting(qp::mfc::CWnd& page, const NestingControls& ids, NestingFields fields);

} // namespace quintrel::device::setup
