// The per-process table of kernel-object handles.
//
// A handle value is ((generation << 16) | slot) << 4 | 0x4: never 0, never all ones, and a
// value of a closed slot or of the previous machine carries a generation the slot no longer
// has, so it is refused with 6 instead of reaching another object.
#include "qp/error.h"
#include "qp/machine.h"
#include "qp/types.h"

#include "runtime_internal.h"

#include <mutex>
#include <vector>

namespace qp {
namespace {

struct Slot {
    std::shared_ptr<KernelObject> object;
    std::uint32_t generation = 1;
};

struct Table {
    std::mutex lock;
    std::vector<Slot> slots;
    std::vector<std::uint32_t> free;
    std::size_t open = 0;
};

Table& TheTable() {
    static Table* table = new Table; // handles may be closed from static destructors
    return *table;
}

constexpr std::uintptr_t kTag = 0x4;

HANDLE Encode(std::uint32_t slot, std::uint32_t generation) {
    std::uintptr_t value = ((static_cast<std::uintptr_t>(generation & 0xFFFFFF) << 16) | slot) << 4 | kTag;
    return reinterpret_cast<HANDLE>(value);
}

// The values of the predefined registry keys (HKEY_CLASSES_ROOT .. HKEY_DYN_DATA), which a
// handle must never take: slot 0 reaches HKEY_PERFORMANCE_DATA at generation 0x800.
bool IsPredefinedKeyValue(HANDLE h) {
    const auto value = reinterpret_cast<std::uintptr_t>(h);
    return value >= 0x80000000u && value <= 0x80000006u;
}

bool Decode(HANDLE h, std::uint32_t& slot, std::uint32_t& generation) {
    auto value = reinterpret_cast<std::uintptr_t>(h);
    if (!h || h == INVALID_HANDLE_VALUE || (value & 0xF) != kTag)
        return false;
    value >>= 4;
    slot = static_cast<std::uint32_t>(value & 0xFFFF);
    generation = static_cast<std::uint32_t>(value >> 16);
    return true;
}

// Closing the previous machine's handles: drop every object (outside the lock, since an
// object's destructor may close other handles).
void CloseAll() {
    std::vector<std::shared_ptr<KernelObject>> dropped;
    Table& t = TheTable();
    {
        std::lock_guard guard(t.lock);
        for (std::uint32_t i = 0; i < t.slots.size(); ++i) {
            Slot& s = t.slots[i];
            if (s.object) {
                dropped.push_back(std::move(s.object));
                s.object.reset();
                ++s.generation;
                t.free.push_back(i);
            }
        }
        t.open = 0;
    }
    for (auto& object : dropped)
        if (object.use_count() == 1)
            object->OnClose();
}

const ResetOnSwitch resetHandles(CloseAll);

} // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    std::uint32_t slot;
    if (!t.free.empty()) {
        slot = t.free.back();
        t.free.pop_back();
    } else {
        if (t.slots.size() >= 0xFFFF) {
            SetLastError(ERROR_NO_SYSTEM_RESOURCES);
            return nullptr;
        }
        slot = static_cast<std::uint32_t>(t.slots.size());
        t.slots.emplace_back();
    }
    while (IsPredefinedKeyValue(Encode(slot, t.slots[slot].generation)))
        ++t.slots[slot].generation;
    t.slots[slot].object = std::move(object);
    ++t.open;
    return Encode(slot, t.slots[slot].generation);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    std::uint32_t slot, generation;
    Table& t = TheTable();
    if (Decode(h, slot, generation)) {
        std::lock_guard guard(t.lock);
        if (slot < t.slots.size() && (t.slots[slot].generation & 0xFFFFFF) == generation &&
            t.slots[slot].object)
            return t.slots[slot].object;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL CloseHandle(HANDLE h) {
    std::uint32_t slot, generation;
    std::shared_ptr<KernelObject> object;
    Table& t = TheTable();
    if (Decode(h, slot, generation)) {
        std::lock_guard guard(t.lock);
        if (slot < t.slots.size() && (t.slots[slot].generation & 0xFFFFFF) == generation &&
            t.slots[slot].object) {
            object = std::move(t.slots[slot].object);
            t.slots[slot].object.reset();
            ++t.slots[slot].generation;
            t.free.push_back(slot);
            --t.open;
        }
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Other handles to the same object (DuplicateKernelHandle) keep it open.
    if (object.use_count() == 1)
        return object->OnClose();
    return TRUE;
}

HANDLE DuplicateKernelHandle(HANDLE h) {
    auto object = LookupHandle(h);
    if (!object)
        return nullptr;
    return InsertHandle(std::move(object));
}

std::size_t OpenHandleCount() {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    return t.open;
}

} // namespace qp
