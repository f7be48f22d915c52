// Cancelling the printer's job (with the confirmation and the language monitor's messages), the
// print-queue button, the About dialog and the dialog placement over the display window. A
// printer with direct printing hears the decision 2 seconds before the spooler cancels, since its
// data already goes straight to the port.
#include "ids.h"
#include "monitor.h"

#include "statusmon/printerreg.h"

#include "qp/error.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/resource.h"
#include "qp/shelllink.h"
#include "qp/spool.h"
#include "qp/sync.h"
#include "qp/ui.h"

namespace statora {

using namespace qp;

namespace {

constexpr DWORD kDirectPrinting = 0x2;
constexpr DWORD kDirectWaitMs = 2000;
constexpr const char* kPrintersKey = "System\\CurrentControlSet\\Control\\Print\\Printers";

// Windows calls a plain function, so the message is passed to the running monitor; FALSE leaves it
// to the default dialog handling when there is none.
INT_PTR ConfirmDialogProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Monitor* m = RunningMonitor();
    return m ? m->ConfirmProc(h, msg, w, l) : FALSE;
}

INT_PTR AboutDialogProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Monitor* m = RunningMonitor();
    return m ? m->AboutProc(h, msg, w, l) : FALSE;
}

// A missing Attributes value reads as 0, so such a printer is handled as a spooled one, without
// the wait.
DWORD PrinterAttributes(const std::string& printer) {
    return RegReadDword(HKEY_LOCAL_MACHINE, std::string(kPrintersKey) + "\\" + printer, "Attributes", 0);
}

} // namespace

void Monitor::CancelPressed() {
    if (!m_Current)
        return;
    // The language monitor hears of each press, even when the question is already open and no
    // second dialog is made.
    SendSmToLm(kLmCancelAsked, m_Current->port);
    if (m_Confirm)
        return;
    // The dialog is modeless: this call returns at once and the answer arrives later through
    // ConfirmProc.
    m_Confirm = CreateDialogParamA(m_Resources, MAKEINTRESOURCEA(kDlgConfirm), m_Page, ConfirmDialogProc, 0);
    if (m_Confirm)
        ShowWindow(m_Confirm, SW_SHOW);
}

// Undoes what WM_INITDIALOG did to the display window. The window has to be enabled before it gets
// the focus, since a disabled window cannot take it.
void Monitor::CloseConfirm(bool sendCancelled) {
    if (!m_Confirm)
        return;
    DestroyWindow(m_Confirm);
    m_Confirm = 0;
    EnableWindow(m_Display, TRUE);
    SetFocus(m_Display);
    if (sendCancelled && m_Current)
        SendSmToLm(kLmCancelDropped, m_Current->port);
}

INT_PTR Monitor::ConfirmProc(HWND h, UINT msg, WPARAM w, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        statusmon::PlaceDialog(m_Display, h);
        if (m_Current)
            SetWindowTextA(h, (m_Current->printer + " - " + m_Current->port).c_str());
        // Disabling the display makes the modeless question act as a modal one. The display code
        // also tests this state so as not to raise the window over an open dialog.
        EnableWindow(m_Display, FALSE);
        return TRUE;
    case WM_COMMAND:
        if (QP_LOWORD(w) == IDOK || QP_LOWORD(w) == IDCANCEL)
            ConfirmAnswered(QP_LOWORD(w) == IDOK);
        return TRUE;
    case WM_CLOSE:
        ConfirmAnswered(false);
        return TRUE;
    default:
        return FALSE;
    }
}

// Every way out of the dialog ends here. A refusal sends the dropped message through CloseConfirm;
// a confirmation closes without it and sends the confirmed message around the cancel.
void Monitor::ConfirmAnswered(bool ok) {
    if (!ok || !m_Current) {
        CloseConfirm(true);
        return;
    }
    CloseConfirm(false);
    const std::string port = m_Current->port;
    if (PrinterAttributes(m_Current->printer) & kDirectPrinting) {
        SendSmToLm(kLmCancelConfirmed, port);
        // This blocks the UI thread for the full 2 seconds, so no window message is handled in
        // between.
        Sleep(kDirectWaitMs);
        CancelPrintJob(port);
    } else {
        CancelPrintJob(port);
        SendSmToLm(kLmCancelConfirmed, port);
    }
}

// Cancels without asking the user. With a job open at the language monitor it sends the forced
// message alone; without one it sends "asked" and then "confirmed", the same pair a user's press
// and OK would give.
void Monitor::ForcedCancel(MonitoredPrinter& p) {
    if (!p.lmJob)
        SendSmToLm(kLmCancelAsked, p.port);
    const int16_t decision = p.lmJob ? kLmCancelForced : kLmCancelConfirmed;
    const std::string port = p.port;
    if (PrinterAttributes(p.printer) & kDirectPrinting) {
        SendSmToLm(decision, port);
        Sleep(kDirectWaitMs);
        CancelPrintJob(port);
    } else {
        CancelPrintJob(port);
        SendSmToLm(decision, port);
    }
}

// The printer is looked up by port again, and nothing happens if it is no longer in the list. The
// cancel button is switched off before the spooler is called, so the user cannot press it again.
void Monitor::CancelPrintJob(const std::string& port) {
    MonitoredPrinter* p = FindMutable(port);
    if (!p)
        return;
    if (p == m_Current) {
        p->cancelDisabled = true;
        SetCancelButton(true);
    }
    HANDLE printer = nullptr;
    if (!OpenPrinterA(p->printer.c_str(), &printer, nullptr))
        return;
    // A job number of 0 means that the library knows of no job, and the spooler is then left
    // alone.
    if (const std::uint32_t job = m_Analysis.GetJobID(port))
        SetJobA(printer, job, 0, nullptr, JOB_CONTROL_CANCEL);
    ClosePrinter(printer);
}

// m_QueueOpening drops further presses until kTimerQueue clears it and enables the button again.
void Monitor::QueuePressed() {
    if (m_QueueOpening || !m_Current)
        return;
    m_QueueOpening = true;
    if (m_Page) {
        HWND button = GetDlgItem(m_Page, kCtlQueue);
        EnableWindow(button, FALSE);
        SendMessageA(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    }
    // The focus moves to the tabs because the button that had it has just been disabled.
    SetFocus(m_Tabs);
    SetTimer(m_Display, kTimerQueue, kQueueMs, nullptr);
    statusmon::OpenPrinterQueue(m_Display, m_Current->printer, m_Current->port);
}

void Monitor::OpenAbout() {
    m_About = CreateDialogParamA(m_Resources, MAKEINTRESOURCEA(kDlgAbout), m_Display, AboutDialogProc, 0);
    if (m_About)
        ShowWindow(m_About, SW_SHOW);
}

INT_PTR Monitor::AboutProc(HWND h, UINT msg, WPARAM w, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        statusmon::PlaceDialog(m_Display, h);
        // Class 0 and class 1 have a system text each; every other class shares the third.
        SetDlgItemTextA(h, kCtlAboutSystem,
                        Res(m_WindowsClass == 0   ? 8372
                            : m_WindowsClass == 1 ? 8373
                                                  : 8374)
                            .c_str());
        EnableWindow(m_Display, FALSE);
        return TRUE;
    case WM_COMMAND:
        if (QP_LOWORD(w) == IDOK || QP_LOWORD(w) == IDCANCEL) {
            // The display is enabled before the dialog goes, so that it can take the focus back.
            // Clearing m_About lets OnCommand open the dialog again.
            EnableWindow(m_Display, TRUE);
            SetFocus(m_Display);
            DestroyWindow(h);
            m_About = 0;
        }
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace statora
