// The nesting library's one state: the mode the device set for the coming job, the parameters
// the job's comments, the device and the user gave, and the last nesting text. The device calls
// Set, then Code, at every job start, on its interpreter thread.
#pragma once

#include "nestparams.h"

#include <cstdint>
#include <string>

namespace quintrel::nesting {

inline constexpr std::size_t kNestingCodeBufferSize = 65536;

class Nester {
public:
    // -1 for the width: nesting on, the job's comments give the sizes. A medium and percent
    // that are all usable: they replace the job's. Anything else: only a job that asks is nested.
    int32_t Set(float mediaWidth, float mediaHeight, float percent);
    // Scans the job, asks for what is missing, and copies the nesting text into `buffer`
    // (terminated, at most maxLength bytes). 1 when the job is nested, else 0.
    int32_t Code(const char* jobFile, char* buffer, int32_t maxLength);

private:
    bool BuildNestCode();

    NestingParams m_Params{};
    bool m_Override = false;
    bool m_JobsOwn = false;
    std::string m_Code; // the last nesting text, shorter than kNestingCodeBufferSize
};

} // namespace quintrel::nesting
