/*
 * Holds one constant row per model and finds a row by exact, case-sensitive name. The rows have
 * static lifetime, so spans and pointers handed out stay valid for the whole run; an unknown model
 * gives null, which callers must test.
 */
#include "models.h"

#include "statusmon/codes.h"

#include <algorithm>

namespace statora {

namespace {

using namespace statusmon::modelflag;

constexpr MonitorModelRow kModelRows[] = {
    {"HX K1 Series", "K1", "PICTURA.DLL", "SSR=PID,CHD,DWS,LVR;", kUsbAllowed | kLptUsbKnown, 2006, 1, 3, 1,
     2, 0, 1, 1, 0, 0, 0, 0, 0, InkBuilder::SixInkFirstOrder},
    {"HX K2 Photo", "K2", "PICTURA.DLL", "SSR=PID,CHD,DWS,LVR,TNK;", kUsbAllowed | kDeviceIdGrace, 2006, 0, 5,
     0, 1, 1, 0, 2, 1, 1, 1, 0, 1, InkBuilder::TwoCartridgePresence},
};

} // namespace

std::span<const MonitorModelRow> MonitorModelTable() {
    return kModelRows;
}

const MonitorModelRow* FindMonitorModel(std::string_view model) {
    const auto it = std::ranges::find(kModelRows, model, &MonitorModelRow::model);
    return it == std::end(kModelRows) ? nullptr : &*it;
}

} // namespace statora
