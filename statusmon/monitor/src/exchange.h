// What the monitor writes to its peers: the communication process's smtoCOM channel (attach,
// attach again, reply request, detach, each model record built from the model's row), the
// language monitor's per-port smtolm channel and the driver's smtodrv; and how a reply of the
// communication process is remapped before the status-analysis library sees it. A peer that does
// not listen drops the message without a report.
#pragma once

#include "models.h"
#include "request.h"

#include "statusmon/records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace statora {

inline constexpr uint32_t kPollPeriodMs = 2000;

struct Remapped {
    int16_t command;
    bool receiving;
};
// The command StatusAnalysis gets for a reply of the communication process, or none when the
// reply is not passed on.
std::optional<Remapped> RemapReply(int16_t command, bool busyCodeModel);

statusmon::ModelRecord BuildModelRecord(const MonitorRequest& request, const MonitorModelRow& row);

// A record that no mailslot carried, in the mailslot record layout.
std::vector<uint8_t> SynthesisedRecord(int16_t command, std::string_view model, std::string_view port);

// One write to the smtoCOM channel; false when the record does not fit or nobody reads.
bool WriteSmToCom(int16_t command, std::string_view model, std::string_view port,
                  std::span<const uint8_t> extra = {});

// smtolm of the port part (the port cut at its first ":"); false when not sent, and for data that
// would make the record longer than the family's 1024-byte records.
bool WriteSmToLm(int16_t command, std::string_view port, std::span<const uint8_t> data = {});
bool WriteSmToDriver(std::string_view port);

// True when the monitor program and the model's language monitor, both in the system folder,
// carry the same file version, or when the model has no row of file names; false when they
// differ or a version cannot be read.
bool CheckDriverVersions(std::string_view model);

} // namespace statora
