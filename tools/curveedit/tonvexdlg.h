// The curve editor's dialog: the curve control hosted by its class identifier, thirteen
// percent fields that show and set the current curve at fixed input levels, the channel
// choice, All Same, Reset, Load..., Save As..., OK and Cancel. The dialog speaks to the control
// only through its Array(row, col) property; a 250 ms tick loads the file named on the command
// line (once the control exists) and follows the mouse edits.
#pragma once

#include "curvefile.h"

#include "qp/com.h"
#include "qp/ui_mfc.h"

#include <array>
#include <mutex>
#include <set>
#include <string>

namespace tonvex {

inline constexpr int kPercentFields = 13;
// Input percent of each percent field, in field order (ids 1001 .. 1013).
inline constexpr std::array<int, kPercentFields> kFieldPercents = {0,  5,  10, 20, 30, 40, 50,
                                                                   60, 70, 80, 90, 95, 100};

enum DialogIds {
    kIdd = 102,
    kIddAbout = 100,
    kIdCurve = 1000,
    kIdFirstField = 1001,
    kIdAllSame = 1014,
    kIdChannel = 1015,
    kIdReset = 1016,
    kIdLoad = 1017,
    kIdSaveAs = 1018,
    kIdmAbout = 16,
    kCurveTimer = 1,
};

class CTonvexDlg : public qp::mfc::CDialog {
public:
    // `fileName` is the command line's curve file ("" for none).
    explicit CTonvexDlg(std::string fileName);

    int ResultFlag() const { return m_Result; }
    const std::string& CurrentFile() const { return m_CurrentFile; }
    // The control's Array(row, col) property (the wrapper's GetArray).
    std::int16_t GetArray(int row, int col) const;

    qp::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void DoDataExchange(qp::mfc::CDataExchange* dx) override;
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void OnCurveTimer(qp::UINT_PTR id);
    qp::LRESULT OnSysCommand(qp::WPARAM w, qp::LPARAM l);
    void OnPercentFieldChanged(int id);
    void OnAllSame();
    void OnChannel();
    void OnReset();
    void OnLoad();
    void OnSaveAs();
    void LoadCurrent(bool backup);
    void RefreshPercentFields();
    // CollectHandles and the write; a file that failed to load is written only when the user agrees.
    void WriteCurrent();
    CurveChannel Channel() const;
    std::string Text(qp::UINT id) const;
    // A file dialog with the editor's filter; the chosen path, or "" when cancelled.
    std::string ChooseFile(bool open);

    const std::string m_CommandLineFile;
    std::string m_CurrentFile;
    int m_Loaded = 0;
    int m_RefreshCountdown = 0;
    int m_Result = -1;
    HandleTable m_Handles{};
    std::array<int, kPercentFields> m_Values{};
    std::set<std::string> m_FailedLoads; // files whose knot lists broke off: never written unasked
    std::mutex m_TickLock;
    qp::ComPtr<qp::IDispatch> m_Control;
};

} // namespace tonvex
