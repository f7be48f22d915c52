// The numbers the printer-list monitor shares with its peers and its resource library: the
// private messages of its two windows, the menu and toolbar commands, the timers and the
// resource numbers of its own module and of the resource library.
#pragma once

#include "qp/types.h"

namespace listora {

// ---- messages ----
inline constexpr qp::UINT kMsgTray = 1025;
inline constexpr qp::UINT kMsgSecondStart = 1057;
inline constexpr qp::UINT kMsgRecordWaits = 1065;
inline constexpr qp::UINT kMsgRefreshEnded = 1125;
inline constexpr qp::UINT kMsgOpenQueue = 1126;
// lParam of kMsgRecordWaits when a refresh pass hands its own answer over (the pass keeps the
// watcher paused); the watcher's notice carries 0.
inline constexpr qp::LPARAM kFromPass = 1;
// wParam of kMsgRefreshEnded: which pass ended.
inline constexpr qp::WPARAM kListPass = 0;
inline constexpr qp::WPARAM kTreePass = 1;

// ---- timers ----
inline constexpr qp::UINT_PTR kTimerRefresh = 10;
inline constexpr qp::UINT kRefreshMs = 10000;
inline constexpr qp::UINT kFirstRefreshMs = 100;
inline constexpr qp::UINT_PTR kTimerQueueGuard = 11;
inline constexpr qp::UINT kQueueGuardMs = 5000;

// ---- controls ----
inline constexpr int kIdList = 1307;
inline constexpr int kIdStatusBar = 1452;
// The page controls stand this far below the tab control's top, under its tabs.
inline constexpr int kPageTop = 22;

// ---- commands ----
inline constexpr qp::UINT kCmdHelp = 1421;
inline constexpr qp::UINT kCmdAbout = 1422;
inline constexpr qp::UINT kCmdHide = 1423;
inline constexpr qp::UINT kCmdRefresh = 1424;
inline constexpr qp::UINT kCmdStartMonitor = 1425;
inline constexpr qp::UINT kCmdOpenQueue = 1426;
inline constexpr qp::UINT kCmdStartMonitorButton = 1441;
inline constexpr qp::UINT kCmdOpenQueueButton = 1442;
inline constexpr qp::UINT kCmdRefreshButton = 1448;
inline constexpr qp::UINT kCmdHelpButton = 1449;
inline constexpr qp::UINT kCmdStatusBar = 1431;
inline constexpr qp::UINT kCmdViewLarge = 1432;
inline constexpr qp::UINT kCmdViewSmall = 1433;
inline constexpr qp::UINT kCmdViewList = 1434;
inline constexpr qp::UINT kCmdViewDetails = 1435;
// The toolbar's view buttons 1444 to 1447 stand 12 above the menu items.
inline constexpr qp::UINT kViewButtonOffset = 12;
inline constexpr qp::UINT kCmdLogonStart = 1436;
inline constexpr qp::UINT kCmdOpen = 1437;
inline constexpr qp::UINT kCmdExit = 1438;
inline constexpr qp::UINT kCmdExitRequest = 1439;
inline constexpr qp::UINT kCmdAboutButton = 1450;

// ---- tray ----
inline constexpr qp::UINT kTrayId = 100;

// ---- the program's own resources ----
inline constexpr qp::UINT kStrCaption = 192;
inline constexpr qp::UINT kStrMissingResources = 1455;
inline constexpr qp::UINT kIconClass = 1233;
inline constexpr qp::UINT kIconWarning = 1240;
inline constexpr qp::UINT kIconError = 1241;
inline constexpr qp::UINT kIconNormal = 1242;

// ---- the resource library's ----
inline constexpr qp::UINT kResStrCaption = 192;
inline constexpr qp::UINT kResStrMonitorMissing = 1015;
inline constexpr qp::UINT kResStrFileMissing = 1373;
inline constexpr qp::UINT kResStrExitItem = 1375;
inline constexpr qp::UINT kResMenuTray = 1309;
inline constexpr qp::UINT kResMenuDisplay = 1302;
inline constexpr qp::UINT kResDialogAbout = 1036;
inline constexpr int kAboutVersionItem = 187;
inline constexpr qp::UINT kResStrAboutFirst = 1377; // then 1378, 1379 by version class
inline constexpr qp::UINT kResStrFontFace = 185;
inline constexpr qp::UINT kResStrFontSize = 186;
inline constexpr qp::UINT kResStrListTab = 1305;
inline constexpr qp::UINT kResStrTreeTab = 1306;

} // namespace listora
