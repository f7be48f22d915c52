// Printer handles: slots of this process's table with a generation count, so a stale or foreign
// value gives 6 and never reaches another printer. A machine switch makes every handle stale.
#include "spool_internal.h"

#include "qp/machine.h"
#include "qp/runtime.h"

#include <cstdint>
#include <mutex>

namespace qp::spool::detail {

namespace {

// A closed slot stays in the table and keeps its generation, which lets the next user of the slot
// get a different handle value.
struct Slot {
    std::uint16_t generation = 0;
    bool used = false;
    PrinterRef ref;
};

// Guards g_Slots and everything in it. The mutex is not recursive, so code that holds it must not
// call the functions below that lock it.
std::mutex g_Lock;
std::vector<Slot> g_Slots;
std::once_flag g_HookOnce;

void RegisterHook() {
    std::call_once(g_HookOnce, [] {
        RegisterResetHook([] {
            std::lock_guard lock(g_Lock);
            for (auto& s : g_Slots) {
                s.used = false;
                // Stepping the generation as well as freeing the slot keeps old handles from
                // matching once the slot is used again.
                ++s.generation;
            }
        });
    });
}

// Handle value: slot index + 1 in the high half, generation in the low 16 bits.
constexpr unsigned kGenerationBits = 16;
constexpr std::uintptr_t kGenerationMask = (std::uintptr_t(1) << kGenerationBits) - 1;

// The slot of a live handle; call with the lock held.
Slot* Find(HANDLE h) {
    const auto v = reinterpret_cast<std::uintptr_t>(h);
    // Null and any other value below 0x10000 have no slot part. Testing this first keeps the
    // subtraction below from wrapping.
    if ((v >> kGenerationBits) == 0)
        return nullptr;
    // For 0x20003 the high half 2 gives index 1, and the low half must equal that slot's
    // generation, 3.
    const std::size_t index = (v >> kGenerationBits) - 1;
    if (index >= g_Slots.size() || !g_Slots[index].used ||
        g_Slots[index].generation != std::uint16_t(v & kGenerationMask))
        return nullptr;
    return &g_Slots[index];
}

} // namespace

// Takes the first free slot and adds one when all are in use. The first open in an empty table
// gives slot 0 and generation 1, so the handle is 0x10001.
HANDLE OpenHandle(PrinterRef ref) {
    RegisterHook();
    std::lock_guard lock(g_Lock);
    std::size_t index = 0;
    while (index < g_Slots.size() && g_Slots[index].used)
        ++index;
    if (index == g_Slots.size())
        g_Slots.emplace_back();
    Slot& slot = g_Slots[index];
    // Must change before the handle is built, so that the slot's previous handle stops matching.
    ++slot.generation;
    slot.used = true;
    slot.ref = std::move(ref);
    return reinterpret_cast<HANDLE>((std::uintptr_t(index + 1) << kGenerationBits) | slot.generation);
}

// Checks in a fixed order: the handle, then the record pointer, then that the printer is local. A
// call with several faults reports the first.
std::optional<PrinterRef> LocalPrinterOf(HANDLE h, const void* record) {
    auto ref = LookupHandle(h);
    if (!ref || ref->printer.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    if (!record) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    if (!ref->server.empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return std::nullopt;
    }
    return ref;
}

// Keeps open handles working after a local printer is renamed. Handles to a printer of the same
// name on another server are left alone.
void RenameHandles(std::string_view from, std::string_view to) {
    std::lock_guard lock(g_Lock);
    for (Slot& slot : g_Slots) {
        if (slot.used && slot.ref.server.empty() && EqualNoCase(slot.ref.printer, from))
            slot.ref.printer = std::string(to);
    }
}

// Returns a copy, so callers can use it without the lock; later changes to the slot do not show in
// it.
std::optional<PrinterRef> LookupHandle(HANDLE h) {
    std::lock_guard lock(g_Lock);
    if (const Slot* slot = Find(h))
        return slot->ref;
    return std::nullopt;
}

bool SetHandleDocument(HANDLE h, DWORD job, std::string documentName) {
    std::lock_guard lock(g_Lock);
    Slot* slot = Find(h);
    if (slot) {
        slot->ref.document = job;
        slot->ref.documentName = std::move(documentName);
    }
    return slot != nullptr;
}

// Closing a handle twice returns false the second time, because Find accepts used slots only.
bool CloseHandle(HANDLE h) {
    std::lock_guard lock(g_Lock);
    Slot* slot = Find(h);
    if (slot)
        slot->used = false;
    return slot != nullptr;
}

} // namespace qp::spool::detail
