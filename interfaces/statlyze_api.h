// The status monitor's boundary with the printer maker's per-model libraries: the status-analysis
// library's exports, which the monitor looks up by name at every call, the display messages the
// library sends back, the status blocks those messages carry, the settings record both sides
// read, and the option plug-in's two entries. Everything here lives only in one process's memory,
// so pointers keep their native width; the 32-bit words keep the order and count the library
// relies on.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Every status record that reaches StatusAnalysis is the mailslot record layout: a 12-byte head,
// the driver model and the port with their NULs, the extra data. The library reads its lengths
// from the head and must check them against recordSize.
struct StatusPortPair {
    const char* port;
    const char* model;
};

inline constexpr std::size_t STATUS_TEXT_FIELD = 256;

// One monitored printer's request: port, driver model, printer name and the logon mark.
struct MonitorRequestFields {
    char port[STATUS_TEXT_FIELD];
    char model[STATUS_TEXT_FIELD];
    char printer[STATUS_TEXT_FIELD];
    char logon[STATUS_TEXT_FIELD];
};
static_assert(sizeof(MonitorRequestFields) == 4 * STATUS_TEXT_FIELD);

// The main and the guide status block: 18 words, 72 bytes.
inline constexpr int STATUS_BLOCK_WORDS = 18;
struct StatusBlock {
    std::int32_t word[STATUS_BLOCK_WORDS];
};
static_assert(sizeof(StatusBlock) == 72);
// Words of the main block.
inline constexpr int MAIN_CODE = 0, MAIN_ICON = 1, MAIN_TEXT = 2, MAIN_PICTURE = 3, MAIN_BACKGROUND = 4,
                     MAIN_GUIDE_BACKGROUND = 14;
// Words of the guide block.
inline constexpr int GUIDE_CODE = 0, GUIDE_ICON = 1, GUIDE_PAGES = 5, GUIDE_TEXT = 6, GUIDE_PICTURE = 10;
inline constexpr int GUIDE_MAX_PAGES = 4;

// The settings record of 14 words that the library receives with SetMenuItem.
struct MonitorSettingsRecord {
    std::int32_t printing;         // 0
    std::int32_t alwaysTop;        // 1
    std::int32_t bannerGuide;      // 2
    std::int32_t library3;         // 3
    std::int32_t library4;         // 4
    std::int32_t lmWord;           // 5: its low 16 bits go to the language monitor (command 514)
    std::int32_t orgX;             // 6
    std::int32_t orgY;             // 7
    std::int32_t startUp;          // 8
    std::int32_t startUpList;      // 9
    std::int32_t library10;        // 10
    std::int32_t popupInkWarning;  // 11
    std::int32_t resourceOffset;   // 12: always 0
    std::int32_t windows98OrLater; // 13
};
static_assert(sizeof(MonitorSettingsRecord) == 56);
static_assert(offsetof(MonitorSettingsRecord, lmWord) == 20);
static_assert(offsetof(MonitorSettingsRecord, popupInkWarning) == 44);

// The pointer and length that messages 1039 and 1040 carry.
struct StatusDataBlock {
    const std::uint8_t* data;
    std::uint32_t length;
};
// What message 1036 carries.
struct InkTypeWord {
    std::int32_t index; // 0 or 1
    std::int32_t value;
};

// ---- the status-analysis library's exports ----
using StatusAnalysisFn = void (*)(const std::uint8_t* record, std::uint32_t recordSize,
                                  const StatusPortPair* pair);
using SetHxstmonHandleFn = void (*)(std::uint32_t window);
using SetMenuItemFn = void (*)(const MonitorSettingsRecord* settings);
using CurDispPortFn = void (*)(const StatusPortPair* pair);
using JobEndFn = void (*)(const char* port);
using GetJobIDFn = std::uint32_t (*)(const char* port);
using ComCloseCheckFn = std::int32_t (*)(const char* port);
using SetStatModeFn = void (*)(const MonitorRequestFields* request, std::int32_t mode);
using StatPortCloseFn = void (*)(const char* port);
using SetPrinterNameFn = void (*)(const char* port, const char* printer);

// ---- the display messages the library sends (wParam, lParam as listed by the monitor) ----
enum DisplayMessage : std::uint32_t {
    SMD_LMTOSM_WAITING = 1025,
    SMD_ANNOUNCE = 1026,
    SMD_SELECT = 1027,
    SMD_PRINTER_NAME = 1028,
    SMD_DOCUMENT = 1029,
    SMD_SHOW = 1031,
    SMD_MAIN_BLOCK = 1032,
    SMD_GUIDE_BLOCK = 1033,
    SMD_PROGRESS = 1034,
    SMD_PAGES = 1035,
    SMD_INK_TYPE = 1036,
    SMD_WARNINGS = 1037,
    SMD_CLOSE_PENDING = 1038,
    SMD_LM_DATA = 1039,
    SMD_LM_DATA_DETACH = 1040,
    SMD_LM_COMMAND = 1041,
    SMD_DRIVER_NOTICE = 1042,
    SMD_REMOVE = 1043,
    SMD_CANCEL_DISABLED = 1044,
    SMD_MENU_ENTRY = 1045,
    SMD_GAUGE = 1046,
    SMD_CANCEL_NOW = 1047,
    SMD_LIBRARY_WINDOW = 1048,
    SMD_MENU_1220_STATE = 1049,
    SMD_SUPPORT_CODE = 1050,
    SMD_NO_PAGE_COUNT = 1051,
    SMD_DETAIL_TEXT = 1052,
    SMD_SETTINGS_WORD = 1053,
    SMD_NOTHING = 1058,
    SMD_END_1059 = 1059,
    SMD_REANNOUNCE = 1060,
    SMD_END_1061 = 1061,
    SMD_FORGET_LIBRARY_WINDOW = 1062,
    SMD_MONITORING_END = 1063,
    SMD_REBUILD_PAGE = 1064,
    SMD_COMTOSM_WAITING = 1065,
    SMD_INK_VALID = 1070,
    SMD_JOB_START = 1071,
    SMD_FORCED_CANCEL = 1073,
    SMD_INK_OUT = 1074,
    SMD_NOTE_TEXT = 1075,
    SMD_INK_LOW_DETAIL = 1076,
    SMD_LM_PORT = 1078,
    SMD_CARTRIDGE = 1079,
};

// ---- the list monitor's per-model texts (HXS_GetDeviceInfo2) ----
// Request 516 gives a record of an 8-byte head and the model's text behind it: the record's size
// (32 bits), the text's offset (16 bits, counted from the end of the head, so the same on the
// first and on an enlarged call) and its length (16 bits, 0: no text). A buffer that is too small
// gives 0 with status DEVICE_INFO_TOO_SMALL and the size needed.
inline constexpr std::uint32_t DEVICE_INFO2_IGNORE_LIST = 0x10204;
inline constexpr std::size_t DEVICE_INFO2_HEAD = 8;
inline constexpr std::size_t DEVICE_INFO2_SIZE_AT = 0;
inline constexpr std::size_t DEVICE_INFO2_OFFSET_AT = 4;
inline constexpr std::size_t DEVICE_INFO2_LENGTH_AT = 6;
inline constexpr std::uint32_t DEVICE_INFO_TOO_SMALL = 3;
using GetDeviceInfo2Fn = std::int32_t (*)(std::uint32_t mode, const char* model, std::uint8_t* buffer,
                                          std::uint32_t size, std::uint32_t* count, std::uint32_t* needed,
                                          std::uint32_t* status);

// ---- the option plug-in ----
struct OptionButtonInfo {
    std::uint32_t size;        // 0: 20 on the 32-bit layout
    std::uint16_t number;      // 4
    std::uint16_t reserved;    // 6
    const char* const* values; // 8: OPTION_VALUE_COUNT text pointers, null for an empty text
    std::uint32_t count;       // OPTION_VALUE_COUNT
    std::uint32_t flags;       // 0x80000000
};
inline constexpr std::uint32_t OPTION_INFO_SIZE = 20;
inline constexpr std::uint32_t OPTION_VALUE_COUNT = 19;
inline constexpr std::uint32_t OPTION_INFO_FLAGS = 0x80000000u;
using GetOptionButtonTextAFn = std::int32_t (*)(std::uint32_t number, char* text, std::uint32_t size);
using ExecuteOptionButtonAFn = std::int32_t (*)(std::uint32_t button, const OptionButtonInfo* info,
                                                std::uint32_t reserved);

} // extern "C"
