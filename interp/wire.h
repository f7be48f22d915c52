// The private channel between jawsnt.so and its worker process.
//
// One SOCK_SEQPACKET socket pair carries messages (a header and a payload in one
// packet); one shared memory block carries the interrupt flag and the band raster,
// so bands are not copied through the socket. The channel is strictly
// request/reply: the library sends a command (Start, Input, Eof, Finish) and
// serves the worker's callback requests (text, bands, ExternalCommand, page and
// resolution requests) until the worker sends Done.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace jaws::wire {

enum class Op : uint32_t {
    // library -> worker
    Start = 1,  // payload: start name, NUL, exitserver password; Done carries the startup result
    Input = 2,  // payload: job bytes
    Eof = 3,    // no payload
    Finish = 4, // the worker exits without replying
    Reply = 5,  // answer to a worker request
    // worker -> library
    Text1 = 100,   // payload: bytes for callback 1
    Text2 = 101,   // payload: bytes for callback 2
    Band = 102,    // payload: BandMsg; raster in shared memory; Reply with no payload
    ExtCmd = 103,  // payload: command text; Reply: ReplyHead + out text
    AdjPage = 104, // payload: AdjPageMsg; Reply: AdjPageMsg
    AdjRes = 105,  // payload: AdjResMsg; Reply: AdjResMsg
    Done = 106,    // payload: int32_t result code
};

struct Header {
    Op op;
    uint32_t size; // payload bytes after the header
};

// Page and band description; the library rebuilds RenderPageInfo/RenderBandInfo
// with its own pointers (plate table, shared raster).
struct BandMsg {
    int32_t colorOrganisation;
    int32_t planeMode;
    int32_t pixelsPerLine;
    int32_t pageHeight;
    int32_t bytesPerLine;
    int32_t bandBufferLines;
    int32_t planeCount;
    int32_t plateIndex; // -1 chunky; else index into the plate table
    int32_t plateTable; // 0 CMYK plates, 1 the single Gray plate
    int32_t firstLine;
    int32_t lineCount;
    int32_t lastBand;
};

struct ExtReply {
    int32_t result;
    int32_t outLength;
};

struct AdjPageMsg {
    int32_t kind;
    int32_t hasRecord;
    unsigned char record[76]; // PageAdjustInfo bytes
    float out[4];             // left margin, bottom margin, x offset, y offset
    int32_t result;
};

struct AdjResMsg {
    float x, y;       // in: current resolution; out: the device's answer
    float xReq, yReq; // requested pair
    int32_t result;
};

// Shared memory block: a small header, then the band raster.
struct Shared {
    std::atomic<int32_t> interrupt;
    int32_t reserved[1023];
};
constexpr size_t kBandOffset = 4096;
constexpr size_t kSharedSize = size_t(256) << 20; // virtual size; pages are touched on demand
constexpr size_t kBandCapacity = kSharedSize - kBandOffset;
static_assert(sizeof(Shared) <= kBandOffset);

constexpr uint32_t kMaxPayload = 65536 + 256;

// The largest piece of text of one callback 1 or 2 call: the console copies text into a
// 2048-byte buffer with its terminator.
constexpr size_t kMaxTextPiece = 2047;

// The line of an interrupted job, printed by the worker when the job stops at one of its
// interception points and by the library when it had to end the worker instead.
constexpr char kInterruptLine[] = "%%[ Job interrupted: rest of job (to end-of-file) will be ignored ]%%";

// The worker finds the two descriptors here.
constexpr int kSocketFd = 3;
constexpr int kSharedFd = 4;

} // namespace jaws::wire
