// The console's own windows, created together at the first show: the status box, the print
// dialog (the compact progress window) and the Messages box. Each shows a model kept by
// ripstatus and MessageDialog; workers change the model and the windows follow through
// control calls that never wait for the UI thread.
#pragma once

#include "messagesbox.h"
#include "printdlg.h"
#include "statusbox.h"

#include "qp/ui_mfc.h"

namespace ripdesk {

// The windows of a running console, created at the first show: the status and Messages boxes
// as children of parent (the view), the compact window owned by mainWindow.
bool CreateConsoleBoxes(qp::mfc::CWnd* parent, qp::HWND mainWindow);
void DestroyConsoleBoxes();
CStatusBox* StatusBox();
CPrintDialog* PrintDialog();
CMessagesBox* MessagesBox();

} // namespace ripdesk
