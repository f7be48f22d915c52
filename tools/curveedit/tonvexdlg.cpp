/*
 * Runs a dialog whose curves live in the hosted control; the fields only mirror them. Queries and
 * commands alike go through GetArray, a property read whose row picks the operation, so a call
 * with its result dropped is a command. OnInitDialog fetches the control and starts the timer, the
 * first tick loads the current file, and later ticks poll for mouse edits. Typed percents travel
 * the other way, from m_Values into the control. Saving reads knots and samples back from the
 * control and writes them to m_CurrentFile.
 */
#include "tonvexdlg.h"

#include "kurvatel_api.h"

#include "qp/files.h"
#include "qp/resource.h"
#include "qp/runtime.h"

namespace tonvex {
namespace {

using namespace qp::mfc;

constexpr qp::UINT kTickMs = 250;
constexpr int kRefreshTicks = 8; // two seconds of ticks after a field edit
constexpr qp::UINT kIdsAbout = 101;
constexpr qp::UINT kIdsFilter = 102;
constexpr qp::UINT kIdsRange = 103;
constexpr qp::UINT kIdsRangeCaption = 104;
constexpr qp::UINT kIdsLoadTitle = 105;
constexpr qp::UINT kIdsSaveTitle = 106;
constexpr qp::UINT kIdsOverwriteUnread = 107;
constexpr qp::UINT kIdsCantWrite = 108;
constexpr qp::UINT kPostScriptTail = 131;
constexpr qp::WPARAM kSysCommandMask = 0xFFF0; // the low four bits are the system's own

constexpr qp::WPARAM kIconSmall = 0, kIconBig = 1;

// The fixed tail of every curve file, from the editor's resources (a language library that
// does not carry it leaves the program's own).
std::string_view PostScriptTail() {
    // The resource handle is tried before the program's own module. The view points into the
    // loaded resource and copies nothing, so it holds only while that module stays loaded.
    for (const qp::HMODULE module : {qp::AfxGetResourceHandle(), qp::ThisModule()})
        if (const qp::HRSRC found =
                qp::FindResourceA(module, qp::MAKEINTRESOURCEA(kPostScriptTail), "POSTSCRIPT"))
            return {static_cast<const char*>(qp::LockResource(qp::LoadResource(module, found))),
                    qp::SizeofResource(module, found)};
    return {};
}

// A message of the string table with the file's name in place of its "%s".
std::string WithName(std::string text, const std::string& name) {
    // Only the first "%s" is replaced, and a text without one comes back unchanged. Nothing is
    // parsed as a format, so a percent sign in the file name stays literal.
    if (const std::size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

class CAboutDlg : public CDialog {
public:
    CAboutDlg() : CDialog(kIddAbout) {}
};

} // namespace

// The name is copied first and moved second. Members initialise in declaration order, so
// m_CommandLineFile must stay declared ahead of m_CurrentFile, or it would copy a moved-from
// string.
CTonvexDlg::CTonvexDlg(std::string fileName)
    : CDialog(kIdd), m_CommandLineFile(fileName), m_CurrentFile(std::move(fileName)) {}

const MessageMap& CTonvexDlg::GetMessageMap() const {
    // Built once and shared by all instances. The range entry covers ids 1001 to 1013 (1001 + 13 -
    // 1), so one handler serves every percent field.
    static const MessageMap map = MessageMap::Of<CTonvexDlg, CDialog>({
        OnTimer(&CTonvexDlg::OnCurveTimer),
        OnMessage(qp::WM_SYSCOMMAND, &CTonvexDlg::OnSysCommand),
        {qp::WM_COMMAND, qp::EN_CHANGE, kIdFirstField, kIdFirstField + kPercentFields - 1, false, false,
         [](CWnd* w, qp::WPARAM wp, qp::LPARAM, qp::LRESULT*) {
             static_cast<CTonvexDlg*>(w)->OnPercentFieldChanged(QP_LOWORD(wp));
             return true;
         }},
        OnClicked(kIdAllSame, &CTonvexDlg::OnAllSame),
        OnSelChange(kIdChannel, &CTonvexDlg::OnChannel),
        OnClicked(kIdReset, &CTonvexDlg::OnReset),
        OnClicked(kIdLoad, &CTonvexDlg::OnLoad),
        OnClicked(kIdSaveAs, &CTonvexDlg::OnSaveAs),
    });
    return map;
}

std::string CTonvexDlg::Text(qp::UINT id) const {
    return qp::LoadStringUtf8(qp::AfxGetResourceHandle(), id);
}

// A missing control and a failed call both give 0, which callers can't tell from a real 0.
std::int16_t CTonvexDlg::GetArray(int row, int col) const {
    if (!m_Control)
        return 0;
    const qp::VARIANT args[] = {qp::VARIANT::I2(static_cast<qp::SHORT>(row)),
                                qp::VARIANT::I2(static_cast<qp::SHORT>(col))};
    qp::VARIANT out;
    if (qp::FAILED(m_Control->Invoke(kKurvatelDispArray, qp::DispKind::Get, args, &out)))
        return 0;
    return out.iVal;
}

// The returned function holds a bare pointer to this dialog and must not outlive it.
CurveChannel CTonvexDlg::Channel() const {
    return [this](int row, int col) { return GetArray(row, col); };
}

void CTonvexDlg::DoDataExchange(CDataExchange* dx) {
    for (int i = 0; i < kPercentFields; ++i)
        DDX_Text(dx, kIdFirstField + i, m_Values[static_cast<std::size_t>(i)]);
}

qp::BOOL CTonvexDlg::OnInitDialog() {
    {
        qp::ui::SuppressNotifications quiet(m_hWnd); // the first exchange writes every field
        CDialog::OnInitDialog();
    }
    qp::HWND curve = GetDlgItem(kIdCurve);
    qp::ui::HostedControlInterface(curve, qp::IID_IDispatch, m_Control.Out());
    // The control draws at its own fixed pixel size, whatever the dialog units come to.
    qp::SetWindowPos(curve, 0, 0, 0, kKurvatelWidth, kKurvatelHeight, qp::SWP_NOMOVE | qp::SWP_NOZORDER);
    if (qp::HMENU menu = qp::GetSystemMenu(m_hWnd, qp::FALSE)) {
        qp::AppendMenuA(menu, qp::MF_SEPARATOR, 0, nullptr);
        qp::AppendMenuA(menu, qp::MF_STRING, kIdmAbout, qp::Utf8ToAnsi(Text(kIdsAbout)).c_str());
    }
    const qp::HICON icon = qp::LoadIconA(qp::AfxGetResourceHandle(), qp::MAKEINTRESOURCEA(128));
    SendMessage(qp::WM_SETICON, kIconBig, reinterpret_cast<qp::LPARAM>(icon));
    SendMessage(qp::WM_SETICON, kIconSmall, reinterpret_cast<qp::LPARAM>(icon));
    select(kIdChannel, 0);
    // Nothing is loaded here: the zero leaves that to the first tick.
    m_Loaded = 0;
    m_RefreshCountdown = 0;
    CWnd::SetTimer(kCurveTimer, kTickMs);
    return qp::TRUE;
}

qp::LRESULT CTonvexDlg::OnSysCommand(qp::WPARAM w, qp::LPARAM l) {
    // The mask clears the low four bits before the comparison: 0x13 becomes 0x10, which is
    // kIdmAbout. An id added to this menu must therefore have those bits clear.
    if ((w & kSysCommandMask) == kIdmAbout) {
        CAboutDlg about;
        about.DoModal();
        return 0;
    }
    return CDialog::DefWindowProc(qp::WM_SYSCOMMAND, w, l);
}

void CTonvexDlg::OnCurveTimer(qp::UINT_PTR id) {
    if (id != kCurveTimer)
        return;
    // Fires once, on the eighth tick after the last field edit; at 0 the first test keeps it idle.
    if (m_RefreshCountdown > 0 && --m_RefreshCountdown == 0)
        RefreshPercentFields();
    std::lock_guard lock(m_TickLock);
    if (m_Loaded == 0)
        LoadCurrent(true);
    else if (GetArray(kPollMouseEdit, 0) != 0)
        RefreshPercentFields();
}

void CTonvexDlg::LoadCurrent(bool backup) {
    // Set before the load, so a file that fails isn't tried again on every tick.
    m_Loaded = 1;
    switch (LoadCurveFile(m_CurrentFile, Channel(), backup)) {
    case LoadResult::Loaded:
        m_FailedLoads.erase(m_CurrentFile);
        RefreshPercentFields();
        break;
    case LoadResult::Malformed:
        // The mark makes WriteCurrent ask before it overwrites this file. The fields are left as
        // they were.
        m_FailedLoads.insert(m_CurrentFile);
        break;
    case LoadResult::Nothing: // the fields show the control's curves as they are
        RefreshPercentFields();
        break;
    }
}

void CTonvexDlg::RefreshPercentFields() {
    std::array<qp::DWORD, kPercentFields> selections{};
    // Rewriting a field's text loses its caret and selection, so they are saved first and put back
    // at the end.
    for (int i = 0; i < kPercentFields; ++i)
        selections[static_cast<std::size_t>(i)] =
            static_cast<qp::DWORD>(send(kIdFirstField + i, qp::EM_GETSEL));
    GetArray(kNoOperation, 0);
    for (int i = 0; i < kPercentFields; ++i)
        m_Values[static_cast<std::size_t>(i)] =
            GetArray(kGetOutputAtPercent, kFieldPercents[static_cast<std::size_t>(i)]);
    {
        // Without this, the rewritten fields would report changes and OnPercentFieldChanged would
        // send them back as user edits.
        qp::ui::SuppressNotifications quiet(m_hWnd);
        UpdateData(qp::FALSE);
    }
    // The low word is the start and the high word the end: 0x00030001 restores characters 1 to 3.
    // Zero is a caret at the start and needs no restoring.
    for (int i = 0; i < kPercentFields; ++i)
        if (const qp::DWORD sel = selections[static_cast<std::size_t>(i)])
            send(kIdFirstField + i, qp::EM_SETSEL, sel & 0xFFFF, sel >> 16);
}

// The id gives the field and the field its input level: 1004 is field 3, at 20 percent.
void CTonvexDlg::OnPercentFieldChanged(int id) {
    const int field = id - kIdFirstField;
    const int percent = kFieldPercents[static_cast<std::size_t>(field)];
    // This reads all the fields, not just the changed one; if the exchange fails, the control is
    // not touched.
    if (!UpdateData(qp::TRUE))
        return;
    int& value = m_Values[static_cast<std::size_t>(field)];
    if (value < 0 || value > 100) {
        qp::MessageBoxA(m_hWnd, qp::Utf8ToAnsi(Text(kIdsRange)).c_str(),
                        qp::Utf8ToAnsi(Text(kIdsRangeCaption)).c_str(), qp::MB_ICONEXCLAMATION);
        // The fallback is the field's own input level, so 150 typed at 20 percent becomes 20. As
        // value refers into m_Values, the same number is shown and sent on.
        value = percent;
        qp::ui::SuppressNotifications quiet(m_hWnd);
        UpdateData(qp::FALSE);
    }
    GetArray(kSuppressChangeFlag, 0);
    // Typing 45 in the 20 percent field sends 20 as the input, then 45 as the output.
    GetArray(kSetInputPercent, percent);
    GetArray(kSetOutputPercent, value);
    GetArray(kSetAllSame, checked(kIdAllSame) ? 1 : 0);
    // Each edit restarts the countdown, so it can't run out while edits keep coming less than two
    // seconds apart.
    m_RefreshCountdown = kRefreshTicks;
}

void CTonvexDlg::OnAllSame() {
    GetArray(kSetAllSame, checked(kIdAllSame) ? 1 : 0);
}

void CTonvexDlg::OnChannel() {
    GetArray(kSelectCurve, selection(kIdChannel));
}

void CTonvexDlg::OnReset() {
    // The curves come from the control's backup; no file is read, and m_CurrentFile stays as it
    // is.
    GetArray(kRestoreBackup, 0);
    RefreshPercentFields();
    select(kIdChannel, 0);
}

std::string CTonvexDlg::ChooseFile(bool open) {
    char folder[qp::MAX_PATH] = {};
    qp::GetCurrentDirectoryA(sizeof folder, folder);
    const std::string filter = qp::Utf8ToAnsi(Text(kIdsFilter));
    const qp::DWORD flags = open ? qp::OFN_FILEMUSTEXIST : qp::OFN_HIDEREADONLY | qp::OFN_OVERWRITEPROMPT;
    CFileDialog dialog(open ? qp::TRUE : qp::FALSE, open ? "PS" : "TVX", nullptr, flags, filter.c_str(),
                       this);
    const std::string title = qp::Utf8ToAnsi(Text(open ? kIdsLoadTitle : kIdsSaveTitle));
    // Only the pointer is stored, so title must live until DoModal returns.
    dialog.m_ofn.lpstrTitle = title.c_str();
    const bool chosen = dialog.DoModal() == qp::IDOK;
    // The file dialog can change the current folder. Restoring it, also after a cancel, keeps a
    // relative command-line name pointing at the same file when OnOK writes it.
    qp::SetCurrentDirectoryA(folder);
    return chosen ? dialog.GetPathName() : std::string();
}

void CTonvexDlg::OnLoad() {
    const std::string path = ChooseFile(true);
    if (path.empty())
        return;
    // Set before LoadCurrent, which reads it. It stays set if the load fails, so a later OK asks
    // about this file.
    m_CurrentFile = path;
    GetArray(kResetCurves, 0);
    ResetEndKnots(Channel());
    LoadCurrent(false); // Reset still returns to the curves of the first load
    select(kIdChannel, 0);
}

// A cancelled Save As writes nothing: the file on disk stays as the user left it.
void CTonvexDlg::OnSaveAs() {
    const std::string path = ChooseFile(false);
    if (path.empty())
        return;
    m_CurrentFile = path;
    m_FailedLoads.erase(path); // the user chose to put the curves there
    WriteCurrent();
}

void CTonvexDlg::WriteCurrent() {
    if (m_FailedLoads.count(m_CurrentFile)) {
        const std::string ask = WithName(qp::Utf8ToAnsi(Text(kIdsOverwriteUnread)), m_CurrentFile);
        // Any answer but Yes leaves the mark in place, and the next attempt asks again.
        if (qp::MessageBoxA(m_hWnd, ask.c_str(), "Tonvex", qp::MB_YESNO | qp::MB_ICONQUESTION) != qp::IDYES)
            return;
        m_FailedLoads.erase(m_CurrentFile);
    }
    m_Handles = CollectHandles(Channel());
    const std::string text = FormatCurveFile(m_Handles, ReadSamples(Channel()), PostScriptTail());
    if (!SaveCurveFile(m_CurrentFile, text)) {
        const std::string said = WithName(qp::Utf8ToAnsi(Text(kIdsCantWrite)), m_CurrentFile);
        qp::MessageBoxA(m_hWnd, said.c_str(), "Tonvex", qp::MB_ICONEXCLAMATION);
    }
}

// Writes up to two files, switching m_CurrentFile because WriteCurrent saves there. Started with A
// and then saved as B, OK writes A and then B; started without a file, it writes only B.
void CTonvexDlg::OnOK() {
    const std::string remembered = m_CurrentFile;
    m_Result = 1;
    m_CurrentFile = m_CommandLineFile;
    if (!m_CurrentFile.empty())
        WriteCurrent();
    if (remembered != m_CommandLineFile) {
        m_CurrentFile = remembered;
        if (!m_CurrentFile.empty())
            WriteCurrent();
    }
    KillTimer(kCurveTimer);
    EndDialog(qp::IDOK);
}

// Writes nothing, but a file already written by Save As stays on disk.
void CTonvexDlg::OnCancel() {
    m_Result = 0;
    KillTimer(kCurveTimer);
    EndDialog(qp::IDCANCEL);
}

} // namespace tonvex
