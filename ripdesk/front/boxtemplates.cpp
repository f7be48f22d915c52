// The console boxes' templates; see boxtemplates.h.
#include "boxtemplates.h"

#include "resourcescript.h"

namespace ripdesk {

namespace {

// Holds the layouts of three console boxes as resource script text and registers them as one
// module on first request. The control numbers in the script are the ids by which dialog code
// reaches the controls, so a number changed here must change there too. Labels carry -1 because
// nothing addresses them.
constexpr const char* kTemplates = R"(
DIALOG 137
  STYLE   child visible
  FONT    8 "MS Sans Serif"
  SIZE    400 50
  label      -1    4   2  40   8                  "Progress:"
  progress 1001   48   2 290   8
  button   1007  344   1  50  12  tabstop         "Cancel"
  label      -1    4  14 100   8                  "Current Process"
  listview 1011    4  24 392  24  border
END
DIALOG 141
  STYLE   child visible
  FONT    8 "MS Sans Serif"
  SIZE    400 100
  label      -1    4   2 100   8                  "Status Messages:"
  edit     1010    4  12 392  84  multiline readonly vscroll
END
DIALOG 142
  CAPTION "Quintrel 2000"
  STYLE   popup caption
  FONT    8 "MS Sans Serif"
  SIZE    180 64
  icon     1068    4   4  20  20
  edit     1015   30   4 146  12  readonly
  edit     1016   30  18 146  12  readonly
  progress 1012    4  34 172   8
  button   1045   30  46  60  14  tabstop         "Cancel"
  button   1046  100  46  70  14  tabstop         "Main Window"
END
)";

} // namespace

qp::HMODULE ConsoleBoxTemplates() {
    // The static runs the registration once, on the first call, and keeps its result. A null from
    // a failed compile is kept as well, so later calls do not try again.
    static const qp::HMODULE module =
        RegisterResourceScript(kTemplates, "RipDesk boxes", "console box templates");
    return module;
}

} // namespace ripdesk
