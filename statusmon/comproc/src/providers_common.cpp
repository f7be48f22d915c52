/*
 * Sends a buffer through a write function given by the caller, resuming after a short write with
 * the bytes still unsent.
 */
#include "providers_common.h"

#include "qp/sync.h"

namespace linkora {

bool WriteWithRetries(const std::function<bool(std::span<const uint8_t>, qp::DWORD&)>& writeOnce,
                      std::span<const uint8_t> data, qp::DWORD& written, int firstTry, int waitSteps,
                      const std::atomic<bool>& stop) {
    written = 0;
    bool complete = false;
    for (int attempt = firstTry; attempt < kLastTry && !stop; ++attempt) {
        qp::DWORD count = 0;
        if (!writeOnce(data, count))
            count = 0;
        if (count >= data.size()) {
            written += static_cast<qp::DWORD>(data.size());
            complete = true;
            break;
        }
        // A short write still counts: if 60 of 100 bytes were taken, written becomes 60 and the
        // next try offers the last 40.
        written += count;
        data = data.subspan(count);
        if (attempt < kLastTry - 1)
            for (int step = 0; step < waitSteps && !stop; ++step)
                qp::Sleep(kWaitStepMs);
    }
    return complete;
}

} // namespace linkora
