// Test driver of the UI model: finds windows, performs gestures along the path of real input
// (focus, the gesture, then the notifications in Windows order), reads back what a person
// would see, and answers modal UI from scripts.
#pragma once

#include "qp/ui.h"

#include <functional>
#include <string>
#include <vector>

namespace qp::ui::test {

class Dialog;
using DialogScript = std::function<void(Dialog&)>;

// Reading and gestures on one window (a dialog, a frame or a page).
class QP_API Dialog {
public:
    explicit Dialog(HWND h) : m_Hwnd(h) {}
    HWND Hwnd() const { return m_Hwnd; }
    HWND Ctl(int id) const; // fails the test when missing

    // Gestures: each fails the test on a disabled or hidden control.
    void Click(int id);
    void DblClk(int id);
    void Type(int id, const std::string& s);    // one EN_CHANGE (CBN_EDITCHANGE) per character
    void SetText(int id, const std::string& s); // one user edit
    void Select(int id, int index);
    void Select(int id, const std::string& text);
    void Toggle(int id, int index); // multiple-selection list: toggles one item
    void Key(int id, int vk);
    void ChooseTab(int id, int index);
    void Slide(int id, int pos, bool release = true);
    void Mouse(int id, UINT msg, POINT pt); // id 0: the window itself
    void Ok() { Click(IDOK); }
    void Cancel() { Click(IDCANCEL); }
    void Close();
    // The refusal a gesture on a disabled or hidden control meets: false when refused.
    bool TryClick(int id);

    // Reading.
    std::string Text(int id) const;
    bool Checked(int id) const;
    bool Enabled(int id) const;
    bool Visible(int id) const;
    std::vector<std::string> Items(int id) const;
    int Selection(int id) const;
    std::vector<int> Selections(int id) const;
    std::vector<std::vector<std::string>> Rows(int id) const; // list view: row x column texts
    RECT Rect(int id) const;                                  // client coordinates of the dialog
    int Focus() const;                                        // id of the focused control, 0 for none
    void RunUntilIdle();
    std::string Dump() const;

private:
    HWND m_Hwnd;
};

// Scripts for modal UI. Strict mode fails a test on unscripted UI and closes it with IDCANCEL.
QP_API void OnDialog(UINT templateId, DialogScript fn); // runs at the first idle of that dialog's next loop
QP_API void OnSheet(const std::string& caption, DialogScript fn);
struct BoxAnswer {
    std::string captionPattern; // '*' and '?' wildcards
    std::string textPattern;
    int answer;
};
QP_API void AnswerBoxes(std::vector<BoxAnswer> answers);
QP_API void OnFileDialog(std::function<std::optional<std::string>(const OPENFILENAMEA&)> fn);
QP_API void OnFolderDialog(std::function<std::optional<std::string>(const std::string& start)> fn);
QP_API void OnPopupMenu(std::function<UINT(HMENU)> fn);
QP_API void SetStrict(bool strict);
// Boxes shown so far (caption, text, type, answer), and what strict mode refused.
struct BoxRecord {
    std::string caption;
    std::string text;
    UINT type;
    int answer;
    DWORD threadId;   // the asking thread
    DWORD answeredOn; // the thread the answer policy ran on (the UI thread, when there is one)
};
QP_API std::vector<BoxRecord> Boxes();
QP_API std::vector<std::string> Failures();
// Forgets scripts, records and windows (between tests).
QP_API void Reset();

// Finding.
QP_API HWND Top(const std::string& titleOrClass);
QP_API HWND DialogOf(UINT templateId); // the newest dialog from that template
QP_API void RunUntilIdle();
QP_API void AdvanceAndRun(DWORD ms);

// The back end's peer rectangle of a window (false headless or without a peer).
QP_API bool PeerRect(HWND hwnd, RECT* out);
// Saves a window as PNG (Qt back end; false headless) or its surface as PPM.
QP_API bool Grab(HWND hwnd, const std::string& path);

} // namespace qp::ui::test
