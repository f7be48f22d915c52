// Print-manager scanner dialog (see pmscannerdialog.h).
#include "pmscannerdialog.h"

#include "MessageDialog.h"
#include "configurejob.h"
#include "consoleresources.h"
#include "devicehost.h"
#include "hostsys.h"
#include "pmscanner.h"
#include "pmspooler.h"
#include "scannerdestination.h"

#include "qp/runtime.h"

#include <algorithm>

namespace ripdesk {

namespace {

// Edits a list of print-manager queues to be scanned, one record for each scanned queue. Selecting
// a queue points m_Current at its record, and ShowFields fills the controls from it; the control
// handlers write back into that record. The list is a working copy made by
// RunPrintManagerScannerConfiguration, which stops the scanners, holds their lock while the dialog
// is open, commits the copy on OK and starts the scanners again in either case.
constexpr const char* kEnumPrintersBox = "Error Enumerating Printers %s \nerror: %d";

using D = CPrintManagerScannersDialog;
// The controls that make sense only with a record, switched on and off together. The calibration
// adjust button is not among them, because it also depends on whether calibration is on.
constexpr int kRecordControls[] = {D::kPrinter,        D::kPort,           D::kUsePrintManager,
                                   D::kDirectToPort,   D::kUseCalibration, D::kUseDocumentSettings,
                                   D::kSpecifySettings};

} // namespace

// The list is held by reference, so it must outlive the dialog and each edit lands in it at once.
// Giving up the edits is left to the caller, which can discard its list.
CPrintManagerScannersDialog::CPrintManagerScannersDialog(std::list<PrintManagerScannerRecord>& list,
                                                         qp::mfc::CWnd* parent)
    : CDialog(kTemplate, parent, DialogResources(kTemplate)), m_List(list) {}

qp::BOOL CPrintManagerScannersDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Set here: the template compiler reads a quoted text holding "=" as a key and its value.
    setText(kScannedNote, kScannedNoteText);
    FillQueueList();
    ShowFields();
    return qp::TRUE;
}

// Reads the printers anew and rebuilds the list box. It returns 0 after an alert when they cannot
// be enumerated, and 1 otherwise.
int CPrintManagerScannersDialog::FillQueueList() {
    send(kQueues, qp::LB_RESETCONTENT);
    qp::DWORD error = 0;
    if (!ScannableQueueNames(m_Printers, error)) {
        m_Printers.clear();
        AlertText(qp::fmt(kEnumPrintersBox, " ", int(error)));
        return 0;
    }
    for (std::size_t i = 0; i < m_Printers.size(); ++i) {
        const std::string& name = m_Printers[i];
        const int line = addItem(kQueues, FindPrintManagerScanner(m_List, name) ? name + kScannedMark : name);
        // Each line carries its index in m_Printers, because its text may have the scanned mark
        // appended and its place in the list box need not match the vector.
        send(kQueues, qp::LB_SETITEMDATA, static_cast<qp::WPARAM>(line), static_cast<qp::LPARAM>(i));
    }
    setText(kScan, kToggleScanText);
    enable(kScan, false);
    // The rebuilt list box has no selected line, so there is no current record and the scan button
    // waits for a selection.
    m_Current = nullptr;
    return 1;
}

std::optional<std::string> CPrintManagerScannersDialog::SelectedQueueName() const {
    const int line = selection(kQueues);
    if (line < 0)
        return std::nullopt;
    const auto index =
        static_cast<std::size_t>(send(kQueues, qp::LB_GETITEMDATA, static_cast<qp::WPARAM>(line)));
    // This also catches a failed query: LB_ERR is -1, which becomes a huge index after the cast.
    if (index >= m_Printers.size())
        return std::nullopt;
    return m_Printers[index];
}

// Compares the plain names behind the lines, so a scanned mark does not matter. If the name is not
// listed, the selection stays as it was.
void CPrintManagerScannersDialog::SelectQueue(const std::string& name) {
    const auto lines = items(kQueues).size();
    for (std::size_t line = 0; line < lines; ++line) {
        const auto index = static_cast<std::size_t>(send(kQueues, qp::LB_GETITEMDATA, line));
        if (index < m_Printers.size() && m_Printers[index] == name) {
            select(kQueues, static_cast<int>(line));
            return;
        }
    }
}

// Needs a current record. The names depend on the whole list as well as on the record, so they are
// derived again before use and not kept for long.
void CPrintManagerScannersDialog::DeriveNames() {
    const ScannerNames names = DeriveScannerNames(*m_Current, m_List);
    m_SettingName = names.settingName;
    m_CalibrationName = names.calibrationName;
}

// Empty when there is no current record or its device is not in the device list.
std::string CPrintManagerScannersDialog::DeviceFolder() const {
    const PrinterEntry* device = m_Current ? FindPrinterEntry(m_Current->jobSettings.deviceName) : nullptr;
    return device ? device->folder : std::string();
}

void CPrintManagerScannersDialog::ShowNoRecord() {
    send(kPrinter, qp::CB_RESETCONTENT);
    send(kPort, qp::CB_RESETCONTENT);
    check(kUsePrintManager, false);
    check(kDirectToPort, false);
    for (int id : kRecordControls)
        enable(id, false);
    enable(kAdjustCalibration, false);
}

// Needs a current record. The nodes returned by GetPortsOf belong to this method, which copies the
// names into the combo box and then frees the chain; a null chain leaves the box empty.
void CPrintManagerScannersDialog::FillPorts() {
    send(kPort, qp::CB_RESETCONTENT);
    DeviceJobSettings& s = m_Current->jobSettings;
    if (PortNode* first = GetPortsOf(&s, 0)) {
        for (const PortNode* p = first; p; p = p->next)
            addItem(kPort, p->name);
        FreePortList(first);
    }
    SelectPrefix(*this, kPort, s.port); // no port of the record's: none selected
}

// Runs after each change of queue or printer. The order matters: the setting name is derived first
// because the load uses it, and the load comes before the controls are filled so that they show
// the loaded values.
void CPrintManagerScannersDialog::ShowFields() {
    if (!m_Current) {
        ShowNoRecord();
        return;
    }
    DeviceJobSettings& s = m_Current->jobSettings;
    DeriveNames();
    LoadDeviceSpecificSettings(&s, m_SettingName.c_str());
    for (int id : kRecordControls)
        enable(id, true);

    send(kPrinter, qp::CB_RESETCONTENT);
    for (const PrinterEntry& e : DeviceList())
        addItem(kPrinter, e.name);
    SelectPrefix(*this, kPrinter, s.deviceName);
    const PrinterEntry* device = FindPrinterEntry(s.deviceName);
    // A device can rule out the print manager; a name missing from the device list counts as one
    // that does not.
    destination::ShowPortControls(*this, !(device && device->disablePM));
    FillPorts();

    destination::ChooseSpooler(*this, nullptr, s.usePrintManager != 0);
    check(kUseDocumentSettings, s.useDocumentSettings != 0);
    OnUseDocumentSettings();

    // Only an entry that says "off" is off: an empty one turns calibration on, with the file
    // named after the queue.
    const bool calibrated = s.calibration[0] != '*';
    check(kUseCalibration, calibrated);
    show(kAdjustCalibration, calibrated);
    enable(kAdjustCalibration, calibrated);
    if (calibrated)
        SetCalibrationFile(s, DeviceFolder(), m_CalibrationName);
}

// With no line selected, m_Current and the scan button are left alone, and the fields are simply
// shown again.
void CPrintManagerScannersDialog::OnQueueChanged() {
    if (const auto name = SelectedQueueName()) {
        m_Current = FindPrintManagerScanner(m_List, *name);
        setText(kScan, m_Current ? kStopScanningText : kScanText);
        enable(kScan, true);
    }
    ShowFields();
}

// Switches the selected queue between scanned and not scanned; the button and a double click both
// come here.
void CPrintManagerScannersDialog::OnScan() {
    const auto name = SelectedQueueName();
    if (!name)
        return;
    if (PrintManagerScannerRecord* scanned = FindPrintManagerScanner(m_List, *name)) {
        m_List.remove_if([scanned](const PrintManagerScannerRecord& r) { return &r == scanned; });
        FillQueueList();
        OnQueueChanged();
        return;
    }
    // A new record starts as a copy of the first one, so a further queue begins with the same
    // device settings. The first queue of all takes the hand-insert settings, read under their
    // lock.
    PrintManagerScannerRecord record;
    if (!m_List.empty()) {
        record = m_List.front();
    } else {
        std::lock_guard lock(SettingsLock());
        record.jobSettings = Settings().handInsert;
    }
    hostsys::CopyText(record.queueName, sizeof record.queueName, *name);
    record.scanner.reset();     // a queue of its own, not yet started
    record.pausedByConsole = 0; // this queue's pause is its own
    // Added before the list box is rebuilt, so that the new queue's line already shows the scanned
    // mark.
    m_List.push_back(std::move(record));
    FillQueueList();
    m_Current = &m_List.back();
    // Selecting a line from code sends no change notification, so OnQueueChanged is called
    // directly to update the button and the fields.
    SelectQueue(*name);
    OnQueueChanged();
}

void CPrintManagerScannersDialog::OnRefresh() {
    FillQueueList();
    ShowFields();
}

// The device entry is set after the new name is stored, and ShowFields then reloads the settings
// and ports that go with that device.
void CPrintManagerScannersDialog::OnPrinterChanged() {
    if (!m_Current)
        return;
    DeviceJobSettings& s = m_Current->jobSettings;
    hostsys::CopyText(s.deviceName, sizeof s.deviceName, SelectedText(*this, kPrinter));
    SetDeviceEntry(s);
    ShowFields();
}

void CPrintManagerScannersDialog::OnSpecifySettings() {
    // Takes over the printer shown in the combo box first, so the settings opened next are those
    // of that device.
    OnPrinterChanged();
    if (m_Current)
        ConfigureDeviceOf(&m_Current->jobSettings);
}

DeviceJobSettings* CPrintManagerScannersDialog::CurrentSettings() const {
    return m_Current ? &m_Current->jobSettings : nullptr;
}

void CPrintManagerScannersDialog::OnPortChanged() {
    destination::PortChanged(*this, CurrentSettings());
}

void CPrintManagerScannersDialog::OnUsePrintManager() {
    destination::ChooseSpooler(*this, CurrentSettings(), true);
}

void CPrintManagerScannersDialog::OnDirectToPort() {
    destination::ChooseSpooler(*this, CurrentSettings(), false);
}

void CPrintManagerScannersDialog::OnUseDocumentSettings() {
    destination::DocumentSettingsChanged(*this, CurrentSettings());
}

void CPrintManagerScannersDialog::OnUseCalibration() {
    if (!m_Current)
        return;
    // Queues may have been added or removed since the fields were shown, so the calibration name
    // is derived again.
    DeriveNames();
    destination::CalibrationChanged(*this, m_Current->jobSettings, DeviceFolder(), m_CalibrationName);
}

void CPrintManagerScannersDialog::OnAdjustCalibration() {
    if (m_Current)
        StartCurveEditor(m_Current->jobSettings);
}

// Saves every record and not just the current one, since changes made to queues selected earlier
// are held only in the list. Each is saved under its own derived name.
void CPrintManagerScannersDialog::OnOK() {
    for (PrintManagerScannerRecord& r : m_List) {
        const ScannerNames names = DeriveScannerNames(r, m_List);
        SaveDeviceSpecificSettings(&r.jobSettings, names.settingName.c_str());
    }
    EndDialog(qp::IDOK);
}

const qp::mfc::MessageMap& CPrintManagerScannersDialog::GetMessageMap() const {
    using namespace qp::mfc;
    static const auto map = MessageMap::Of<D, CDialog>({
        OnSelChange(kQueues, &D::OnQueueChanged),
        OnDblClk(kQueues, &D::OnScan),
        OnClicked(kScan, &D::OnScan),
        OnClicked(kRefresh, &D::OnRefresh),
        OnSelChange(kPrinter, &D::OnPrinterChanged),
        OnClicked(kSpecifySettings, &D::OnSpecifySettings),
        OnSelChange(kPort, &D::OnPortChanged),
        OnClicked(kUsePrintManager, &D::OnUsePrintManager),
        OnClicked(kDirectToPort, &D::OnDirectToPort),
        OnClicked(kUseDocumentSettings, &D::OnUseDocumentSettings),
        OnClicked(kUseCalibration, &D::OnUseCalibration),
        OnClicked(kAdjustCalibration, &D::OnAdjustCalibration),
    });
    return map;
}

// The scanners are stopped before their lock is taken, and the lock is then held for as long as
// the dialog is open; other code that wants it waits until the user is done.
qp::INT_PTR RunPrintManagerScannerConfiguration(qp::mfc::CWnd* parent) {
    StopPrintManagerScanners();
    std::unique_lock hold(PrintManagerScannerLock());
    std::list<PrintManagerScannerRecord> working;
    {
        std::lock_guard settings(SettingsLock());
        // Copied under both locks, scanner lock first and settings lock second. The settings lock
        // is released before the dialog opens, because the dialog takes it itself.
        working = PrintManagerScanners();
    }
    CPrintManagerScannersDialog dialog(working, parent);
    const qp::INT_PTR result = dialog.DoModal();
    // Any other result drops the working copy, and the scanners resume with the list they had.
    if (result == qp::IDOK)
        CommitPrintManagerScanners(working);
    // Unlocked before the restart, which is needed after Cancel too, because the scanners were
    // stopped on entry.
    hold.unlock();
    // Each call that returns 0 has dropped a queue that no longer exists.
    while (!StartPrintManagerScanners()) {
    }
    return result;
}

} // namespace ripdesk
