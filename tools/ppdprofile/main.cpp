// Profplant: adds ICC-profile options to the RIP printers' description files and removes them.
#include "profplantdlg.h"
#include "toollanguage.h"

int main() {
    tools::LanguageSetting setting;
    profplant::CProfplantDlg dialog(profplant::TemplatesFor(tools::ToolLanguage(setting)));
    dialog.DoModal();
    return 0;
}
