// The per-model tables of the monitor: which files belong to a model (the program finds its own
// row by its own file name) and what the display does for it. The rows are this family's
// models; both tables end at their last row, so no lookup runs past them.
#pragma once

#include "inkpictures.h"
#include "statusmon/printerreg.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace statora {

// The family's file table and the own-row rule are shared with the list monitor.
using statusmon::FindFileRowOfModel;
using statusmon::FindOwnModelRow;
using statusmon::ModelFileRow;
using statusmon::ModelFileTable;

struct MonitorModelRow {
    std::string_view model;       // the driver model name of a request
    std::string_view shortName;   // the MDL the printer reports, sent in the model record
    std::string_view pictures;    // its picture library
    std::string_view requestKeys; // the status request frame's key list
    uint32_t modelFlags;
    uint32_t defaultPicture; // the status picture while blinking
    uint16_t singleInk;      // 1: one ink-type text
    uint16_t warningScheme;  // 3 to 7: ordered low-ink list
    uint16_t banner;         // 1: menu command 1219 enabled
    uint16_t menu1220Mode;
    uint16_t busyCode; // 1: replies 257 and 258 become 268
    uint16_t noteScheme;
    uint16_t pageLayout; // 2: status page template 1034
    uint16_t cartridgeText;
    uint16_t inkState;
    uint16_t detail;
    uint16_t variant;
    uint16_t cartridgeWord;
    InkBuilder inkBuilder; // the ink pictures of the model
};

std::span<const MonitorModelRow> MonitorModelTable();

const MonitorModelRow* FindMonitorModel(std::string_view model);

} // namespace statora
