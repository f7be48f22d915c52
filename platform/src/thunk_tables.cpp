// The thunk stand-in's two tables. Both are small and looked up by value under one lock; the
// descriptor check keeps every translated address inside its segment, so a 16-bit caller's bad
// pointer becomes null instead of a stray read.
#include "qp/thunk.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

namespace qp {

namespace {

struct Segment {
    std::byte* base;
    std::size_t limit;
};

struct Tables {
    std::mutex lock;
    std::map<std::pair<WOW_HANDLE_TYPE, WORD>, DWORD> to32;
    std::map<std::pair<WOW_HANDLE_TYPE, DWORD>, WORD> to16;
    std::map<WORD, Segment> segments;
};

Tables& TheTables() {
    static Tables t;
    return t;
}

// The full window handle and the window handle are one kind here.
WOW_HANDLE_TYPE KindOf(WOW_HANDLE_TYPE type) {
    return type == WOW_TYPE_FULLHWND ? WOW_TYPE_HWND : type;
}

} // namespace

DWORD WOWHandle32(WORD handle16, WOW_HANDLE_TYPE type) {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    const auto it = t.to32.find({KindOf(type), handle16});
    return it == t.to32.end() ? 0 : it->second;
}

WORD WOWHandle16(DWORD handle32, WOW_HANDLE_TYPE type) {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    const auto it = t.to16.find({KindOf(type), handle32});
    return it == t.to16.end() ? 0 : it->second;
}

LPVOID WOWGetVDMPointer(DWORD address, DWORD size, BOOL protectedMode) {
    if (!protectedMode)
        return nullptr;
    const WORD selector = WORD(address >> 16);
    const std::size_t offset = address & 0xFFFF;
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    const auto it = t.segments.find(selector);
    if (it == t.segments.end() || offset > it->second.limit || size > it->second.limit - offset)
        return nullptr;
    return it->second.base + offset;
}

namespace thunk {

void MapHandle(WORD handle16, DWORD handle32, WOW_HANDLE_TYPE type) {
    if (handle16 == 0 || handle32 == 0)
        return;
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    const WOW_HANDLE_TYPE kind = KindOf(type);
    if (const auto old = t.to32.find({kind, handle16}); old != t.to32.end())
        t.to16.erase({kind, old->second});
    t.to32[{kind, handle16}] = handle32;
    t.to16[{kind, handle32}] = handle16;
}

void MapSelector(WORD selector, void* base, std::size_t limit) {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    t.segments[selector] = Segment{static_cast<std::byte*>(base), base ? limit : 0};
}

void UnmapSelector(WORD selector) {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    t.segments.erase(selector);
}

void ResetTables() {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    t.to32.clear();
    t.to16.clear();
    t.segments.clear();
}

} // namespace thunk
} // namespace qp
