// Hot-folder configuration dialog (see filescannersdialog.h).
#include "filescannersdialog.h"

#include "consoleresources.h"

#include "addextension.h"
#include "addscanfolder.h"
#include "configurejob.h"
#include "devicehost.h"
#include "filescanneradvanced.h"
#include "filescanners.h"
#include "ripengine.h"
#include "scannerdestination.h"

#include "qp/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ripdesk {

namespace {

// Edits the hot folders through m_Current, a pointer into the caller's list, so the handlers write
// the user's choices straight into the record. Refresh is the hub: it picks m_Current from the
// folder box's selection and reloads the controls, and folder changes, additions and removals end
// in it. A printer change updates only what depends on the device. Port, spooler and calibration
// clicks go to the destination helpers with the current record's settings.
// RunFolderScannerConfiguration surrounds this with stopping the scanners, copying the list,
// committing it on OK and starting the scanners again.
void CopyField(char* field, std::size_t size, const std::string& text) {
    std::snprintf(field, size, "%s", text.c_str());
}

// The device of that name exactly (ignoring case), or null.
const PrinterEntry* DeviceNamed(const std::string& name) {
    for (const PrinterEntry& e : DeviceList())
        if (qp::EqualNoCase(e.name, name))
            return &e;
    return nullptr;
}

// The Part's two radio buttons are groups of their own: they exclude each other by hand.
constexpr int kBothHalves[] = {
    CFolderScannersDialog::kFolders,         CFolderScannersDialog::kRemoveFolder,
    CFolderScannersDialog::kAdvanced,        CFolderScannersDialog::kExtensions,
    CFolderScannersDialog::kAddExtension,    CFolderScannersDialog::kRemoveExtension,
    CFolderScannersDialog::kPrinter,         CFolderScannersDialog::kUseDocumentSettings,
    CFolderScannersDialog::kSpecifySettings, CFolderScannersDialog::kPort,
    CFolderScannersDialog::kUsePrintManager, CFolderScannersDialog::kDirectToPort,
    CFolderScannersDialog::kUseCalibration,  CFolderScannersDialog::kAdjustCalibration,
};

} // namespace

CFolderScannersDialog::CFolderScannersDialog(std::list<FolderScannerRecord>& list, qp::mfc::CWnd* parent)
    : CDialog(kTemplate, parent, DialogResources(kTemplate)), m_List(list) {}

// The folder lines are added in list order because Refresh uses the selected line's index as the
// record's position in m_List. Code that adds or removes a folder has to change both alike.
qp::BOOL CFolderScannersDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    send(kFolders, qp::CB_RESETCONTENT);
    send(kPrinter, qp::CB_RESETCONTENT);
    for (const FolderScannerRecord& r : m_List)
        addItem(kFolders, r.folderPath);
    select(kFolders, 0);
    Refresh();
    return qp::TRUE;
}

void CFolderScannersDialog::EnableAll(bool on) {
    for (int id : kBothHalves)
        enable(id, on);
}

// Empty when there is no current record or its device is not in the device list.
std::string CFolderScannersDialog::DeviceFolder() const {
    const PrinterEntry* e = m_Current ? DeviceNamed(m_Current->jobSettings.deviceName) : nullptr;
    return e ? e->folder : std::string();
}

void CFolderScannersDialog::ShowPortControls(bool show) {
    destination::ShowPortControls(*this, show);
}

DeviceJobSettings* CFolderScannersDialog::CurrentSettings() const {
    return m_Current ? &m_Current->jobSettings : nullptr;
}

// The box is emptied before the null check, so a call without a current record leaves it blank.
// RemoveCurrentFolder relies on that.
void CFolderScannersDialog::FillExtensions() {
    send(kExtensions, qp::CB_RESETCONTENT);
    if (!m_Current)
        return;
    for (const std::string& ext : m_Current->extensions)
        addItem(kExtensions, ext);
    select(kExtensions, 0);
}

// Needs a current record: m_Current is used unchecked, and both callers test it first. The list
// from GetPortsOf belongs to this method, which frees it once the names are in the box.
void CFolderScannersDialog::FillPorts() {
    send(kPort, qp::CB_RESETCONTENT);
    DeviceJobSettings& s = m_Current->jobSettings;
    if (PortNode* first = GetPortsOf(&s, 0)) {
        for (const PortNode* p = first; p; p = p->next)
            addItem(kPort, p->name);
        FreePortList(first);
    }
    // If the record's port is not among the lines, the first port is written into the record and
    // the spooler is switched on. With no ports at all, the record keeps what it had.
    if (SelectPrefix(*this, kPort, s.port) < 0 && !items(kPort).empty()) {
        select(kPort, 0);
        CopyField(s.port, sizeof s.port, items(kPort)[0]);
        s.usePrintManager = 1;
    }
}

void CFolderScannersDialog::Refresh() {
    if (m_List.empty()) {
        m_Current = nullptr;
        // Add stays usable: an empty list must still be able to get its first folder.
        EnableAll(false);
        show(kAdjustCalibration, false);
        send(kExtensions, qp::CB_RESETCONTENT);
        return;
    }
    EnableAll(true);
    // No selection (-1) counts as the first line, and an index past the end is cut to the last
    // record: with 3 records, -1 gives 0 and 5 gives 2. The list is not empty here, so m_Current
    // always gets a real record.
    const int index = std::max(selection(kFolders), 0);
    m_Current = &*std::next(m_List.begin(), std::min<int>(index, static_cast<int>(m_List.size()) - 1));
    DeviceJobSettings& s = m_Current->jobSettings;

    FillExtensions();

    send(kPrinter, qp::CB_RESETCONTENT);
    for (const PrinterEntry& e : DeviceList())
        addItem(kPrinter, e.name);
    // When the record's device is no longer listed, the first printer is shown but the record
    // keeps its old name. The shown printer is stored only when OnPrinterChanged runs.
    if (SelectPrefix(*this, kPrinter, s.deviceName) < 0)
        select(kPrinter, 0);

    const PrinterEntry* device = DeviceNamed(s.deviceName);
    // An unknown device counts as one that allows the port controls; they are hidden only for a
    // device found with disablePM set.
    ShowPortControls(!(device && device->disablePM));
    // Must come before the two spooler checks below, since it may set usePrintManager.
    FillPorts();
    check(kUsePrintManager, s.usePrintManager != 0);
    check(kDirectToPort, s.usePrintManager == 0);

    check(kUseDocumentSettings, s.useDocumentSettings != 0);

    const bool calibrated = CalibrationOn(s);
    check(kUseCalibration, calibrated);
    enable(kAdjustCalibration, calibrated);
    show(kAdjustCalibration, calibrated);

    const ScannerNames names = DeriveScannerNames(*m_Current, m_List);
    m_SettingName = names.settingName;
    m_CalibrationName = names.calibrationName;
    LoadDeviceSpecificSettings(&s, m_SettingName.c_str());

    // Run as if the box had been clicked, now that its check and the record's settings are in
    // place.
    OnUseDocumentSettings();
}

void CFolderScannersDialog::OnFolderChanged() {
    Refresh();
}

void CFolderScannersDialog::OnUseDocumentSettings() {
    destination::DocumentSettingsChanged(*this, CurrentSettings());
}

// The new device name goes into the record first, because the device entry, the port list and the
// derived names below are all worked out from the record. A selection that matches no device
// changes nothing.
void CFolderScannersDialog::OnPrinterChanged() {
    if (!m_Current)
        return;
    DeviceJobSettings& s = m_Current->jobSettings;
    const PrinterEntry* device = DeviceNamed(SelectedText(*this, kPrinter));
    if (!device)
        return;
    CopyField(s.deviceName, sizeof s.deviceName, device->name);
    SetDeviceEntry(s);
    FillPorts();
    const ScannerNames names = DeriveScannerNames(*m_Current, m_List);
    m_SettingName = names.settingName;
    m_CalibrationName = names.calibrationName;
    LoadDeviceSpecificSettings(&s, m_SettingName.c_str());
    if (checked(kUseCalibration)) {
        show(kAdjustCalibration, true);
        enable(kAdjustCalibration, true);
        // The calibration entry contains the device's folder, so it has to be rewritten for the
        // new device: folder D:\Dev and file a.cal give ^D:\Dev\a.cal.
        SetCalibrationFile(s, device->folder, m_CalibrationName);
    }
    ShowPortControls(!device->disablePM);
}

// Stores the shown printer first, because Refresh may be showing the first printer for a record
// whose own device is gone. The settings opened next then belong to the device the user sees.
void CFolderScannersDialog::OnSpecifySettings() {
    OnPrinterChanged();
    if (m_Current)
        ConfigureDeviceOf(&m_Current->jobSettings);
}

void CFolderScannersDialog::OnPortChanged() {
    destination::PortChanged(*this, CurrentSettings());
}

void CFolderScannersDialog::OnUsePrintManager() {
    destination::ChooseSpooler(*this, CurrentSettings(), true);
}

void CFolderScannersDialog::OnDirectToPort() {
    destination::ChooseSpooler(*this, CurrentSettings(), false);
}

void CFolderScannersDialog::OnUseCalibration() {
    if (m_Current)
        destination::CalibrationChanged(*this, m_Current->jobSettings, DeviceFolder(), m_CalibrationName);
}

void CFolderScannersDialog::OnAdjustCalibration() {
    if (m_Current)
        StartCurveEditor(m_Current->jobSettings);
}

void CFolderScannersDialog::OnAdvanced() {
    if (!m_Current)
        return;
    // The dialog writes into the record itself on OK and leaves it alone on Cancel, so its result
    // is not needed.
    CFileScannerAdvancedDialog advanced(*m_Current, this);
    advanced.DoModal();
}

void CFolderScannersDialog::OnAddFolder() {
    CAddScanFolderDialog chooser(this);
    // No job starts while the chooser is open.
    HoldEngine(true);
    const qp::INT_PTR result = chooser.DoModal();
    HoldEngine(false);
    if (result != qp::IDOK || !chooser.m_FolderChosen)
        return;
    std::string folder = chooser.m_Folder;
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    // A length equal to the field size is already too long, because the terminating zero needs a
    // byte: a field of 8 would hold 7 characters.
    if (folder.size() >= sizeof(FolderScannerRecord::folderPath))
        return; // cannot be stored
    const auto lines = items(kFolders);
    // A folder already listed, in whatever case, is selected instead of being added twice.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (qp::EqualNoCase(lines[i], folder)) {
            select(kFolders, static_cast<int>(i));
            Refresh();
            return;
        }
    FolderScannerRecord record;
    CopyField(record.folderPath, sizeof record.folderPath, folder);
    // Starting values of 3 seconds between scans and 2 scans, which the advanced dialog can
    // change.
    record.scanInterval = 3;
    record.stableScans = 2;
    // A further folder starts with the first folder's job settings, while the very first one keeps
    // the record's defaults.
    if (!m_List.empty())
        record.jobSettings = m_List.front().jobSettings;
    record.extensions = {"PS", "PRN", "PDF"};
    m_List.push_back(std::move(record));
    select(kFolders, addItem(kFolders, folder));
    Refresh();
}

void CFolderScannersDialog::RemoveCurrentFolder() {
    if (!m_Current)
        return;
    // The position must be found while the record is still in the list; it is needed below to
    // delete the matching line.
    const int index = PositionOf(m_List, m_Current);
    // Compares addresses, so exactly this record goes even if another has equal contents. The
    // other records of a std::list stay where they are in memory.
    m_List.remove_if([this](const FolderScannerRecord& r) { return &r == m_Current; });
    // The record is destroyed by now, so the pointer is cleared before FillExtensions and Refresh
    // look at it. Refresh then takes the new first folder, or disables the controls if none is
    // left.
    m_Current = nullptr;
    send(kFolders, qp::CB_DELETESTRING, static_cast<qp::WPARAM>(index));
    select(kFolders, 0);
    FillExtensions();
    Refresh();
}

void CFolderScannersDialog::OnRemoveFolder() {
    if (!m_List.empty())
        RemoveCurrentFolder();
}

void CFolderScannersDialog::OnAddExtension() {
    CAddExtensionDialog add(this);
    if (add.DoModal() != qp::IDOK || add.m_Extension.empty() || !m_Current)
        return;
    auto& exts = m_Current->extensions;
    // Case is ignored, so entering pdf when PDF is listed just selects the existing line.
    for (std::size_t i = 0; i < exts.size(); ++i)
        if (qp::EqualNoCase(exts[i], add.m_Extension)) {
            select(kExtensions, static_cast<int>(i));
            return;
        }
    exts.push_back(add.m_Extension);
    select(kExtensions, addItem(kExtensions, add.m_Extension));
}

void CFolderScannersDialog::OnRemoveExtension() {
    if (!m_Current)
        return;
    auto& exts = m_Current->extensions;
    const int index = selection(kExtensions);
    // Covers an empty box, where the selection is -1. The lines follow the vector's order, so one
    // index serves for both.
    if (index < 0 || index >= static_cast<int>(exts.size()))
        return;
    exts.erase(exts.begin() + index);
    send(kExtensions, qp::CB_DELETESTRING, static_cast<qp::WPARAM>(index));
    select(kExtensions, 0);
    // exts refers into the record that this call destroys, so it must not be used afterwards.
    if (exts.empty())
        RemoveCurrentFolder(); // a folder without extensions would never be scanned
}

void CFolderScannersDialog::OnOK() {
    for (FolderScannerRecord& r : m_List) {
        // The names are derived again for each record because m_SettingName covers only the
        // current one.
        const ScannerNames names = DeriveScannerNames(r, m_List);
        SaveDeviceSpecificSettings(&r.jobSettings, names.settingName.c_str());
    }
    EndDialog(qp::IDOK);
}

const qp::mfc::MessageMap& CFolderScannersDialog::GetMessageMap() const {
    using namespace qp::mfc;
    using D = CFolderScannersDialog;
    static const auto map = MessageMap::Of<D, CDialog>({
        OnSelChange(kFolders, &D::OnFolderChanged),
        OnClicked(kAddFolder, &D::OnAddFolder),
        OnClicked(kRemoveFolder, &D::OnRemoveFolder),
        OnClicked(kAdvanced, &D::OnAdvanced),
        OnClicked(kAddExtension, &D::OnAddExtension),
        OnClicked(kRemoveExtension, &D::OnRemoveExtension),
        OnSelChange(kPrinter, &D::OnPrinterChanged),
        OnClicked(kUseDocumentSettings, &D::OnUseDocumentSettings),
        OnClicked(kSpecifySettings, &D::OnSpecifySettings),
        OnSelChange(kPort, &D::OnPortChanged),
        OnClicked(kUsePrintManager, &D::OnUsePrintManager),
        OnClicked(kDirectToPort, &D::OnDirectToPort),
        OnClicked(kUseCalibration, &D::OnUseCalibration),
        OnClicked(kAdjustCalibration, &D::OnAdjustCalibration),
    });
    return map;
}

qp::INT_PTR RunFolderScannerConfiguration(qp::mfc::CWnd* parent) {
    StopFolderScanners();
    std::unique_lock hold(HotFolderLock());
    std::list<FolderScannerRecord> working;
    {
        // The settings lock is held only for the copy, not while the dialog is open, so other
        // threads can still use the settings meanwhile.
        std::lock_guard settings(SettingsLock());
        working = FolderScanners();
    }
    CFolderScannersDialog dialog(working, parent);
    const qp::INT_PTR result = dialog.DoModal();
    if (result == qp::IDOK) {
        std::lock_guard settings(SettingsLock());
        // The dialog still refers to working, whose records move out here, so it must not be used
        // after this. The folder count is set under the same lock to stay in step with the list.
        FolderScanners() = std::move(working);
        Settings().numberOfScanDirs = static_cast<int32_t>(FolderScanners().size());
    }
    // Released by hand, because otherwise the lock would be held until return, while the scanners
    // are already starting.
    hold.unlock();
    StartFolderScanners();
    return result;
}

} // namespace ripdesk
