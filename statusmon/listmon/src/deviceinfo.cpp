/*
 * Turns the library's packed device records into DeviceInfo values and back. FetchDeviceInfo makes
 * the call, growing its buffer when told to, and hands the bytes to ParseDeviceInfo, which steps
 * from record to record by the size it works out from four length words. EncodeDeviceInfo writes
 * the same little-endian layout: a 20-byte head, the NUL-ended model and mdl, the raw frame, then
 * the NUL-ended cartridge list.
 */
#include "deviceinfo.h"

#include <cstring>

namespace listora {

namespace {

constexpr std::size_t kHeadSize = 20;
// Smaller than the smallest record, which is 23 bytes with every length 0, so no record fits and
// the first call serves to learn the size.
constexpr uint32_t kFirstSize = 21;
constexpr uint32_t kTooSmall = 3;

uint16_t Word(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t Long(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint32_t>(Word(b, at)) | static_cast<uint32_t>(Word(b, at + 2)) << 16;
}
void PutWord(std::vector<uint8_t>& out, std::size_t at, std::size_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutLong(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    PutWord(out, at, v & 0xFFFF);
    PutWord(out, at + 2, v >> 16);
}

// A text of `length` bytes followed by its NUL, with no NUL inside.
std::optional<std::string> TextAt(std::span<const uint8_t> b, std::size_t at, std::size_t length) {
    // Testing at + length against the size first keeps the NUL's own index inside the buffer
    // before it is read.
    if (at + length >= b.size() || b[at + length] != 0 || std::memchr(b.data() + at, 0, length))
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(b.data() + at), length);
}

} // namespace

std::optional<std::vector<DeviceInfo>> ParseDeviceInfo(std::span<const uint8_t> bytes, uint32_t count) {
    std::vector<DeviceInfo> out;
    std::size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const auto record = bytes.subspan(std::min(at, bytes.size()));
        // A count larger than the records present ends here and drops those already read; a count
        // of 0 gives an empty vector, not none.
        if (record.size() < kHeadSize)
            return std::nullopt;
        const std::size_t a = Word(record, 12), b = Word(record, 14), c = Word(record, 16),
                          d = Word(record, 18);
        // The head's 20 bytes and three closing NULs make 23. With a = 3, b = 2, c = 4, d = 0 the
        // size is 32: model at 20, mdl at 24, frame at 27 to 30, last NUL at 31.
        const std::size_t size = 23 + a + b + c + d;
        if (size > record.size())
            return std::nullopt;
        DeviceInfo info;
        info.flags = Long(record, 4);
        info.second = Long(record, 8);
        auto model = TextAt(record, 20, a);
        auto mdl = TextAt(record, 21 + a, b);
        if (!model || !mdl || record[22 + a + b + c + d] != 0)
            return std::nullopt;
        info.model = std::move(*model);
        info.mdl = std::move(*mdl);
        info.frame.assign(record.begin() + 22 + a + b, record.begin() + 22 + a + b + c);
        // Pairs of NUL-ended texts, ended by an empty code; a text never runs past the list.
        const auto list = record.subspan(22 + a + b + c, d + 1);
        std::size_t p = 0;
        // A code K named Black has its NULs at 1 and 7, so p moves from 0 to 8, where the closing
        // NUL ends the loop.
        while (info.cartridges.size() < kMaxCartridges && p < list.size() && list[p] != 0) {
            const auto codeEnd = std::find(list.begin() + p, list.end(), 0);
            const std::size_t nameAt = codeEnd - list.begin() + 1;
            if (nameAt >= list.size())
                break;
            const auto nameEnd = std::find(list.begin() + nameAt, list.end(), 0);
            if (nameEnd == list.end())
                break;
            info.cartridges.push_back(
                {std::string(list.begin() + p, codeEnd), std::string(list.begin() + nameAt, nameEnd)});
            p = nameEnd - list.begin() + 1;
        }
        out.push_back(std::move(info));
        at += size;
    }
    return out;
}

std::vector<uint8_t> EncodeDeviceInfo(const DeviceInfo& info) {
    std::string list;
    for (const CartridgePair& pair : info.cartridges)
        list += pair.code + '\0' + pair.name + '\0';
    const std::size_t a = info.model.size(), b = info.mdl.size(), c = info.frame.size(), d = list.size();
    // The zero fill supplies the NULs after the model, mdl and list, and leaves bytes 0 to 3,
    // which the parser does not read, at 0.
    std::vector<uint8_t> out(23 + a + b + c + d, 0);
    PutLong(out, 4, info.flags);
    PutLong(out, 8, info.second);
    PutWord(out, 12, a);
    PutWord(out, 14, b);
    PutWord(out, 16, c);
    PutWord(out, 18, d);
    std::memcpy(out.data() + 20, info.model.data(), a);
    std::memcpy(out.data() + 21 + a, info.mdl.data(), b);
    std::memcpy(out.data() + 22 + a + b, info.frame.data(), c);
    std::memcpy(out.data() + 22 + a + b + c, list.data(), d);
    return out;
}

std::optional<std::vector<DeviceInfo>> FetchDeviceInfo(GetDeviceInfoFn fn, uint32_t mode, const char* model) {
    if (!fn)
        return std::nullopt;
    std::vector<uint8_t> buffer(kFirstSize, 0);
    uint32_t count = 0, needed = 0, status = 0;
    int32_t ok =
        fn(mode, model, buffer.data(), static_cast<uint32_t>(buffer.size()), &count, &needed, &status);
    // The retry needs a larger size than the one just offered and happens once; a second too-small
    // answer gives none below.
    if (!ok && status == kTooSmall && needed > buffer.size()) {
        buffer.assign(needed, 0);
        ok = fn(mode, model, buffer.data(), needed, &count, &needed, &status);
    }
    if (ok != 1)
        return std::nullopt;
    return ParseDeviceInfo(buffer, count);
}

} // namespace listora
