// The console's resources: every menu, dialog, string and icon of the console is loaded through
// the program's own module, which searches the program's resource handle first and the
// program's own table (res/RipDesk.qrc) after it. Start-up makes a language library's
// instance the resource handle, so that library's resources replace the console's own.
#pragma once

#include "qp/types.h"

#include <cstdint>
#include <string>

namespace ripdesk {

// The module through which the console loads its resources.
qp::HMODULE ConsoleResources();
// Makes instance (a language library's, from its GetLangInst) the resource handle; null puts
// the console's own resources back.
void UseLanguageResources(qp::HMODULE instance);
qp::HMODULE LanguageResources(); // the handle in use; null: the console's own

// The module that holds resource id of the given type: the language library when it has one,
// else the console's own module (a string needs none: its load searches both).
qp::HMODULE ResourceModuleFor(uint32_t id, uint32_t type);
qp::HMODULE DialogResources(uint32_t templateId); // the same for a dialog template

// Icon id, from the language library when it has one, else from the console's table.
qp::HICON LoadConsoleIcon(uint32_t id);

// The text of string id (ANSI), empty when no table holds it.
std::string ConsoleText(uint32_t id);

// String-table ids the console's modules load.
enum ConsoleStringId : uint32_t {
    kStrQueueColumnTitle = 61446, // 61446 to 61450: the queue list's five column titles
    kStrQueueColumnWidth = 61452, // 61452 to 61456: their default widths
    kStrPostScriptFilter = 61459,
    kStrWaiting = 61463,
    kStrDeleteSelected = 61464,
    kStrOutOfMemory = 61465,
    kStrPurgeQueue = 61466,
    kStrProcessing = 61514,
    kStrPrinted = 61518,
    kStrCantStoreDeviceSpecific = 61521,
    kStrLoggingOn = 61523,
    kStrLoggingOff = 61524,
    kStrPrintingCannotBeDeleted = 61527,
};

// Resource ids of the frame, the boxes and their icons.
enum ConsoleResourceId : uint32_t {
    kIdrMainFrame = 128, // menu, tool bar and its bitmap, document template string, icon
    kIconWorkingFirst = 131,
    kIconWorkingLast = 136,
    kIconDocument = 140,
};

} // namespace ripdesk
