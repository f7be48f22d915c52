// The command stream of the stand-in output module, and its decoder.
//
// Stream (all numbers little-endian):
//   'J' u16 xres u16 yres u16 pageWidth u8 bitsPerPixel      job header (OutputInit/InitTwo)
//   'P'                                                        page start (OutputInitPart)
//   'X' u32 length, bytes                                      one extra command (at page start)
//   'R' i32 row u8 slotMask, then per set slot in slot order:
//        u16 pixels u16 leftSkip u16 rightSkip u16 firstByte u16 byteCount, bytes
//                                                              one printed row; the bytes are the
//                                                              row's bytes [firstByte, +byteCount)
//   'F' u16 pageLength                                         form feed (OutputFormFeed)
//   'E'                                                        page end (OutputFlush)
// Bits per pixel: 2 in a print mode whose dot grid doubles the x resolution, else 1.
#pragma once

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qout {

struct DecodedPage {
    std::vector<std::string> extras;
    // Per slot: rows by row number, each the unpacked row bytes (pageWidth pixels wide).
    std::map<int, std::map<int, std::vector<std::uint8_t>>> slots;
    int formFeedLength = -1;
    bool ended = false;
};

struct DecodedJob {
    int xres = 0, yres = 0, pageWidth = 0, bits = 1;
    std::vector<DecodedPage> pages;
    std::string error;
};

inline DecodedJob Decode(const std::vector<std::uint8_t>& s) {
    DecodedJob job;
    std::size_t at = 0;
    auto need = [&](std::size_t n) { return at + n <= s.size(); };
    auto u16 = [&] {
        const unsigned v = s[at] | s[at + 1] << 8;
        at += 2;
        return int(v);
    };
    auto u32 = [&] {
        const std::uint32_t v = std::uint32_t(s[at]) | std::uint32_t(s[at + 1]) << 8 |
                                std::uint32_t(s[at + 2]) << 16 | std::uint32_t(s[at + 3]) << 24;
        at += 4;
        return v;
    };
    while (at < s.size()) {
        const char tag = char(s[at++]);
        if (tag == 'J' && need(7)) {
            job.xres = u16();
            job.yres = u16();
            job.pageWidth = u16();
            job.bits = s[at++];
        } else if (tag == 'P') {
            job.pages.emplace_back();
        } else if (tag == 'X' && need(4) && !job.pages.empty()) {
            const std::uint32_t n = u32();
            if (!need(n))
                break;
            job.pages.back().extras.emplace_back(s.begin() + std::ptrdiff_t(at),
                                                 s.begin() + std::ptrdiff_t(at + n));
            at += n;
        } else if (tag == 'R' && need(5) && !job.pages.empty()) {
            const int row = int(std::int32_t(u32()));
            const int mask = s[at++];
            for (int slot = 0; slot < 7; ++slot) {
                if (!(mask & (1 << slot)))
                    continue;
                if (!need(10)) {
                    job.error = "truncated row";
                    return job;
                }
                const int pixels = u16();
                u16();
                u16();
                const int first = u16(), count = u16();
                if (!need(std::size_t(count))) {
                    job.error = "truncated row bytes";
                    return job;
                }
                std::vector<std::uint8_t> bytes(std::size_t((pixels * job.bits + 7) / 8), 0);
                for (int i = 0; i < count && std::size_t(first + i) < bytes.size(); ++i)
                    bytes[std::size_t(first + i)] = s[at + std::size_t(i)];
                at += std::size_t(count);
                job.pages.back().slots[slot][row] = std::move(bytes);
            }
        } else if (tag == 'F' && need(2) && !job.pages.empty()) {
            job.pages.back().formFeedLength = u16();
        } else if (tag == 'E' && !job.pages.empty()) {
            job.pages.back().ended = true;
        } else {
            job.error = std::string("unexpected tag ") + tag;
            return job;
        }
    }
    return job;
}

// The share of the dot positions of a slot that are set in the pixels [x0, x1) x [y0, y1); each
// pixel holds `bits` dot positions. Rows the stream left out have no dots.
inline double DotCoverage(const DecodedPage& page, int slot, int x0, int y0, int x1, int y1, int bits = 1) {
    const auto found = page.slots.find(slot);
    int dots = 0, total = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            total += bits;
            if (found == page.slots.end())
                continue;
            const auto it = found->second.find(y);
            const std::size_t at = std::size_t(x) * std::size_t(bits);
            if (it == found->second.end() || at / 8 >= it->second.size())
                continue;
            const unsigned v = (it->second[at / 8] >> (8 - bits - at % 8)) & ((1u << bits) - 1);
            dots += std::popcount(v);
        }
    return total ? double(dots) / total : 0;
}

} // namespace qout
