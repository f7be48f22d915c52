// The global, local and process heaps, all on the C library's malloc.
//
// A block is the malloc pointer itself (also as the "handle" of a moveable block), so a block
// may be freed by any module, and the Parts' GlobalLock(h) == h holds. What Windows keeps in its
// handle table (requested size, lock count, heap kind) lives in one side table under a mutex,
// which also feeds the counters tests use to prove a job leaves nothing allocated.
#include "qp/error.h"
#include "qp/runtime.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace qp {
namespace {

// The Global, Local and Heap functions are thin layers over Allocate, Reallocate and Release,
// which make the C library call and keep the block table and the per-kind counters in step. A
// pointer absent from the table is refused before it can reach realloc or free. The table and
// counters are touched only under the state's lock; Find doesn't take it, so its callers must. An
// armed countdown can make a chosen allocation fail as if memory had run out.
struct Block {
    HeapKind kind;
    std::size_t size;
    unsigned locks;
    UINT flags;
};

// The mutex guards blocks and counters together, so the totals match the table whenever it is
// free. The countdown is atomic because it is used without the lock.
struct HeapState {
    std::mutex lock;
    std::unordered_map<void*, Block> blocks;
    // Indexed by the HeapKind value, so each kind must stay below 3.
    HeapCounters counters[3] = {};
    std::atomic<std::size_t> failCountdown{0};
};

// Built on first use, so allocations made during static initialisation find it ready.
HeapState& State() {
    static HeapState* state = new HeapState; // outlives every static destructor that frees
    return *state;
}

// Tagged values for heap handles; the process heap is one of them.
std::uintptr_t kProcessHeap = 0x48454150; // "HEAP"
std::atomic<std::uintptr_t> g_nextHeap{0x48454151};

// Returns true for the one call that takes the count from 1 to 0. Armed with 3, two calls pass,
// the third fails and later ones pass again.
bool ShouldFail() {
    HeapState& s = State();
    std::size_t n = s.failCountdown.load();
    while (n > 0) {
        // A failed exchange reloads n, so the loop retries with the current count and no two
        // threads use up the same step.
        if (s.failCountdown.compare_exchange_weak(n, n - 1))
            return n == 1;
    }
    return false;
}

void* Allocate(HeapKind kind, std::size_t bytes, bool zero, UINT flags) {
    // Checked before any memory is taken, so a forced failure leaves table and counters unchanged.
    if (ShouldFail()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // malloc(0) may return null; Windows hands out a zero-size block.
    void* p = zero ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HeapState& s = State();
    std::lock_guard guard(s.lock);
    // Records the size asked for, so a zero-size block reports 0 although one byte was allocated.
    s.blocks[p] = Block{kind, bytes, 0, flags};
    HeapCounters& c = s.counters[static_cast<int>(kind)];
    ++c.liveBlocks;
    c.liveBytes += bytes;
    ++c.allocations;
    return p;
}

// Looks up the old size under the lock, resizes without it, then locks again to move the entry.
// The caller must not free or resize the same block from another thread meanwhile.
void* Reallocate(HeapKind kind, void* p, std::size_t bytes, bool zero) {
    HeapState& s = State();
    std::size_t oldSize = 0;
    {
        std::lock_guard guard(s.lock);
        auto it = s.blocks.find(p);
        if (it == s.blocks.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        oldSize = it->second.size;
    }
    if (ShouldFail()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* q = std::realloc(p, bytes ? bytes : 1);
    // When realloc fails the old block is untouched, so its entry stays and the caller still owns
    // it.
    if (!q) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only the added tail is cleared: growing from 10 to 16 bytes zeroes bytes 10 to 15.
    if (zero && bytes > oldSize)
        std::memset(static_cast<char*>(q) + oldSize, 0, bytes - oldSize);
    std::lock_guard guard(s.lock);
    auto it = s.blocks.find(p);
    // Copied out before the erase invalidates the iterator. Kind, flags and lock count move to the
    // new address, and erasing first also works when q equals p.
    Block block = it->second;
    s.blocks.erase(it);
    HeapCounters& c = s.counters[static_cast<int>(block.kind)];
    // The block count doesn't change, and the bytes go to the kind that first allocated the block,
    // whichever function resizes it.
    c.liveBytes = c.liveBytes - block.size + bytes;
    ++c.allocations;
    block.size = bytes;
    s.blocks[q] = block;
    (void)kind;
    return q;
}

bool Release(void* p) {
    HeapState& s = State();
    {
        std::lock_guard guard(s.lock);
        auto it = s.blocks.find(p);
        if (it == s.blocks.end())
            return false;
        HeapCounters& c = s.counters[static_cast<int>(it->second.kind)];
        --c.liveBlocks;
        c.liveBytes -= it->second.size;
        s.blocks.erase(it);
    }
    // Freed only after the entry is gone. In the other order another thread could be given the
    // same address and have its new entry erased.
    std::free(p);
    return true;
}

// The caller must hold the state's lock, and keep it while using the result, since a release on
// another thread would destroy the entry.
Block* Find(void* p) {
    auto& blocks = State().blocks;
    auto it = blocks.find(p);
    return it == blocks.end() ? nullptr : &it->second;
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    return Allocate(HeapKind::Global, bytes, flags & GMEM_ZEROINIT, flags);
}

HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
    constexpr UINT GMEM_MODIFY = 0x80;
    // Changes only the moveable bit; the size argument is ignored and the block stays where it is.
    if (flags & GMEM_MODIFY) {
        std::lock_guard guard(State().lock);
        Block* b = Find(mem);
        if (!b) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        b->flags = (b->flags & ~GMEM_MOVEABLE) | (flags & GMEM_MOVEABLE);
        return mem;
    }
    return Reallocate(HeapKind::Global, mem, bytes, flags & GMEM_ZEROINIT);
}

// Null means success, including for a null argument; on failure the handle itself comes back.
HGLOBAL GlobalFree(HGLOBAL mem) {
    if (!mem)
        return nullptr;
    if (!Release(mem)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return mem;
    }
    return nullptr;
}

LPVOID GlobalLock(HGLOBAL mem) {
    std::lock_guard guard(State().lock);
    Block* b = Find(mem);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Fixed blocks aren't counted, so their lock count stays as it was.
    if (b->flags & GMEM_MOVEABLE)
        ++b->locks;
    return mem;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    std::lock_guard guard(State().lock);
    Block* b = Find(mem);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (b->locks > 0)
        --b->locks;
    if (b->locks > 0)
        return TRUE;
    // FALSE has two meanings, told apart by the last error: success here means the block is no
    // longer locked. After two locks, the first unlock returns TRUE and the second FALSE.
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

SIZE_T GlobalSize(HGLOBAL mem) {
    std::lock_guard guard(State().lock);
    Block* b = Find(mem);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return b->size;
}

// Only a block's start address is in the table, so a pointer into its middle is refused.
HGLOBAL GlobalHandle(LPCVOID block) {
    std::lock_guard guard(State().lock);
    if (!Find(const_cast<void*>(block))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<void*>(block);
}

UINT GlobalFlags(HGLOBAL mem) {
    std::lock_guard guard(State().lock);
    Block* b = Find(mem);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0x8000; // GMEM_INVALID_HANDLE
    }
    return b->locks & 0xFF;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    return Allocate(HeapKind::Local, bytes, flags & LMEM_ZEROINIT, flags);
}
HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags) {
    return Reallocate(HeapKind::Local, mem, bytes, flags & LMEM_ZEROINIT);
}
// Can share GlobalFree because Release takes the kind from the table, so the Local counters are
// the ones reduced.
HLOCAL LocalFree(HLOCAL mem) {
    return GlobalFree(mem);
}
LPVOID LocalLock(HLOCAL mem) {
    return GlobalLock(mem);
}
BOOL LocalUnlock(HLOCAL mem) {
    return GlobalUnlock(mem);
}
SIZE_T LocalSize(HLOCAL mem) {
    return GlobalSize(mem);
}

HANDLE GetProcessHeap() {
    return reinterpret_cast<HANDLE>(kProcessHeap);
}

// The handle is only a fresh number. Blocks from each heap are recorded alike under
// HeapKind::Process.
HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T) {
    return reinterpret_cast<HANDLE>(g_nextHeap++);
}
BOOL HeapDestroy(HANDLE heap) {
    if (!heap || heap == GetProcessHeap()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (!heap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return Allocate(HeapKind::Process, bytes, flags & HEAP_ZERO_MEMORY, 0);
}

// A null block is an error here, whereas C's realloc would allocate a new one.
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
    if (!heap || !block) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Reallocate(HeapKind::Process, block, bytes, flags & HEAP_ZERO_MEMORY);
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID block) {
    if (!block)
        return TRUE;
    if (!Release(block)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

SIZE_T HeapSize(HANDLE, DWORD, LPCVOID block) {
    std::lock_guard guard(State().lock);
    Block* b = Find(const_cast<void*>(block));
    // Failure is the largest SIZE_T, because 0 is a valid block size.
    return b ? b->size : static_cast<SIZE_T>(-1);
}

HeapCounters GetHeapCounters(HeapKind kind) {
    std::lock_guard guard(State().lock);
    return State().counters[static_cast<int>(kind)];
}

// The live figures are kept, because blocks still in the table will be subtracted from them when
// freed, and a zeroed counter would wrap.
void ResetHeapCounters() {
    HeapState& s = State();
    std::lock_guard guard(s.lock);
    for (auto& c : s.counters)
        c.allocations = 0;
}

// 1 fails the next allocation and 0 disarms the countdown. All three kinds share it, and resizing
// a known block uses up a step too.
void FailNthAllocation(std::size_t n) {
    State().failCountdown = n;
}

} // namespace qp
