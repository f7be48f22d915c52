// The tools' About entry (see toolabout.h).
#include "toolabout.h"

#include "qp/resource.h"
#include "qp/ui.h"

namespace tools {

namespace {
// The low four bits of a system command are the system's own.
constexpr qp::WPARAM kSystemBits = 0xFFF0;
} // namespace

void AddAboutEntry(qp::mfc::CDialog& dialog) {
    char text[256] = {};
    qp::LoadStringA(qp::AfxGetResourceHandle(), kAboutText, text, sizeof text);
    const qp::HMENU menu = qp::GetSystemMenu(dialog.m_hWnd, qp::FALSE);
    if (!menu || !*text)
        return;
    qp::AppendMenuA(menu, qp::MF_SEPARATOR, 0, nullptr);
    qp::AppendMenuA(menu, qp::MF_STRING, kAboutCommand, text);
}

bool ShowAboutFor(qp::mfc::CDialog& dialog, qp::WPARAM command) {
    if ((command & kSystemBits) != kAboutCommand)
        return false;
    qp::mfc::CDialog about(kAboutTemplate, &dialog);
    about.DoModal();
    return true;
}

} // namespace tools
