// What the providers share: the write loop with its retries and waits.
#pragma once

#include "qp/types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

namespace linkora {

inline constexpr int kLastTry = 3;
inline constexpr qp::DWORD kWaitStepMs = 100;

// Writes with up to three tries from `firstTry`, waiting `waitSteps` x 100 ms between tries
// while the stop flag stays clear. True when the last single write took all that remained.
bool WriteWithRetries(const std::function<bool(std::span<const uint8_t>, qp::DWORD&)>& writeOnce,
                      std::span<const uint8_t> data, qp::DWORD& written, int firstTry, int waitSteps,
                      const std::atomic<bool>& stop);

} // namespace linkora
