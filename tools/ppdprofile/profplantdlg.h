// The PPD profile tool's dialogs: the main dialog (profiles of one kind, the RIP printers, the
// entry type, "Add"), the completion notice and the remove dialog of one printer's entries.
#pragma once

#include "ppdfile.h"
#include "profilelist.h"

#include "qp/ui_mfc.h"

#include <string>
#include <vector>

namespace profplant {

// The dialog templates of a language: main, completion, remove.
struct DialogTemplates {
    qp::UINT main, complete, remove;
};
DialogTemplates TemplatesFor(qp::WORD language);

// The names of the local printers the tool edits (containing "Quintrel", and neither "TWXX" nor
// "QNXX"); false after the message when the printers cannot be listed.
bool RipPrinters(std::vector<std::string>& printers);

class CProfplantDlg : public qp::mfc::CDialog {
public:
    enum : int {
        kProfiles = 1000,
        kPrinters = 1001,
        kAdd = 1002,
        kShowCmyk = 1003,
        kShowRgb = 1004,
        kAddOutput = 1005,
        kAddCmyk = 1006,
        kAddRgb = 1007,
        kProfilesHeading = 1008,
        kClearProfiles = 1009,
        kClearPrinters = 1010,
        kRemove = 1011,
    };
    explicit CProfplantDlg(const DialogTemplates& templates);
    qp::BOOL OnInitDialog() override;

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    qp::LRESULT OnSysCommand(qp::WPARAM command, qp::LPARAM where);
    void FillProfileList();
    void FillRipPrinterList();
    void UpdateEntryTypeButtons();
    void UpdateAdd();
    std::vector<int> Selected(int list) const;
    void OnProfilesChanged();
    void OnPrintersChanged();
    void OnShowCmyk();
    void OnShowRgb();
    void OnAddOutput();
    void OnAddCmyk();
    void OnAddRgb();
    void OnAdd();
    void OnClearProfiles();
    void OnClearPrinters();
    void OnRemove();
    void Tick(int button, EntryType type);

    DialogTemplates m_Templates;
    ProfileKind m_Kind = kCmykProfiles;
    EntryType m_Type = kOutputProfile;
    std::vector<int> m_Profiles, m_Printers;
    PrinterKind m_PrinterKind;
};

class CRemoveEntriesDlg : public qp::mfc::CDialog {
public:
    enum : int { kEntries = 1014, kPrinter = 1016, kType = 1017, kPath = 1019, kRemoveButton = 1020 };
    CRemoveEntriesDlg(qp::UINT templateId, std::string printer, EntryType type, PrinterKind kind);
    qp::BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void ListProfileEntries();
    void OnTypeChanged();
    void OnEntriesChanged();
    void OnRemoveEntries();

    std::string m_Printer, m_Path, m_Text;
    EntryType m_Type;
    PrinterKind m_Kind;
    std::vector<ListedEntry> m_Entries;
    bool m_Read = false;
};

} // namespace profplant
