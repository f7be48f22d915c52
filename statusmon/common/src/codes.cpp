// The command tables of the channels and the two code maps.
#include "statusmon/codes.h"

#include <algorithm>

namespace statusmon {

namespace {

using namespace command;

// Answers three questions from constant tables: whether a channel carries a command and what extra
// data comes with it, which code the list monitor gets in place of another, and which three values
// a state stands for. FindCommand gets a channel's tables from TableOf and tries its command list
// first, then its bare port codes. TranslateForList and ValuesOfState scan a table of their own
// and fall back to the code itself or to a default row. All tables are constant, so the calls need
// no order and share no changing state.
constexpr CommandInfo kSmToCom[] = {{kAttach, Extra::ModelRecord},
                                    {kAttachCopy, Extra::ModelRecord},
                                    {kReplyRequest, Extra::None},
                                    {kRawWrite, Extra::Bytes},
                                    {kDetach, Extra::None}};

constexpr CommandInfo kComToSm[] = {{kReady, Extra::None}, {kReplyText, Extra::Text}};
constexpr CommandInfo kComToLst[] = {
    {kReady, Extra::None}, {kReplyText, Extra::Text}, {kDeviceIdText, Extra::Text}};

// The codes that say how a port stands, sent to both monitors without extra data; towards the
// list monitor they arrive translated, so the status monitor alone sees 268, 269 and 270.
constexpr int16_t kPortCodes[] = {status::kNotWatchable, status::kOpenFailed, status::kNoDeviceId,
                                  status::kOtherModel,   status::kSta32,      status::kNoReply,
                                  status::kBidiOff,      status::kLptUsb,     status::kStaBit0};
// TableOf gives these to ComToSm alone. A code added here also needs a row in kListTranslation, or
// TranslateForList passes it on unchanged and ComToLst has no entry for it.
constexpr int16_t kUntranslatedCodes[] = {status::kUsbNoDeviceId, status::kIrDA, status::kSta2};

constexpr CommandInfo kLstToCom[] = {{kListRunning, Extra::None},
                                     {kListQuery, Extra::ModelRecord},
                                     {kListEnds, Extra::None},
                                     {kListDeviceId, Extra::None},
                                     {kListRawWrite, Extra::Bytes}};

constexpr CommandInfo kLmToCom[] = {
    {kLmReply, Extra::Text},    {kLmDeviceId, Extra::Text}, {kLmNoDeviceId, Extra::None},
    {kLmNoReply, Extra::None},  {kLmStaBit0, Extra::None},  {kLmUsbNoDeviceId, Extra::None},
    {kLmSta2, Extra::None},     {kLmTake, Extra::None},     {kLmTakeAlias, Extra::Text},
    {kLmGiveBack, Extra::None}, {kLmPrinter, Extra::Text},  {kLmModelName, Extra::Text},
    {kLmFrame, Extra::Frame}};

constexpr CommandInfo kComToLm[] = {
    {kReady, Extra::None}, {kComFailed, Extra::None}, {kPortGiven, Extra::None}};

constexpr CommandInfo kSmToLm[] = {{kReady, Extra::None}, {kComFailed, Extra::None}, {261, Extra::None},
                                   {265, Extra::None},    {266, Extra::None},        {267, Extra::None},
                                   {259, Extra::Bytes},   {513, Extra::Bytes},       {514, Extra::Bytes}};

constexpr CommandInfo kSmToDrv[] = {{1610, Extra::None}};

struct Translation {
    int16_t from;
    int16_t to;
};
// The right-hand codes must be ones ComToLst accepts, or a translated notice is unknown to
// FindCommand on that channel.
constexpr Translation kListTranslation[] = {{status::kUsbNoDeviceId, status::kNoDeviceId},
                                            {status::kBusy, status::kReplyPresent},
                                            {status::kIrDA, status::kNotWatchable},
                                            {status::kSta2, status::kStaBit0}};

struct StateRow {
    int16_t state;
    StateValues values;
};
// The rows with {2, 1, 0} differ from kOtherState only in the third value, so dropping one as a
// near duplicate would turn its 0 into 1.
constexpr StateRow kStateRows[] = {
    {status::kGoodReply, {1, 1, 1}},  {status::kNotWatchable, {0, 0, 0}}, {status::kBidiOff, {0, 0, 0}},
    {status::kLptUsb, {0, 0, 0}},     {status::kIrDA, {0, 0, 0}},         {status::kUnwatched, {0, 0, 0}},
    {status::kOpenFailed, {2, 1, 0}}, {status::kNoDeviceId, {2, 1, 0}},   {status::kUsbNoDeviceId, {2, 1, 0}},
    {status::kSta32, {3, 1, 1}},      {status::kStaBit0, {4, 1, 1}},      {status::kSta2, {4, 1, 1}},
    {status::kBusy, {5, 1, 1}},       {status::kJustOpened, {2, 1, 2}}};
constexpr StateValues kOtherState = {2, 1, 1};

// The spans view the constant arrays above, so a table can be returned by value and kept without
// owning anything.
struct ChannelTable {
    std::span<const CommandInfo> commands;
    std::span<const int16_t> portCodes;
    std::span<const int16_t> untranslatedCodes;
};

// A new channel needs a case here, or FindCommand refuses its every command. LmToSm has empty
// tables and so carries none.
ChannelTable TableOf(Channel channel) {
    switch (channel) {
    case Channel::SmToCom:
        return {kSmToCom, {}, {}};
    case Channel::ComToSm:
        return {kComToSm, kPortCodes, kUntranslatedCodes};
    case Channel::LstToCom:
        return {kLstToCom, {}, {}};
    case Channel::ComToLst:
        return {kComToLst, kPortCodes, {}};
    case Channel::LmToCom:
        return {kLmToCom, {}, {}};
    case Channel::ComToLm:
        return {kComToLm, {}, {}};
    case Channel::SmToLm:
        return {kSmToLm, {}, {}};
    case Channel::SmToDrv:
        return {kSmToDrv, {}, {}};
    case Channel::LmToSm:
        return {};
    }
    return {};
}

bool Holds(std::span<const int16_t> codes, int16_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

// None means the channel does not carry the code. For example, kStaBit0 on ComToSm is missing from
// kComToSm but stands in kPortCodes, so it comes back with Extra::None.
std::optional<CommandInfo> FindCommand(Channel channel, int16_t code) {
    const ChannelTable table = TableOf(channel);
    const auto it = std::find_if(table.commands.begin(), table.commands.end(),
                                 [code](const CommandInfo& c) { return c.command == code; });
    if (it != table.commands.end())
        return *it;
    // Port codes have no CommandInfo of their own, so one is made here; they travel without extra
    // data.
    if (Holds(table.portCodes, code) || Holds(table.untranslatedCodes, code))
        return CommandInfo{code, Extra::None};
    return std::nullopt;
}

// A single lookup whose result is not translated again: kSta2 gives kStaBit0, and a code without a
// row comes back as it went in.
int16_t TranslateForList(int16_t code) {
    for (const Translation& t : kListTranslation)
        if (t.from == code)
            return t.to;
    return code;
}

StateValues ValuesOfState(int16_t state) {
    for (const StateRow& row : kStateRows)
        if (row.state == state)
            return row.values;
    return kOtherState;
}

} // namespace statusmon
