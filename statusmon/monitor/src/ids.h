// The monitor's names and numbers: window classes and titles, mutexes, messages, timers, menu
// commands, control and resource identifiers, and the synthesised record commands.
#pragma once

#include "qp/types.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace statora {

// Windows finds a window class by this text, so registering the class, creating its window and
// searching for it must all use the same string.
inline constexpr const char* kMainClass = "Mervan HX Status Monitor WW Class";
inline constexpr const char* kDisplayClass = "Status Monitor WW Display Class";
inline constexpr const char* kGaugeClass = "Gauge Window Class";
inline constexpr const char* kGaugeTitle = "Gauge Window";
// The two mutex names differ only by " US", yet they name separate kernel objects: holding one
// does not block the other.
inline constexpr const char* kMutexMissingResource = "HX StatusMonitor US Double Execute";
inline constexpr const char* kMutexMissingFile = "HX StatusMonitor Double Execute";
std::string MainTitle();
std::string ComTitle();
std::string ResolvePortEntry(std::string_view text);

// 1057 is WM_USER (1024) plus 33, in the range Windows leaves to each window class for its own
// messages.
inline constexpr qp::UINT kMsgHandOver = 1057;

// Records handed to the status-analysis library that no mailslot carried.
inline constexpr int16_t kRecordAnnounce = 576;
// These share the number space of the codes RemapReply produces, where 257 and 268 are also
// possible results.
inline constexpr int16_t kRecordNotReady = 257;
inline constexpr int16_t kRecordBusy = 268;
inline constexpr int16_t kRecordVersionsDiffer = 291;

// smtolm commands of the monitor's own.
inline constexpr int16_t kLmMissingFile = 770;
// The smtolm numbers are separate from the record commands above, though values repeat: 257 is
// kLmJobStarted here and kRecordNotReady there, so a constant of one group must not be used for
// the other.
inline constexpr int16_t kLmCancelAsked = 265;
inline constexpr int16_t kLmCancelDropped = 266;
inline constexpr int16_t kLmCancelConfirmed = 267;
inline constexpr int16_t kLmCancelForced = 261;
inline constexpr int16_t kLmData = 259;
inline constexpr int16_t kLmDataDetach = 513;
inline constexpr int16_t kLmSettingsWord = 514;
inline constexpr int16_t kLmJobStarted = 257;
inline constexpr int16_t kLmJobEnded = 258;

// Timers of the display window.
inline constexpr qp::UINT_PTR kTimerBlink = 1, kTimerAutoClose = 2, kTimerWatchdog = 4, kTimerRename = 5,
                              kTimerQueue = 6;
// Periods in milliseconds, matched to the timer identifiers above by name; kAutoCloseMs and
// kWatchdogMs are equal but belong to different timers.
inline constexpr qp::UINT kBlinkMs = 1500, kAutoCloseMs = 3000, kWatchdogMs = 3000, kRenameMs = 2000,
                          kQueueMs = 5000;

// Show reasons.
inline constexpr int kShowReasonSelect = 8;

// Menu commands.
inline constexpr unsigned kCmdPrinting = 1210, kCmdAlwaysTop = 1211, kCmdHelp = 1214, kCmdAbout = 1215,
                          kCmdStartUp = 1216, kCmdBanner = 1219, kCmdPopupInk = 1220;
// Both ends are included, which gives 16 identifiers, 0x7000 to 0x700F. A printer's index is the
// command minus kCmdPrinterFirst, so 0x7003 is index 3. The block lies well above the fixed
// commands, 1210 to 1220, so a range test cannot catch one of those.
inline constexpr unsigned kCmdPrinterFirst = 0x7000, kCmdPrinterLast = 0x700F;

// Resources: the program's own strings, then the resource library's.
inline constexpr unsigned kStrCaption = 191, kStrMissingResource = 1455;
// Windows looks up a string identifier within one module, so each number has to be loaded from the
// module that holds it.
inline constexpr unsigned kStrMissingFile = 1016, kStrPrintersMenu = 1011, kStrTab0 = 1012, kStrTab1 = 1013,
                          kStrFontFace = 185, kStrFontSize = 186, kStrNoPictures = 1301, kStrExtra = 1019;
inline constexpr unsigned kStrHotKeyCancel = 183, kStrHotKeyQueue = 184;
inline constexpr unsigned kMenuDisplay = 1035;
inline constexpr unsigned kDlgStatusA = 1031, kDlgGuide = 1032, kDlgStatusB = 1034, kDlgConfirm = 1037,
                          kDlgAbout = 1303;

// Controls of the pages.
inline constexpr int kCtlLabel1 = 1160, kCtlLabel2 = 1161, kCtlLabel3 = 1162, kCtlOption = 1165,
                     kCtlDocument = 1171, kCtlPicture = 1172, kCtlMessage = 1173, kCtlPercent = 1174,
                     kCtlGaugeFrame = 1175, kCtlPages = 1176, kCtlInkSingle = 1187, kCtlInk1 = 1188,
                     kCtlInk0 = 1189, kCtlQueue = 1190, kCtlNote = 1193, kCtlGuidePicture = 1196,
                     kCtlGuideText = 1197, kCtlCancel = 1199, kCtlGuidePrev = 1200, kCtlGuideNext = 1201,
                     kCtlAboutSystem = 187;

// Icons of the program.
inline constexpr unsigned kIconProgram = 1050, kIconReady = 1053, kIconWarning = 1054, kIconError = 1051;
// A numbering apart from the icon resources, with no fixed offset between them: ready is 4004
// against 1053 and warning 4005 against 1054, both 2951 apart, but error is 4006 against 1051,
// which is 2955. Going from a kind to its icon therefore takes a case for each kind, not a
// subtraction.
inline constexpr int32_t kIconKindReady = 4004, kIconKindWarning = 4005, kIconKindError = 4006;

} // namespace statora
