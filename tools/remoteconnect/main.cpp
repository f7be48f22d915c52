// Remlinker: connects this workstation to a RIP printer that a print server shares.
#include "install.h"
#include "remlinkerdlg.h"
#include "toollanguage.h"

#include "qp/msgbox.h"
#include "qp/wnet.h"

int main() {
    qp::WSADATA sockets{};
    if (qp::WSAStartup(0x0101, &sockets) != 0) {
        // The language is not known yet: the English text.
        qp::MessageBoxA(0, "Windows sockets initialization failed.", "Remlinker",
                        qp::MB_OK | qp::MB_SYSTEMMODAL);
        return 0;
    }
    tools::LanguageSetting setting;
    const unsigned language = tools::ToolLanguage(setting);
    remlinker::CRemlinkerDlg dialog(remlinker::TemplatesFor(language),
                                    remlinker::LanguageFolder(language, setting.flag != 0));
    dialog.DoModal();
    qp::WSACleanup();
    return 0;
}
