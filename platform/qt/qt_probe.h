// The UI probe: a test aid that lets a test outside the process see the real widgets.
#pragma once

#include "qp/types.h"

class QWidget;

namespace qp::ui::qt {

// When QP_UI_PROBE names a host file, a timer of the UI thread writes a dump of every top-level
// widget tree into it (atomically, only when the dump changed); without it nothing happens.
void StartUiProbe();
// Marks a peer with the model window it shows, so the dump names the window and its control id.
void TagProbePeer(QWidget& peer, HWND hwnd, int controlId);

} // namespace qp::ui::qt
