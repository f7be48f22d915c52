// PostScript comment filter: passes every byte on to the interpreter once and in order,
// recognises "%%" comment lines and, after such a line has gone on, raises the device's
// ParserFunc events; at EndSetup the device may insert PostScript of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ripdesk {

constexpr uint32_t kDscMarker = 0xDEADBEEF;
constexpr std::size_t kEndSetupBufferSize = 4096; // the device writes at most size - 1 bytes

struct DscFilter {
    uint32_t marker = kDscMarker;
    char line[512] = {};
    int32_t lineLength = 0;
    char previous = 0;
    int32_t state = 1; // 0 in a line, 1 line start, 2 after "%", 3 in a "%%" line
    int32_t lastEvent = -1;
    int32_t noForward = 0; // comment scan: nothing reaches the interpreter
    int32_t muteUntilTrailer = 0;
    // Where the data go and where events go (the engine and the device by default).
    std::function<int32_t(const char*, int32_t)> forward;
    std::function<void(int32_t event, char* argument)> raise;
    std::function<bool()> stopped; // true once the job's input has ended or been aborted
};

void CreateDscFilter(DscFilter** where);
void FreeDscFilter(DscFilter** where);
int32_t DscFilterFeed(DscFilter* filter, const char* data, int32_t length);
extern "C" int32_t ScanJobComments(const char* path); // host callback kind 6 (null: nothing to scan)

} // namespace ripdesk
