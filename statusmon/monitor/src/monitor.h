// The status monitor: one process per desktop that shows the printers of the family in one
// display window. It never opens a port: the communication process polls for it and every
// reply goes to the status-analysis library, which drives the display window with its private
// messages. Two watcher threads only announce waiting mailslot messages by posting to the
// display window; every read and every control change happens on the UI thread.
#pragma once

#include "analysis.h"
#include "models.h"
#include "request.h"
#include "settings.h"

#include "statlyze_api.h"

#include "qp/window.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace statora {

inline constexpr int32_t kWarningsUndetermined = -32768;

struct MonitoredPrinter {
    std::string port, model, lmPort, printer, document;
    qp::HMODULE pictures = nullptr;
    bool picturesFailed = false;
    unsigned menuId = 0;
    bool gauge = false;
    int32_t noPageCount = 0;
    bool printing = false;
    int32_t progress = 0;
    int32_t pages = 0;
    int32_t inkValid = 0;
    int32_t supportCode = 0;
    std::string detail, detailShown, cartridgeWarning, secondWarning;
    int32_t inkType[2] = {0, 0};
    int32_t warnings = kWarningsUndetermined;
    int32_t lowInk[6] = {};
    uint32_t inkOut = 0;
    uint32_t inkLowDetail = 0, inkLowDetailShown = 0;
    uint16_t cartridge = 0;
    int32_t noteId = 0;
    int32_t menu1220 = -1;
    bool cancelDisabled = false;
    bool lmJob = false;
    bool blink = false;
    StatusBlock main{}, guide{};
    int guidePage = 0;
    MonitorRequest request;
    bool active = false, attached = false, attachSent = false, nameChanged = false, receiving = false;
    bool note1059 = false, note1061 = false;
    bool versionMismatch = false;      // its language monitor carries another version than this program
    std::vector<InkEntry> inkPictures; // at most kMaxInkEntries
};

// Where the monitor finds itself and its peers. The program takes its own module name; a test
// names the program it stands for.
struct MonitorOptions {
    std::string ownFile; // the monitor program's file name, as the model table lists it
};

class Monitor {
public:
    explicit Monitor(MonitorOptions options);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Start-up up to the message loop; false means the process ends now (exit code 0).
    bool Start(std::string_view commandLine);
    // The message loop until the display window ends; the quit code.
    int RunLoop();
    // Dispatches what waits for up to `ms`, for a caller that runs the loop itself.
    void Pump(unsigned ms);
    bool Ended() const { return m_Ended; }

    // The display window, its current page and the model behind them.
    qp::HWND DisplayWindow() const { return m_Display; }
    qp::HWND MainWindow() const { return m_Main; }
    qp::HWND Page() const { return m_Page; }
    qp::HWND Gauge() const { return m_Gauge; }
    qp::HWND ConfirmDialog() const { return m_Confirm; }
    const MonitoredPrinter* Current() const { return m_Current; }
    const MonitoredPrinter* Find(std::string_view port) const;
    std::size_t PrinterCount() const { return m_Printers.size(); }
    const MonitorSettingsRecord& Settings() const { return m_Settings; }
    int ShownTab() const { return m_Tab; }

    qp::LRESULT MainProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l);
    qp::LRESULT DisplayProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l);
    qp::INT_PTR PageProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l);
    qp::INT_PTR ConfirmProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l);
    qp::INT_PTR AboutProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l);

private:
    class Watcher;

    // start-up
    std::string SystemFile(std::string_view file) const;
    bool SystemFilePresent(std::string_view file) const;
    void MissingFileBox(int textId, bool foreground);
    bool PicturesPresent(const ParsedLine& line) const;
    bool ClaimInstance(std::string_view commandLine);
    bool HandOver(std::string_view commandLine) const;
    bool CreateWindows();
    void HandleHandOverMessage(qp::ATOM atom);

    // exchange with the communication process
    int StartComProcess();
    bool WaitComReady();
    void SendToComProcess(int16_t command, const MonitorRequest& request, bool withModel);
    void SendAttach(MonitoredPrinter& p, int16_t command);
    void HandleComReply();
    void HandleLmMessage();
    void RegisterMonitoredPrinter(const MonitorRequest& request);
    void HandleHandOver(MonitorRequest request);
    void Analyse(std::span<const uint8_t> record, const std::string& port, const std::string& model);
    void Synthesise(int16_t command, const std::string& port, const std::string& model);
    void Watchdog();
    // timer 5: the shown printer's name as the Printers key has it now
    void FollowPrinterRename();

    // language monitor and driver
    std::string LmPortPart(std::string_view port) const;
    void SendSmToLm(int16_t command, std::string_view port, bool own = false);
    void SendSmToLmData(int16_t command, std::span<const uint8_t> data, std::string_view port);

    // the display
    MonitoredPrinter* FindMutable(std::string_view port);
    const MonitorModelRow* CurrentRow() const;
    void Announce(const std::string& port, const std::string& model);
    void Select(MonitoredPrinter& p, const std::string& model);
    void SelectPrinter(MonitoredPrinter& p);
    void UpdateMenuStates();
    void RemovePrinter(MonitoredPrinter& p);
    void Unlink(MonitoredPrinter& p);
    void SetMenuEntry(MonitoredPrinter& p, bool on);
    void OnMainBlock(MonitoredPrinter& p, const StatusBlock& block);
    void OnGuideBlock(MonitoredPrinter& p, const StatusBlock& block);
    void OnWarnings(MonitoredPrinter& p, int32_t flags);
    void OnCommand(unsigned id);
    void Retitle();
    bool PopupAllowed(int32_t code) const;
    void ShowDisplay(int reason);
    void HideDisplay();
    void CallSetMenuItem();
    void RebuildResumeList();

    // job flow and closing
    void JobStart(MonitoredPrinter& p);
    void EndNotice1059(MonitoredPrinter& p);
    void EndNotice1061(MonitoredPrinter& p);
    void MonitoringEnd(MonitoredPrinter& p);
    void OnClose();
    bool DetachAll();
    void EndDisplay();

    // pages
    void CreateTabs();
    void BuildPage();
    void RefreshPage();
    void RefreshStatusText();
    void ComposeStatusMessage();
    void SetStatusControls(bool disabled);
    void SetProgress(int32_t percent);
    void ShowGauge(bool on);
    void SetCancelButton(bool disabled);
    void UpdateWindowIcon();
    void CoverPicture(qp::HWND page, int control);
    void RepaintPicture(int control);
    void DrawInkPicture();
    void RepaintInkPictures();
    void SubclassPage(qp::HWND page, bool guide);
    void PaintPageLines(qp::HDC dc);
    void GuidePageStep(int step);
    void UpdateGuideButtons(int pages);

public:
    // Paints the status or guide picture into `r` of the control's cover window.
    void PaintPicture(int control, qp::HDC dc, const qp::RECT& r);
    // Draws the current printer's ink picture run of `control`; false when it has none.
    bool PaintInk(int control, qp::HDC dc);
    // The page's keyboard: the control that has the focus took it, Tab left it, a key was typed
    // on the tab control; a message box painted.
    void FocusTaken(qp::HWND control);
    void TabFrom(qp::HWND control, bool forward);
    void TabControlChar(char typed);
    qp::HWND FocusControl() const { return m_FocusControl; }
    void MessageBoxPainted(qp::HWND box);

private:
    std::string Res(unsigned id) const;

    // cancel, queue, about
    void CancelPressed();
    void CloseConfirm(bool sendCancelled);
    void ConfirmAnswered(bool ok);
    void CancelPrintJob(const std::string& port);
    void ForcedCancel(MonitoredPrinter& p);
    void QueuePressed();
    void OpenAbout();

    // the option plug-in
    bool LoadOptionPlugin(const std::string& model);
    void FreeOptionPlugin();
    void ExecuteOption(qp::HWND button);

    MonitorOptions m_Options;
    const ModelFileRow* m_Row = nullptr;
    qp::HMODULE m_Resources = nullptr;
    AnalysisLibrary m_Analysis;
    MonitorSettingsRecord m_Settings{};
    ResumeList m_Resume;
    ParsedLine m_Line;
    bool m_LastBarePort = false;
    bool m_Logon = false;
    bool m_Windows98 = true;
    int m_WindowsClass = 1; // 0 Windows 95, 1 Windows 98, 2 Windows Me

    qp::HANDLE m_ComToSm = qp::INVALID_HANDLE_VALUE;
    qp::HANDLE m_LmToSm = qp::INVALID_HANDLE_VALUE;
    std::unique_ptr<Watcher> m_ComWatcher, m_LmWatcher;

    qp::HWND m_Main = 0, m_Display = 0, m_Tabs = 0, m_Page = 0, m_Gauge = 0;
    qp::HWND m_Confirm = 0, m_About = 0, m_LibraryWindow = 0;
    qp::HMENU m_Menu = nullptr, m_PrintersMenu = nullptr;
    int m_Tab = 0;
    qp::HWND m_FocusControl = 0;
    bool m_WrapPending = false;

    std::vector<std::unique_ptr<MonitoredPrinter>> m_Printers;
    MonitoredPrinter* m_Current = nullptr;
    unsigned m_NextMenu = 0;
    bool m_ReadyFailed = false;
    bool m_Background = false;
    bool m_AutoClose = false;
    bool m_ClosedByUser = false;
    bool m_ClosePending = false;
    std::string m_WaitingRemoval;
    bool m_QueueOpening = false;
    MonitoredPrinter* m_JobEndClose = nullptr;
    qp::HMODULE m_Option = nullptr;
    std::string m_OptionText;
    bool m_Ended = false;
};

// The request as the status-analysis library receives it.
MonitorRequestFields RequestFields(const MonitorRequest& request);

// The monitor of this process, for the window procedures.
Monitor* RunningMonitor();

} // namespace statora
