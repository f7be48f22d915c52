#include "models.h"

#include "statusmon/codes.h"

#include <algorithm>

namespace statora {

namespace {

using namespace statusmon::modelflag;

constexpr ModelFileRow kFileRows[] = {
    {"HX K1 Series", "STATORA.EXE", "STATLYZE.DLL", "PICTURA.DLL", "RESMINTJ.DLL", "RESMINT.DLL",
     "LISTORA.EXE", "LINGMON.DLL", "LINKORA.EXE", "WAKORA.EXE", "HXSTAT.HLP"},
    {"HX K2 Photo", "STATORA.EXE", "STATLYZE.DLL", "PICTURA.DLL", "RESMINTJ.DLL", "RESMINT.DLL",
     "LISTORA.EXE", "LINGMON.DLL", "LINKORA.EXE", "WAKORA.EXE", "HXSTAT.HLP"},
};

constexpr MonitorModelRow kModelRows[] = {
    {"HX K1 Series", "K1", "PICTURA.DLL", "SSR=PID,CHD,DWS,LVR;", kUsbAllowed | kLptUsbKnown, 2006, 1, 3, 1,
     2, 0, 1, 1, 0, 0, 0, 0, 0, InkBuilder::SixInkFirstOrder},
    {"HX K2 Photo", "K2", "PICTURA.DLL", "SSR=PID,CHD,DWS,LVR,TNK;", kUsbAllowed | kDeviceIdGrace, 2006, 0, 5,
     0, 1, 1, 0, 2, 1, 1, 1, 0, 1, InkBuilder::TwoCartridgePresence},
};

} // namespace

std::span<const ModelFileRow> ModelFileTable() {
    return kFileRows;
}

std::span<const MonitorModelRow> MonitorModelTable() {
    return kModelRows;
}

const ModelFileRow* FindOwnModelRow(std::string_view ownFileName, int kind) {
    if (ownFileName.empty())
        return nullptr;
    auto byColumn = [ownFileName](std::string_view ModelFileRow::*column) -> const ModelFileRow* {
        const auto it = std::ranges::find(kFileRows, ownFileName, column);
        return it == std::end(kFileRows) ? nullptr : &*it;
    };
    switch (kind) {
    case 0:
        return byColumn(&ModelFileRow::monitor);
    case 1:
        for (auto column : {&ModelFileRow::analysis, &ModelFileRow::listMonitor, &ModelFileRow::monitor})
            if (const ModelFileRow* row = byColumn(column))
                return row;
        return nullptr;
    case 2:
        return byColumn(&ModelFileRow::listMonitor);
    default:
        return nullptr;
    }
}

const ModelFileRow* FindFileRowOfModel(std::string_view model) {
    const auto it = std::ranges::find(kFileRows, model, &ModelFileRow::model);
    return it == std::end(kFileRows) ? nullptr : &*it;
}

const MonitorModelRow* FindMonitorModel(std::string_view model) {
    const auto it = std::ranges::find(kModelRows, model, &MonitorModelRow::model);
    return it == std::end(kModelRows) ? nullptr : &*it;
}

} // namespace statora
