// Message boxes: one answer policy for every thread of the process, applied on the UI thread when
// the process has one (a box raised on a worker becomes a request to it and the worker waits,
// still serving what is sent to it and its thread timers), else where the box is asked. A
// presenter installed by the UI back end shows the box; without one, boxes are answered
// headlessly: from the test script, else the default button. Every box is recorded in memory and
// in <root>/log/msgbox.log.
#pragma once

#include "qp/types.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

// Button sets.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
// Icons.
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONSTOP = 0x10;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_ICONMASK = 0xF0;
// Default button.
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFMASK = 0xF00;
// Modality and placement.
inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;

// Results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

QP_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
QP_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
QP_API BOOL MessageBeep(UINT type); // does nothing

// The buttons of a type, in display order, and its default answer (the default button).
QP_API std::vector<int> MessageBoxButtons(UINT type);
QP_API int MessageBoxDefaultAnswer(UINT type);

// One box as it was asked for and answered.
struct MessageBoxRecord {
    DWORD pid = 0;
    DWORD thread = 0;     // the asking thread
    DWORD answeredOn = 0; // where the answer policy ran: the UI thread, when there is one
    HWND owner = 0;
    std::string caption; // as given, code-page bytes
    std::string text;
    UINT type = 0;
    int answer = 0;
};

// The UI back end's presenter: called on the UI thread with the box to show; returns the
// answer. A box asked for on a thread that the platform does not know as its UI thread, yet the
// presenter does not count as its own, goes through `post` (which must run the given job on the
// presenter's UI thread soon); the asking thread waits for the answer.
struct MessageBoxPresenter {
    std::function<int(const MessageBoxRecord&)> show;
    std::function<void(std::function<void()>)> post; // null: call `show` on the asking thread
    std::function<bool()> onUiThread;                // null: every thread counts as the UI thread
};
QP_API void SetMessageBoxPresenter(MessageBoxPresenter presenter);
QP_API void ClearMessageBoxPresenter();

// The in-process log of boxes shown since the last reset (machine switch or test::ClearMessageBoxes).
QP_API std::vector<MessageBoxRecord> MessageBoxLog();

namespace test {

// Scripted answers: the first unused entry whose patterns match the box answers it. A pattern is
// a substring ("" matches everything); a pattern that starts with '^' must match at the start.
// answer 0 means "the default button". Unmatched boxes get the presenter's answer, else the
// default button; in strict mode (without a presenter) they are answered 0, as a failed
// MessageBox is, and recorded as unexpected.
struct MessageBoxAnswer {
    std::string textPattern;
    std::string captionPattern;
    int answer = 0;
    bool repeat = false; // stays in the script after answering
};
QP_API void ScriptMessageBox(MessageBoxAnswer answer);
QP_API void ScriptMessageBox(std::string textPattern, int answer);
QP_API void ClearMessageBoxes(); // script, log and unexpected list
// Strict: a box that no script entry matches is recorded as unexpected and answered 0.
QP_API void SetMessageBoxStrict(bool strict);
QP_API std::vector<MessageBoxRecord> UnexpectedMessageBoxes();
// Remaining script entries that were never used.
QP_API size_t PendingMessageBoxAnswers();

} // namespace test

} // namespace qp
