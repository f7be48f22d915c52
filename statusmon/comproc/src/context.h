// The state of one printer on one port: its provider, request frame, device-ID fields, reply
// table and the ticks and registry memory of its polling. One lives in every port session and
// in every list record. Ticks are explicit optionals, so "none" is never a tick count of 0.
#pragma once

#include "deviceid.h"
#include "providers.h"
#include "replytable.h"

#include "qp/types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace linkora {

struct PortStatusContext {
    std::unique_ptr<PortProvider> provider;
    int kind = 0;
    std::atomic<bool> stop{false};
    bool fullReplySeen = false;
    std::vector<uint8_t> frame;
    uint32_t flags = 0;
    std::string modelName;
    DeviceIdFields idFields;
    std::string deviceId;
    std::optional<ReplyKeyTable> table;
    std::optional<ReplyKeyTable> savedTable;
    std::optional<qp::DWORD> keyMissingSince;
    std::optional<qp::DWORD> lastGoodDeviceId;
    std::optional<qp::DWORD> busySince;
    std::string lastReplyWritten;
    std::optional<int16_t> lastStateWritten;
    std::string lastDeviceIdWritten;
    std::string alias;
    bool useAlias = false;
    int nothingNewCount = 0;
    int openFailedCount = 0;

    int ProviderKind() const { return provider ? provider->Kind() : 0; }
};

// The longest reply text handed on: the room a record leaves for it beside a driver-model and
// a port name of 256 characters each, so every record stays within 1024 bytes.
inline constexpr std::size_t kMaxReplyText = 480;

} // namespace linkora
