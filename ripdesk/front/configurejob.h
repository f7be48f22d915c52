// "Configure Document Specs" (dialog 144): the settings of one queued job (device, port or
// spooler, the device's own settings, document defaults, calibration, Reprint), and the
// calibration entry and file names the console gives.
//
// Calibration entry (DeviceJobSettings::calibration): "^" and a path relative to the working
// folder turns calibration on; any other first character ("*" as the dialogs write it) turns
// it off. Jobs edited here use "<device folder>\HI.DCF"; a hot folder or a print-manager queue
// uses "<device folder>\<its calibration name>".
#pragma once

#include "jobqueue.h"

#include "qp/ui_mfc.h"

#include <functional>
#include <string>
#include <vector>

namespace ripdesk {

bool CalibrationOn(const DeviceJobSettings& settings);
// "^<device folder>\<file>" into the entry (cut to the field; false when it did not fit, and
// the entry is then left off, since a cut path would name another file).
bool SetCalibrationFile(DeviceJobSettings& settings, const std::string& deviceFolder,
                        const std::string& file);
// First character "*", the rest of the path kept.
void SetCalibrationOff(DeviceJobSettings& settings);
inline constexpr const char* kHandInsertCalibration = "HI.DCF";
inline constexpr const char* kHandInsertSettingName = "HI";

// Starts the curve editor on the entry's file (the entry after its first character), not
// waiting for it. The path is one argument whatever it holds (blanks included).
void StartCurveEditor(const DeviceJobSettings& settings);
// Tests watch the start: the program name and arguments that would be run.
using CurveEditorStarter = std::function<void(const std::vector<std::string>& argv)>;
void SetCurveEditorStarter(CurveEditorStarter starter);
// The real start: argv[0] found by the program search, argv quoted into one command line.
void RunCurveEditor(const std::vector<std::string>& argv);

// The text of the selected line of combo or list id; empty when none is selected.
std::string SelectedText(const qp::mfc::CWnd& dialog, int id);
// Selects the first line of combo id that begins with text, ignoring case; -1 when none.
int SelectPrefix(qp::mfc::CWnd& dialog, int id, const std::string& text);

class CDocumentSpecsDialog : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 144;
    enum Control : int {
        kDocument = 1027,
        kStatus = 1040,
        kReprint = 1041,
        kDevice = 1020,
        kSpecifySettings = 1022,
        kUseDefaults = 1026,
        kOnPortLabel = 1087,
        kPort = 1063,
        kUsePrintManager = 1064,
        kDirectToPort = 1067,
        kUseCalibration = 1073,
        kAdjustCalibration = 1074,
    };

    // entry: the queue's current entry; written back (links untouched) on OK and Reprint.
    CDocumentSpecsDialog(QueueEntry& entry, qp::mfc::CWnd* parent);
    qp::BOOL OnInitDialog() override;
    void OnOK() override;

    const QueueEntry& Copy() const { return m_Copy; }

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void ShowTexts();
    void ShowPortControls();
    void FillPorts();
    void OnDeviceChanged();
    void OnSpecifySettings();
    void OnUseDefaults();
    void OnUsePrintManager();
    void OnDirectToPort();
    void OnUseCalibration();
    void OnAdjustCalibration();
    void OnReprint();
    void WriteBack();
    std::string DeviceFolder() const;

    QueueEntry& m_Entry;
    QueueEntry m_Copy;
};

// The queue's editJob hook: runs the dialog on entry; true on OK (or Reprint that closed it).
bool EditJobSettings(QueueEntry& entry);

} // namespace ripdesk
