// The numbers the status-monitor family agrees on: the version word every name carries, the port
// status codes that travel as commands and decide the registry values, the model flag bits, the
// command codes of every mailslot channel and the translation of codes towards the list monitor.
// Each channel's commands sit in one table with the extra data they carry, so a reader checks a
// record against the table before it hands it on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace statusmon {

// Every process of the family carries this word in its names and reaches only peers that do.
inline constexpr std::string_view kVersionWord = "550";

// ---- PortStatusCode ----
namespace status {
inline constexpr int16_t kGoodReply = 0;
inline constexpr int16_t kReplyPresent = 1;
inline constexpr int16_t kNotWatchable = 257;
inline constexpr int16_t kOpenFailed = 258;
inline constexpr int16_t kNoDeviceId = 259;
inline constexpr int16_t kOtherModel = 260;
inline constexpr int16_t kSta32 = 261;
inline constexpr int16_t kNoReply = 262;
inline constexpr int16_t kBidiOff = 263;
inline constexpr int16_t kLptUsb = 264;
inline constexpr int16_t kStaBit0 = 265;
inline constexpr int16_t kUsbNoDeviceId = 268;
inline constexpr int16_t kIrDA = 269;
inline constexpr int16_t kSta2 = 270;
inline constexpr int16_t kUnwatched = 1025;
inline constexpr int16_t kJustOpened = 1026;
inline constexpr int16_t kBusy = 2454;
inline constexpr int16_t kIeeeOpenPending = 2455;
inline constexpr int16_t kTransient = 2456;
inline constexpr int16_t kNothingNew = 2457;
} // namespace status

// ---- ModelFlags ----
namespace modelflag {
inline constexpr uint32_t kNeedsSta = 0x00000004;
inline constexpr uint32_t kDrainAndChd = 0x00000008;
inline constexpr uint32_t kDeviceIdGrace = 0x00000080;
inline constexpr uint32_t kSta2Busy = 0x00001000;
inline constexpr uint32_t kUsbAllowed = 0x00080000;
inline constexpr uint32_t kLptUsbKnown = 0x00100000;
inline constexpr uint32_t kIrDAKnown = 0x00400000;
inline constexpr uint32_t kRepeatRead = 0x00800000;
inline constexpr uint32_t kIeee1394Allowed = 0x02000000;
inline constexpr uint32_t kAnyMdl = 0x80000000;
} // namespace modelflag

// ---- channels and their commands ----
// lmtosm carries no command table: its records belong to the language monitor and pass through
// unread, so only its name is here.
enum class Channel { SmToCom, ComToSm, LstToCom, ComToLst, LmToCom, ComToLm, SmToLm, SmToDrv, LmToSm };

namespace command {
// smtoCOM
inline constexpr int16_t kAttach = 1;
inline constexpr int16_t kAttachCopy = 2;
inline constexpr int16_t kReplyRequest = 3;
inline constexpr int16_t kRawWrite = 257;
inline constexpr int16_t kDetach = 515;
// COMtosm, COMtoLST
inline constexpr int16_t kReady = 769;
inline constexpr int16_t kReplyText = 1;
inline constexpr int16_t kDeviceIdText = 2;
// LSTtoCOM
inline constexpr int16_t kListRunning = 257;
inline constexpr int16_t kListQuery = 258;
inline constexpr int16_t kListEnds = 259;
inline constexpr int16_t kListDeviceId = 260;
inline constexpr int16_t kListRawWrite = 261;
// lmtoCOM
inline constexpr int16_t kLmReply = 1;
inline constexpr int16_t kLmDeviceId = 2;
inline constexpr int16_t kLmNoDeviceId = 257;
inline constexpr int16_t kLmNoReply = 264;
inline constexpr int16_t kLmStaBit0 = 265;
inline constexpr int16_t kLmUsbNoDeviceId = 268;
inline constexpr int16_t kLmSta2 = 270;
inline constexpr int16_t kLmTake = 518;
inline constexpr int16_t kLmGiveBack = 519;
inline constexpr int16_t kLmTakeAlias = 520;
inline constexpr int16_t kLmPrinter = 774;
inline constexpr int16_t kLmModelName = 780;
inline constexpr int16_t kLmFrame = 781;
// COMtolm
inline constexpr int16_t kComFailed = 770;
inline constexpr int16_t kPortGiven = 515;
} // namespace command

// What the extra data of a command is.
enum class Extra { None, ModelRecord, Text, Bytes, Frame };

struct CommandInfo {
    int16_t command;
    Extra extra;
};

// The entry of `command` on `channel`, or none when the channel does not carry it.
std::optional<CommandInfo> FindCommand(Channel channel, int16_t command);

// A code sent towards the list monitor: 268 -> 259, 2454 -> 1, 269 -> 257, 270 -> 265.
int16_t TranslateForList(int16_t code);

// The registry values of a state: "Monitoring", "PortMonitoring", "PortConnection".
struct StateValues {
    uint32_t monitoring;
    uint32_t portMonitoring;
    uint32_t portConnection;
};
StateValues ValuesOfState(int16_t state);

} // namespace statusmon
