// Job settings dialog and calibration file naming (see configurejob.h).
#include "configurejob.h"

#include "consoleresources.h"

#include "devicehost.h"

#include "qp/resource.h"
#include "qp/runtime.h"
#include "qp/sync.h"
#include "qp/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace ripdesk {

namespace {

// Edits one queued job on a private copy, so leaving by Cancel writes nothing to the queue's
// entry. Opening the dialog fills the controls from the copy; the handlers for device, calibration
// and device settings change the copy at once, while the port, spooler and defaults choices stay
// in the controls until WriteBack reads them. OK and a Reprint that closes the dialog both go
// through WriteBack, which then replaces the entry and saves the settings. Text copied into the
// fixed-size fields is cut to fit and stays terminated.
void CopyField(char* field, std::size_t size, const std::string& text) {
    std::snprintf(field, size, "%s", text.c_str());
}

// These four controls are shown or hidden together, depending on whether the device needs a port.
constexpr int kPortControls[] = {CDocumentSpecsDialog::kPort, CDocumentSpecsDialog::kUsePrintManager,
                                 CDocumentSpecsDialog::kDirectToPort, CDocumentSpecsDialog::kOnPortLabel};

} // namespace

std::string SelectedText(const qp::mfc::CWnd& dialog, int id) {
    const int index = dialog.selection(id);
    const auto items = dialog.items(id);
    return index >= 0 && index < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(index)]
                                                                : std::string();
}

// The -1 starts the search at the top of the list. A prefix is enough, so "LPT1" also selects a
// line reading "LPT1:".
int SelectPrefix(qp::mfc::CWnd& dialog, int id, const std::string& text) {
    const qp::LRESULT index = dialog.send(id, qp::CB_FINDSTRING, static_cast<qp::WPARAM>(-1),
                                          reinterpret_cast<qp::LPARAM>(text.c_str()));
    if (index < 0)
        return -1;
    dialog.select(id, static_cast<int>(index));
    return static_cast<int>(index);
}

CDocumentSpecsDialog::CDocumentSpecsDialog(QueueEntry& entry, qp::mfc::CWnd* parent)
    : CDialog(kTemplate, parent, DialogResources(kTemplate)), m_Entry(entry), m_Copy(entry) {}

// Device names are compared without regard to case; an unlisted device gives an empty folder.
std::string CDocumentSpecsDialog::DeviceFolder() const {
    for (const PrinterEntry& e : DeviceList())
        if (qp::EqualNoCase(e.name, m_Copy.settings.deviceName))
            return e.folder;
    return {};
}

void CDocumentSpecsDialog::ShowTexts() {
    setText(kDocument, m_Copy.title);
    setText(kStatus, m_Copy.statusText);
}

void CDocumentSpecsDialog::ShowPortControls() {
    // A device missing from the list keeps its port controls visible.
    bool needsPort = true;
    for (const PrinterEntry& e : DeviceList())
        if (qp::EqualNoCase(e.name, m_Copy.settings.deviceName))
            needsPort = e.disablePM == 0;
    for (int id : kPortControls)
        show(id, needsPort);
}

void CDocumentSpecsDialog::FillPorts() {
    send(kPort, qp::CB_RESETCONTENT);
    if (PortNode* first = GetPortsOf(&m_Copy.settings, 0)) {
        for (const PortNode* p = first; p; p = p->next)
            addItem(kPort, p->name);
        // The list from GetPortsOf must be freed here, after its names have been added to the
        // combo.
        FreePortList(first);
    }
    SelectPrefix(*this, kPort, m_Copy.settings.port);
}

qp::BOOL CDocumentSpecsDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Taken again at opening, so changes made to the entry since construction are shown.
    m_Copy = m_Entry;
    const bool waiting = m_Copy.state == kJobWaiting;
    // A job can be saved with OK while it waits and reprinted once it is printed; in other states
    // both buttons are disabled.
    enable(qp::IDOK, waiting);
    enable(kReprint, m_Copy.state == kJobPrinted);

    send(kDevice, qp::CB_RESETCONTENT);
    int match = -1, i = 0;
    for (const PrinterEntry& e : DeviceList()) {
        addItem(kDevice, e.name);
        if (match < 0 && qp::EqualNoCase(e.name, m_Copy.settings.deviceName))
            match = i;
        ++i;
    }
    // With no match the first device is selected, but the copy keeps its old name until a device
    // is picked or WriteBack reads the selection.
    select(kDevice, std::max(match, 0));
    if (match >= 0)
        SetDeviceEntry(m_Copy.settings);

    ShowPortControls();
    FillPorts();
    check(kUsePrintManager, m_Copy.settings.usePrintManager != 0);
    check(kDirectToPort, m_Copy.settings.usePrintManager == 0);
    check(kUseDefaults, m_Copy.settings.useDocumentSettings != 0);
    ShowTexts();
    enable(kSpecifySettings, !checked(kUseDefaults));

    const bool calibrated = CalibrationOn(m_Copy.settings);
    check(kUseCalibration, calibrated);
    enable(kAdjustCalibration, calibrated);
    show(kAdjustCalibration, calibrated);
    return qp::TRUE;
}

// The combo was filled in DeviceList order, so the selected index also finds the device.
void CDocumentSpecsDialog::OnDeviceChanged() {
    const int index = selection(kDevice);
    const auto& devices = DeviceList();
    if (index < 0 || index >= static_cast<int>(devices.size()))
        return;
    const PrinterEntry& device = devices[static_cast<std::size_t>(index)];
    DeviceJobSettings& s = m_Copy.settings;
    // Compared before the next line overwrites the old name. Picking the same device again passes
    // 0 to the defaults loader, a different one passes 1.
    const bool changed = !qp::EqualNoCase(device.name, s.deviceName);
    CopyField(s.deviceName, sizeof s.deviceName, device.name);
    SetDeviceEntry(s);
    FillPorts();
    LoadPrinterDefaultsOf(&s, changed ? 1 : 0);
    if (checked(kUseCalibration)) {
        show(kAdjustCalibration, true);
        enable(kAdjustCalibration, true);
        // The calibration path contains the device folder, so a path built for the previous device
        // would no longer fit.
        SetCalibrationFile(s, device.folder, kHandInsertCalibration);
    }
    ShowPortControls();
}

void CDocumentSpecsDialog::OnSpecifySettings() {
    ConfigureDeviceOf(&m_Copy.settings);
}

void CDocumentSpecsDialog::OnUseDefaults() {
    enable(kSpecifySettings, !checked(kUseDefaults));
}

// This handler and OnDirectToPort set both buttons explicitly, so exactly one is checked after a
// click. WriteBack relies on that and reads just this one.
void CDocumentSpecsDialog::OnUsePrintManager() {
    check(kUsePrintManager, true);
    check(kDirectToPort, false);
}

void CDocumentSpecsDialog::OnDirectToPort() {
    check(kDirectToPort, true);
    check(kUsePrintManager, false);
}

void CDocumentSpecsDialog::OnUseCalibration() {
    const bool on = checked(kUseCalibration);
    show(kAdjustCalibration, on);
    enable(kAdjustCalibration, on);
    // Turning calibration on rebuilds the path from the current device's folder.
    if (on)
        SetCalibrationFile(m_Copy.settings, DeviceFolder(), kHandInsertCalibration);
    else
        SetCalibrationOff(m_Copy.settings);
}

void CDocumentSpecsDialog::OnAdjustCalibration() {
    StartCurveEditor(m_Copy.settings);
}

// Results 0 and 1 return a printed job to waiting, 2 stamps a new print time and leaves the state
// alone, and 3 keeps the dialog open with nothing written back.
void CDocumentSpecsDialog::OnReprint() {
    const int32_t result = DevPostRIPFunc(&m_Copy.settings, 0);
    if ((result == 0 || result == 1) && m_Copy.state == kJobPrinted) {
        m_Copy.state = kJobWaiting;
        CopyField(m_Copy.statusText, sizeof m_Copy.statusText, QueueStateText(kJobWaiting));
    } else if (result == 2) {
        m_Copy.printedTime = qp::time32();
    }
    ShowTexts();
    if (result != 3) {
        // WriteBack reads the controls, so it has to run before the dialog ends.
        WriteBack();
        EndDialog(qp::IDOK);
    }
}

void CDocumentSpecsDialog::WriteBack() {
    DeviceJobSettings& s = m_Copy.settings;
    s.usePrintManager = checked(kUsePrintManager) ? 1 : 0;
    s.useDocumentSettings = checked(kUseDefaults) ? 1 : 0;
    // With ports listed but none selected, the earlier port is kept. An empty list clears the
    // port.
    if (const std::string port = SelectedText(*this, kPort); !port.empty() || items(kPort).empty())
        CopyField(s.port, sizeof s.port, port);
    const int index = selection(kDevice);
    const auto& devices = DeviceList();
    if (index >= 0 && index < static_cast<int>(devices.size())) {
        CopyField(s.deviceName, sizeof s.deviceName, devices[static_cast<std::size_t>(index)].name);
        SetDeviceEntry(s);
    }
    // The entry keeps its place: QueueEntry carries no links in memory, the list does.
    m_Entry = m_Copy;
    // Runs after the entry is replaced, so the saved settings are the ones the queue now holds.
    SaveDeviceSpecificSettings(&m_Entry.settings, kHandInsertSettingName);
}

void CDocumentSpecsDialog::OnOK() {
    WriteBack();
    EndDialog(qp::IDOK);
}

const qp::mfc::MessageMap& CDocumentSpecsDialog::GetMessageMap() const {
    using namespace qp::mfc;
    using D = CDocumentSpecsDialog;
    static const auto map = MessageMap::Of<D, CDialog>({
        OnSelChange(kDevice, &D::OnDeviceChanged),
        OnClicked(kSpecifySettings, &D::OnSpecifySettings),
        OnClicked(kUseDefaults, &D::OnUseDefaults),
        OnClicked(kUsePrintManager, &D::OnUsePrintManager),
        OnClicked(kDirectToPort, &D::OnDirectToPort),
        OnClicked(kUseCalibration, &D::OnUseCalibration),
        OnClicked(kAdjustCalibration, &D::OnAdjustCalibration),
        OnClicked(kReprint, &D::OnReprint),
    });
    return map;
}

// Reprint also ends with IDOK, so true does not tell the caller which button was used.
bool EditJobSettings(QueueEntry& entry) {
    CDocumentSpecsDialog dialog(entry, nullptr);
    return dialog.DoModal() == qp::IDOK;
}

} // namespace ripdesk
