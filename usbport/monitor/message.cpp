// The monitor's message boxes: its own string table's texts for ConfigurePort, literal texts for
// the two start failures. The platform shows every box in front (set-foreground style), which is
// what the original's foreground timer on the box window achieved.
#include "vornmon.h"

#include "qp/msgbox.h"
#include "qp/resource.h"
#include "qp/runtime.h"

#include <string>

using namespace qp;

namespace vornmon {

namespace {

constexpr UINT kNothingToConfigure = 503;
constexpr UINT kPrintManager = 700;
constexpr int kTextMost = 120;
constexpr int kCaptionMost = 20;
constexpr const char* kInternalErrorCaption = "USB PRINTER INTERNAL ERROR";

} // namespace

void ShowMonitorMessage(HWND parent, UINT style, UINT captionId, UINT textId) {
    char text[kTextMost + 1] = {};
    char caption[kCaptionMost + 1] = {};
    LoadStringA(ThisModule(), textId, text, sizeof text);
    LoadStringA(ThisModule(), captionId, caption, sizeof caption);
    MessageBoxA(parent, (std::string(text) + "\n").c_str(), caption, style | MB_SETFOREGROUND);
}

void ShowInternalError(const char* text) {
    MessageBoxA(0, text, kInternalErrorCaption, MB_OK);
}

BOOL ConfigurePort(LPSTR, HWND hwnd, LPSTR) {
    ShowMonitorMessage(hwnd, MB_ICONINFORMATION | MB_SETFOREGROUND, kPrintManager, kNothingToConfigure);
    return TRUE;
}

} // namespace vornmon
