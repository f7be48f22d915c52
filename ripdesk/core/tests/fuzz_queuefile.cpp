// Fuzz target: the queue-file loader over arbitrary file images. Every complete record loads,
// a torn tail is dropped, no loaded job is Processing, every text field is terminated, and a
// loaded entry written again loads back unchanged.
#include "jobqueue.h"

#include <cstdlib>
#include <cstring>

using namespace ripdesk;

namespace {

template <std::size_t N> void CheckTerminated(const char (&field)[N]) {
    if (std::memchr(field, 0, N) == nullptr)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<QueueEntry> entries = ParseQueueFile({data, size});
    if (entries.size() != size / kQueueRecordSize)
        std::abort();
    for (const QueueEntry& e : entries) {
        if (e.state != kJobWaiting && e.state != kJobPrinted)
            std::abort();
        CheckTerminated(e.title);
        CheckTerminated(e.statusText);
        CheckTerminated(e.owner);
        CheckTerminated(e.creator);
        CheckTerminated(e.sizeText);
        CheckTerminated(e.submittedText);
        CheckTerminated(e.spoolPath);
        CheckTerminated(e.settings.deviceName);
        CheckTerminated(e.settings.calibration);
        CheckTerminated(e.settings.settingName);
        std::array<uint8_t, kQueueRecordSize> bytes{};
        EncodeQueueEntry(e, bytes);
        std::vector<QueueEntry> again = ParseQueueFile(bytes);
        if (again.size() != 1 || std::memcmp(&again[0], &e, sizeof e) != 0)
            std::abort();
    }
    return 0;
}
