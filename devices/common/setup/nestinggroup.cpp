// The Nesting group (see nestinggroup.h).
#include "nestinggroup.h"

namespace quintrel::device::setup {

void RefreshNestingGroup(qp::mfc::CWnd& page, const NestingControls& ids, const NestingFields& fields) {
    for (int id : {ids.group, ids.activate, ids.overrideJob, ids.configure})
        page.show(id);
    page.enable(ids.group);
    page.enable(ids.activate);
    page.check(ids.activate, *fields.nestingOn != 0);
    if (page.checked(ids.activate)) {
        page.enable(ids.overrideJob);
        page.check(ids.overrideJob, *fields.values.nestingOverride != 0);
    }
    if (page.checked(ids.overrideJob))
        page.enable(ids.configure);
}

void ActivateNesting(qp::mfc::CWnd& page, const NestingControls& ids, const NestingFields& fields) {
    *fields.nestingOn = page.checked(ids.activate) ? 1 : 0;
    if (*fields.nestingOn) {
        page.enable(ids.overrideJob);
        page.check(ids.overrideJob, *fields.values.nestingOverride != 0);
    }
}

void OverrideNesting(qp::mfc::CWnd& page, const NestingControls& ids, NestingFields fields) {
    NestingValues& values = fields.values;
    if (page.checked(ids.overrideJob) && !NestingValuesUsable(values)) {
        RunNestingSetup(values, ids.dialog, &page);
        page.check(ids.overrideJob, NestingValuesUsable(values));
    }
    *values.nestingOverride = page.checked(ids.overrideJob) ? 1 : 0;
    page.enable(ids.configure, page.checked(ids.overrideJob));
}

void ConfigureNesting(qp::mfc::CWnd& page, const NestingControls& ids, NestingFields fields) {
    NestingValues& values = fields.values;
    RunNestingSetup(values, ids.dialog, &page);
    if (*values.nestingOverride && !NestingValuesUsable(values))
        *values.nestingOverride = 0;
    page.check(ids.overrideJob, *values.nestingOverride != 0);
}

} // namespace quintrel::device::setup
