// PackBits encoder and decoder.
//
// The encoder is a four-state machine (base, literal, run, literal-run) over runs of equal
// bytes. Its one refinement over the plain scheme: a two-byte run that follows a literal group
// and is itself followed by a single byte is folded back into the literal group, which saves
// the header of a new literal group. One pass, no allocation; the caller owns both buffers.
#include "packbits.h"

#include <algorithm>
#include <cstring>

namespace quintrel::device {

namespace {

enum class State { Base, Literal, Run, LiteralRun };

constexpr std::size_t kMaxGroup = 128;

} // namespace

uint8_t* PackBitsEncode(const uint8_t* in, uint8_t* out, int32_t* length, const std::size_t* capacity) {
    const std::size_t n = *length > 0 ? static_cast<std::size_t>(*length) : 0;
    const std::size_t cap = capacity ? *capacity : PackBitsMaxEncodedSize(n);
    std::size_t o = 0;
    std::size_t literalHeader = 0; // offset of the open literal group's header
    bool lastWasTwoRun = false;    // the last group written is a run of exactly two bytes
    State state = State::Base;

    auto openLiteral = [&](uint8_t b) {
        if (o + 2 > cap)
            return false;
        literalHeader = o;
        out[o++] = 0;
        out[o++] = b;
        lastWasTwoRun = false;
        return true;
    };
    auto writeRun = [&](uint8_t b, std::size_t& left) {
        if (o + 2 > cap)
            return false;
        const std::size_t group = std::min(left, kMaxGroup);
        out[o++] = static_cast<uint8_t>(257 - group);
        out[o++] = b;
        lastWasTwoRun = group == 2;
        left -= group;
        return true;
    };

    std::size_t i = 0;
    while (i < n) {
        // Fast path: single bytes appended to an open literal group, copied in one go. Each is
        // exactly what the literal state does with a run of one.
        if (state == State::Literal) {
            std::size_t k = i;
            const std::size_t room = 127u - out[literalHeader];
            const std::size_t limit = std::min({n, i + room, i + (cap - std::min(cap, o))});
            while (k < limit && (k + 1 == n || in[k] != in[k + 1]))
                ++k;
            if (k > i) {
                std::memcpy(out + o, in + i, k - i);
                o += k - i;
                out[literalHeader] = static_cast<uint8_t>(out[literalHeader] + (k - i));
                lastWasTwoRun = false;
                if (out[literalHeader] == 127)
                    state = State::Base;
                i = k;
                continue;
            }
        }
        const uint8_t b = in[i];
        std::size_t run = 1;
        while (i + run < n && in[i + run] == b)
            ++run;
        i += run;

        std::size_t left = run;
        while (left > 0) {
            bool ok = true;
            switch (state) {
            case State::Base:
                if (left == 1) {
                    ok = openLiteral(b);
                    left = 0;
                    state = State::Literal;
                } else {
                    ok = writeRun(b, left);
                    state = State::Run;
                }
                break;
            case State::Literal:
                if (left == 1) {
                    if (o + 1 > cap) {
                        ok = false;
                        break;
                    }
                    out[o++] = b;
                    lastWasTwoRun = false;
                    left = 0;
                    if (++out[literalHeader] == 127)
                        state = State::Base;
                } else {
                    ok = writeRun(b, left);
                    state = State::LiteralRun;
                }
                break;
            case State::Run:
                if (left == 1) {
                    ok = openLiteral(b);
                    left = 0;
                    state = State::Literal;
                } else {
                    ok = writeRun(b, left);
                }
                break;
            case State::LiteralRun:
                // The two-run group sits right behind the literal group: turn its header into
                // the first of its two bytes, and the literal grows by two.
                if (left == 1 && lastWasTwoRun && out[literalHeader] < 126) {
                    out[o - 2] = out[o - 1];
                    out[literalHeader] = static_cast<uint8_t>(out[literalHeader] + 2);
                    lastWasTwoRun = false;
                    state = out[literalHeader] == 127 ? State::Base : State::Literal;
                } else {
                    state = State::Run;
                }
                break; // b is handled again in the new state
            }
            if (!ok) {
                *length = 0;
                return nullptr;
            }
        }
    }
    *length = static_cast<int32_t>(o);
    return out;
}

bool PackBitsDecode(const uint8_t* in, uint8_t* out, int32_t* length, std::size_t capacity) {
    const std::size_t n = *length > 0 ? static_cast<std::size_t>(*length) : 0;
    std::size_t i = 0;
    std::size_t o = 0;
    bool clean = true;
    while (i < n) {
        const uint8_t h = in[i++];
        if (h == 128)
            break; // end of data, as RunLengthDecode reads it
        if (h > 128) {
            const std::size_t count = 257u - h;
            if (i >= n) {
                clean = false;
                break;
            }
            const uint8_t value = in[i++];
            if (count <= 16 && capacity - o >= 16) {
                // Short runs dominate real bands: one fixed-size store instead of a library call.
                // The bytes past the run are overwritten by what follows or lie beyond the result.
                std::memset(out + o, value, 16);
                o += count;
                continue;
            }
            const std::size_t room = std::min(count, capacity - o);
            std::memset(out + o, value, room);
            o += room;
            if (room < count) {
                clean = false;
                break;
            }
        } else {
            const std::size_t count = h + 1u;
            if (count <= 16 && n - i >= 16 && capacity - o >= 16) {
                std::memcpy(out + o, in + i, 16);
                o += count;
                i += count;
                continue;
            }
            const std::size_t avail = std::min(count, n - i);
            const std::size_t room = std::min(avail, capacity - o);
            std::memcpy(out + o, in + i, room);
            o += room;
            i += avail;
            if (room < count) {
                clean = false;
                break;
            }
        }
    }
    *length = static_cast<int32_t>(o);
    return clean;
}

} // namespace quintrel::device
