// Output module binding: the module named by the database is loaded once per job, nine
// procedures are bound by name, one plane set goes to it per printed row, and every chunk of
// command bytes it hands back goes to the caller's write callback. Only the low 16 bits of a
// procedure's result count.
#include "job.h"

#include "sysdeps.h"

#include <cstring>

namespace dmp {

namespace {

// Answers are read as signed 16-bit values: 0x0001FFFF becomes -1 and 0x00010000 becomes 0.
// Compared unconverted, a negative answer would pass as a large positive one.
std::int16_t R16(std::int32_t r) {
    return std::int16_t(r & 0xFFFF);
}

// Success is judged by the byte count the callback stores, not by what it returns; a callback that
// stores none has failed. A missing or empty list counts as success, and the first short write
// stops the list.
bool WriteChunkList(DmpJob& job, const OutputChunkList* list) {
    if (!list || list->count <= 0 || !list->chunks)
        return true;
    for (int i = 0; i < list->count; ++i) {
        const OutputChunk& c = list->chunks[i];
        if (c.length == 0)
            continue;
        std::uint32_t written = 0;
        job.write(job.context, c.bytes, c.length, &written);
        if (written != c.length)
            return false;
    }
    return true;
}

bool Produce(DmpJob& job, OutputPlaneSet& set) {
    const OutputProcTable& t = job.procs;
    OutputChunkList* list = nullptr;
    if (R16(t.produce(&job.outHandle, &set, &list)) != 0)
        return false;
    // The result is kept rather than returned at once: the list goes back through complete() even
    // when the caller's write failed.
    const bool written = WriteChunkList(job, list);
    if (R16(t.complete(&job.outHandle, list)) < 0)
        return false;
    return written;
}

// Asks the module for its remaining output, by form feed or by flush, for as long as it answers 1.
// An answer of 0 is the last round, and other answers fail.
bool Drain(DmpJob& job, bool formFeed) {
    const OutputProcTable& t = job.procs;
    bool ok = true, writeFailed = false;
    std::int32_t r = 0;
    do {
        OutputChunkList* list = nullptr;
        r = formFeed ? R16(t.formFeed(&job.outHandle, &list,
                                      std::uint16_t(PmrGet16(*job.mode1, PMR_FORM_FEED_LENGTH))))
                     : R16(t.flush(&job.outHandle, &list));
        if (r != 0 && r != 1) {
            ok = false;
            break;
        }
        // After one failed write the later lists are no longer written but are still completed, so
        // the module can run through to its final answer and the failure is reported at the end.
        if (!writeFailed && !WriteChunkList(job, list)) {
            writeFailed = true;
            ok = false;
        }
        if (R16(t.complete(&job.outHandle, list)) < 0) {
            ok = false;
            break;
        }
    } while (r == 1);
    // Cleared on the failing paths too, so StartOutputPage accepts a next page and EndDoc does not
    // try to end this one again.
    job.flags &= ~FlagPageOpen;
    return ok;
}

} // namespace

bool BindOutputModule(DmpJob& job) {
    const std::u16string path = QueryDriverFile(job, MPD_DRV_OUTPUT_MODULE);
    if (path.empty())
        return false;
    void* m = sys::LoadModule(path);
    if (!m)
        return false;
    OutputProcTable t{};
    t.open = reinterpret_cast<OutputOpenFn>(sys::FindProc(m, "OutputOpen"));
    t.initTwo = reinterpret_cast<OutputInitTwoFn>(sys::FindProc(m, "OutputInitTwo"));
    t.init = reinterpret_cast<OutputInitFn>(sys::FindProc(m, "OutputInit"));
    t.initPart = reinterpret_cast<OutputInitPartFn>(sys::FindProc(m, "OutputInitPart"));
    t.produce = reinterpret_cast<OutputProduceFn>(sys::FindProc(m, "OutputProduce"));
    t.complete = reinterpret_cast<OutputCompleteFn>(sys::FindProc(m, "OutputComplete"));
    t.flush = reinterpret_cast<OutputFlushFn>(sys::FindProc(m, "OutputFlush"));
    t.formFeed = reinterpret_cast<OutputFormFeedFn>(sys::FindProc(m, "OutputFormFeed"));
    t.close = reinterpret_cast<OutputCloseFn>(sys::FindProc(m, "OutputClose"));
    // initTwo is the one optional procedure. Its absence is recorded so that OpenOutputModule
    // calls init, which takes no value103D.
    if (!t.initTwo)
        job.flags |= FlagOutputInit;
    if (!t.open || !t.init || !t.initPart || !t.produce || !t.complete || !t.flush || !t.formFeed ||
        !t.close) {
        sys::FreeModule(m);
        return false;
    }
    // Stored after the check, so a bound job has its procedures complete except perhaps for
    // initTwo, and a failed bind leaves no pointers into the freed module.
    job.procs = t;
    job.procsBound = true;
    job.outModule = m;
    return true;
}

bool OpenOutputModule(DmpJob& job) {
    if (!job.procsBound)
        return false;
    bool ok = R16(job.procs.open(&job.outHandle)) >= 0;
    if (ok) {
        // The module's own file is loaded again as data and hung on mode1 before the init call,
        // which receives mode1. CloseOutputModule frees it.
        job.mode1->outputData = sys::LoadDataModule(QueryDriverFile(job, MPD_DRV_OUTPUT_MODULE));
        ok = job.mode1->outputData != nullptr;
    }
    if (ok) {
        const std::int32_t r = (job.flags & FlagOutputInit)
                                   ? job.procs.init(&job.outHandle, job.mode1)
                                   : job.procs.initTwo(&job.outHandle, job.mode1, job.value103D);
        ok = R16(r) >= 0;
    }
    if (!ok)
        CloseOutputModule(job);
    return ok;
}

bool StartOutputPage(DmpJob& job) {
    if ((job.flags & FlagPageOpen) || !job.procsBound || !job.procs.initPart) {
        // A page still open stays open: clearing it would leave the module's page unended.
        return false;
    }
    if (R16(job.procs.initPart(&job.outHandle, job.mode1)) >= 0) {
        job.flags |= FlagPageOpen;
        return true;
    }
    job.flags &= ~FlagPageOpen;
    return false;
}

bool ProducePlanes(DmpJob& job, int planeCount, std::uint8_t* const* rows, int pixels, int leftSkip,
                   int rightSkip, std::int32_t pageRow) {
    if (!job.procsBound || !(job.flags & FlagPageOpen))
        return false;
    OutputPlaneSet set{};
    // A row given out by the store entered it storeDelay rows earlier: with a delay of 2, the row
    // sent while page row 10 is entered carries number 8. Until a store returns rows the delay is
    // 0.
    set.row = pageRow - job.storeDelay;
    const bool store = job.flags & FlagPlaneStore;
    for (int i = 0; i < (planeCount == 1 ? 1 : planeCount); ++i) {
        const int plane = planeCount == 1 ? 3 : i;
        OutputPlaneSlot& s = set.slot[OUTPUT_SLOT_OF_PLANE[plane]];
        s.row = rows[plane];
        s.pixels = std::int16_t(pixels);
        // With the store on, the skips of the current row do not describe the delayed one, so the
        // full width is sent.
        s.leftSkip = std::int16_t(store ? 0 : leftSkip);
        s.rightSkip = std::int16_t(store ? 0 : rightSkip);
    }
    return Produce(job, set);
}

bool ProduceLineBuffers(DmpJob& job, int planeCount, int pixels, std::int32_t pageRow) {
    if (!job.procsBound || !(job.flags & FlagPageOpen))
        return false;
    OutputPlaneSet set{};
    set.row = pageRow - job.storeDelay;
    const bool noSkips =
        (job.flags & FlagPlaneStore) || ((job.flags & FlagMixedSpans) && (job.flags & FlagJoint));
    for (int i = 0; i < (planeCount == 1 ? 1 : planeCount); ++i) {
        const int plane = planeCount == 1 ? 3 : i;
        OutputPlaneSlot& s = set.slot[OUTPUT_SLOT_OF_PLANE[plane]];
        s.row = job.htRows[plane];
        s.pixels = std::int16_t(pixels);
        // Ink ranges are half-open: for 100 pixels with ink in [8, 61) the skips are 8 and 39. A
        // plane without ink, 0 to 0, gets a right skip of the full width.
        s.leftSkip = std::int16_t(noSkips ? 0 : job.inkStart[plane]);
        s.rightSkip = std::int16_t(noSkips ? 0 : pixels - job.inkEnd[plane]);
    }
    return Produce(job, set);
}

bool EndOutputPage(DmpJob& job) {
    if (!job.procsBound || !job.mode1 || !(job.flags & FlagPageOpen))
        return false;
    return Drain(job, PmrGet16(*job.mode1, PMR_FORM_FEED) == 1);
}

bool EndOutputJob(DmpJob& job) {
    if (!job.procsBound)
        return false;
    return Drain(job, false);
}

// Must run before UnbindOutputModule, which drops the close procedure. Handle and data pointer are
// nulled once released, so a second call does not release them twice.
void CloseOutputModule(DmpJob& job) {
    if (job.outHandle && job.procsBound && job.procs.close) {
        job.procs.close(&job.outHandle);
        job.outHandle = nullptr;
    }
    if (job.mode1 && job.mode1->outputData) {
        sys::FreeModule(job.mode1->outputData);
        job.mode1->outputData = nullptr;
    }
    job.flags &= ~FlagPageOpen;
}

void UnbindOutputModule(DmpJob& job) {
    job.procs = {};
    job.procsBound = false;
    if (job.outModule)
        sys::FreeModule(job.outModule);
    job.outModule = nullptr;
}

} // namespace dmp
