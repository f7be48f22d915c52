// Stand-in for the printer maker's output module: accepts the nine calls of the dump module
// and turns every plane set into the small command stream of qout_stream.h.
//
// For tests it can be steered by the environment:
//   QOUT_TRACE=<file>      appends one line per call ("OutputOpen", "OutputProduce 12", ...)
//   QOUT_FLUSH_MORE=<n>    OutputFlush and OutputFormFeed answer 1 (more) n times, then 0
//   QOUT_FAIL=<call>       that call answers -1 (e.g. OutputInitPart, OutputProduce)
//   QOUT_EMPTY_LISTS=1     chunk lists come back with count 0
#include "outmodule_api.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The state behind one handle, kept from OutputOpen to OutputClose. The init, page and row calls
// append to bytes, and MakeList exposes that buffer through chunks and list without copying it. A
// list therefore holds only until bytes next changes or the handle is closed. OutputComplete
// empties the buffer; without it the next list repeats the old bytes ahead of the new ones.
struct ModuleState {
    int bits = 1;
    int flushesLeft = 0;
    bool draining = false;
    std::vector<std::uint8_t> bytes;
    std::vector<OutputChunk> chunks;
    OutputChunkList list{};
};

// Opens and closes the file for each line, so a test can read the trace between calls. The exports
// trace before their checks, so refused calls show up too.
void Trace(const std::string& line) {
    if (const char* file = std::getenv("QOUT_TRACE"))
        if (std::FILE* f = std::fopen(file, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
}

// The whole name must match: OutputInit does not also fail OutputInitTwo.
bool Fails(const char* call) {
    const char* f = std::getenv("QOUT_FAIL");
    return f && std::strcmp(f, call) == 0;
}

ModuleState* State(OutputHandleWord* h) {
    return h ? static_cast<ModuleState*>(*h) : nullptr;
}

void Put16(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
// A negative row keeps its two's complement bits, which Decode casts back: -1 travels as four FF
// bytes.
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

// Hands the state's bytes out as a list of chunks of at most 4096 bytes.
void MakeList(ModuleState& s, OutputChunkList** out) {
    s.chunks.clear();
    // Only the variable's presence counts, so even the value 0 turns this on. The bytes stay
    // pending.
    const bool empty = std::getenv("QOUT_EMPTY_LISTS") != nullptr;
    // 10000 pending bytes give chunks of 4096, 4096 and 1808.
    for (std::size_t at = 0; !empty && at < s.bytes.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, s.bytes.size() - at);
        s.chunks.push_back({s.bytes.data() + at, std::uint16_t(n), 0});
    }
    s.list.count = std::int16_t(s.chunks.size());
    // Taken after the loop, because push_back may move the array.
    s.list.chunks = s.chunks.data();
    *out = &s.list;
}

std::int16_t Header(OutputHandleWord* h, const PrintModeRecord* mode, const char* call) {
    Trace(call);
    ModuleState* s = State(h);
    if (!s || !mode || Fails(call))
        return -1;
    const int xres = PmrGet16(*mode, PMR_XRES), dotX = PmrGet16(*mode, PMR_DOT_XRES);
    // For example, xres 600 with a dot resolution of 1200 gives 2 bits; any other ratio gives 1.
    s->bits = dotX == 2 * xres ? 2 : 1;
    // The job header goes out with the first page.
    s->bytes.clear();
    s->bytes.push_back('J');
    Put16(s->bytes, unsigned(xres));
    Put16(s->bytes, unsigned(PmrGet16(*mode, PMR_YRES)));
    Put16(s->bytes, unsigned(PmrGet16(*mode, PMR_PAGE_WIDTH)));
    s->bytes.push_back(std::uint8_t(s->bits));
    return 0;
}

} // namespace

#define QOUT_EXPORT extern "C" __attribute__((visibility("default")))

QOUT_EXPORT std::int32_t OutputOpen(OutputHandleWord* h) {
    Trace("OutputOpen");
    if (!h || Fails("OutputOpen"))
        return -1;
    *h = new ModuleState;
    return 0;
}

QOUT_EXPORT std::int32_t OutputInit(OutputHandleWord* h, const PrintModeRecord* mode) {
    return Header(h, mode, "OutputInit");
}

#ifndef QOUT_WITHOUT_INIT_TWO
QOUT_EXPORT std::int32_t OutputInitTwo(OutputHandleWord* h, const PrintModeRecord* mode,
                                       std::uint32_t value) {
    // Header traces the bare name as well, so this call leaves two trace lines.
    Trace("OutputInitTwo " + std::to_string(value));
    return Header(h, mode, "OutputInitTwo");
}
#endif

QOUT_EXPORT std::int32_t OutputInitPart(OutputHandleWord* h, const PrintModeRecord* mode) {
    Trace("OutputInitPart");
    ModuleState* s = State(h);
    if (!s || !mode || Fails("OutputInitPart"))
        return -1;
    // Nothing is handed out here; the page start waits in bytes for the next list.
    s->bytes.push_back('P');
    for (const ExtraCommandNode* n = mode->extraCommands; n; n = n->next) {
        s->bytes.push_back('X');
        Put32(s->bytes, n->length);
        s->bytes.insert(s->bytes.end(), n->bytes, n->bytes + n->length);
    }
    return 0;
}

QOUT_EXPORT std::int32_t OutputProduce(OutputHandleWord* h, const OutputPlaneSet* set,
                                       OutputChunkList** out) {
    ModuleState* s = State(h);
    Trace("OutputProduce " + std::to_string(set ? set->row : -1));
    if (!s || !set || !out || Fails("OutputProduce"))
        return -1;
    std::vector<std::uint8_t>& b = s->bytes;
    b.push_back('R');
    Put32(b, std::uint32_t(set->row));
    std::uint8_t mask = 0;
    // Decode learns from the mask which slots follow, so it must be written before them and agree
    // with the loop below. Slots 0 and 2 give 5.
    for (int i = 0; i < OUTPUT_SLOTS; ++i)
        if (set->slot[i].row)
            mask |= std::uint8_t(1 << i);
    b.push_back(mask);
    for (int i = 0; i < OUTPUT_SLOTS; ++i) {
        const OutputPlaneSlot& p = set->slot[i];
        if (!p.row)
            continue;
        const int pixels = std::max<int>(p.pixels, 0), left = std::max<int>(p.leftSkip, 0),
                  right = std::max<int>(p.rightSkip, 0);
        // The start rounds down and the end rounds up, so partly used bytes are kept. With 100
        // pixels, skips of 10 and 5 and 1 bit, first is 1 and end is 12, so 11 bytes go out. The
        // max gives a count of 0 when the skips overlap.
        const int first = left * s->bits / 8;
        const int end = std::max(first, ((pixels - right) * s->bits + 7) / 8);
        Put16(b, unsigned(pixels));
        Put16(b, unsigned(left));
        Put16(b, unsigned(right));
        Put16(b, unsigned(first));
        Put16(b, unsigned(end - first));
        b.insert(b.end(), p.row + first, p.row + end);
    }
    MakeList(*s, out);
    return 0;
}

QOUT_EXPORT std::int32_t OutputComplete(OutputHandleWord* h, OutputChunkList* list) {
    Trace("OutputComplete");
    ModuleState* s = State(h);
    if (!s || Fails("OutputComplete"))
        return -1;
    // A list that is not this state's own still answers 0, but leaves the bytes pending.
    if (list == &s->list)
        s->bytes.clear();
    return 0;
}

namespace {

// Shared by flush and form feed, which also share the countdown. With QOUT_FLUSH_MORE=2 it starts
// at 3, and the calls answer 1, 1, 0. A refused call returns before counting.
std::int32_t Drain(OutputHandleWord* h, OutputChunkList** out, const char* call, int formFeed) {
    ModuleState* s = State(h);
    if (!s || !out || Fails(call))
        return -1;
    // The variable is read only when a round starts; changing it midway has no effect until the
    // next one.
    if (!s->draining) {
        const char* more = std::getenv("QOUT_FLUSH_MORE");
        s->flushesLeft = more ? std::max(0, std::atoi(more)) + 1 : 1;
        s->draining = true;
    }
    --s->flushesLeft;
    if (s->flushesLeft == 0) {
        s->draining = false;
        // OutputFlush passes -1 for no form feed. The end marks are written only on the last call
        // of a round, so a page ends once.
        if (formFeed >= 0) {
            s->bytes.push_back('F');
            Put16(s->bytes, unsigned(formFeed));
        }
        s->bytes.push_back('E');
    }
    MakeList(*s, out);
    return s->flushesLeft > 0 ? 1 : 0;
}

} // namespace

QOUT_EXPORT std::int32_t OutputFlush(OutputHandleWord* h, OutputChunkList** out) {
    Trace("OutputFlush");
    return Drain(h, out, "OutputFlush", -1);
}

QOUT_EXPORT std::int32_t OutputFormFeed(OutputHandleWord* h, OutputChunkList** out,
                                        std::uint32_t pageLength) {
    Trace("OutputFormFeed " + std::to_string(pageLength));
    return Drain(h, out, "OutputFormFeed", int(pageLength));
}

QOUT_EXPORT std::int32_t OutputClose(OutputHandleWord* h) {
    Trace("OutputClose");
    if (h) {
        // Frees the buffers that handed-out lists point into. The cleared word makes later calls
        // on this handle answer -1, except OutputOpen and OutputClose.
        delete State(h);
        *h = nullptr;
    }
    return 0;
}
