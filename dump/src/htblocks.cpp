// Halftone parameter blocks. A block is 16 bytes of header {magic, total size, entry count,
// flags} followed by 8-byte entries {descriptor, value}; names, nested blocks and arrays sit at
// the offsets the entries give, relative to the block. Scrambled blocks (flag bit 31) are
// unscrambled in place by this module's keystream before anything reads them.
#include "htblocks.h"

#include "sysdeps.h"

#include <algorithm>
#include <cstring>

namespace dmp {

namespace {

// The outermost block is checked at depth 0, so eight levels below it are accepted and a ninth is
// refused. This bounds the recursion in Validate.
constexpr int MaxNesting = 8;

// Writes the low byte first whatever the host's byte order, to match the LE32 reads.
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// One step of the keystream's shift register.
std::uint32_t Advance(std::uint32_t key) {
    // 0u - (key & 1) is all ones for an odd key and zero for an even one, so the constant is mixed
    // in only when a 1 bit is shifted out: 2 becomes 1, while 1 becomes 0xEDB88320.
    return (key >> 1) ^ ((0u - (key & 1)) & 0xEDB88320u);
}

// Weighted checksum of the groups before the last: a seed, a multiplier per byte lane, a
// modulus on lane 3 and an addend per group.
std::uint32_t Checksum(const std::uint8_t* area, std::size_t groups) {
    std::uint32_t sum = 0x1D0F2C3Bu;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::uint8_t* b = area + 4 * g;
        sum = sum * 31u + b[0] * 3u + b[1] * 5u + b[2] * 7u + (b[3] % 251u) * 11u + 0x9E37u;
    }
    return sum;
}

// Adds up each of the four byte positions modulo 256 and packs the sums as one little-endian word.
// Scrambling and unscrambling must both run it over the scrambled bytes, or the start key does not
// come back.
std::uint32_t LaneSums(const std::uint8_t* area, std::size_t groups) {
    std::uint8_t s[4] = {};
    for (std::size_t g = 0; g < groups; ++g)
        for (int l = 0; l < 4; ++l)
            s[l] = std::uint8_t(s[l] + area[4 * g + std::size_t(l)]);
    return LE32(s);
}

// A total of at least 24 leaves two or more 4-byte groups after the header, so there is always a
// group to scramble in front of the last one, which carries the key.
bool ScrambleShape(std::uint8_t* block, std::size_t size, std::uint32_t& total) {
    if (size < 16 || LE32(block) != BlockMagic)
        return false;
    total = LE32(block + 4);
    return total >= 24 && total <= size && (total - 16) % 8 == 0;
}

// Checks a block and, recursively, its nested blocks. An outer block is unscrambled before its
// entries are read, because the entry table itself lies in the scrambled area. A failure can leave
// the buffer partly unscrambled.
std::int32_t Validate(std::uint8_t* block, std::size_t size, int depth) {
    if (depth > MaxNesting || size < 16 || LE32(block) != BlockMagic)
        return DMP_BAD_PARAMETER;
    std::uint32_t total = LE32(block + 4);
    if (total < 16 || total > size)
        return DMP_BAD_PARAMETER;
    if (LE32(block + 12) & 0x80000000u) {
        if (!ScrambleShape(block, size, total))
            return DMP_BAD_PARAMETER;
        std::uint8_t* area = block + 16;
        const std::size_t length = total - 16, groups = length / 4;
        // The last group holds the start key XORed with the lane sums of the scrambled groups, so
        // the key has to be recovered before the loop changes those bytes.
        std::uint32_t key = LaneSums(area, groups - 1) ^ LE32(area + length - 4);
        for (std::size_t i = 0; i + 4 < length; ++i) {
            area[i] ^= std::uint8_t(key);
            key = Advance(key);
        }
        // The group that carried the key is replaced by the checksum of the plain groups, the same
        // value ScrambleParamBlock puts there before it derives its key.
        Put32(area + length - 4, Checksum(area, groups - 1));
        // Clearing the flag keeps a second pass, or a second entry pointing at the same nested
        // block, from running the keystream over plain data.
        Put32(block + 12, LE32(block + 12) & 0x7FFFFFFFu);
    }
    const std::uint32_t n = LE32(block + 8);
    // The product is taken in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits
    // and pass.
    if (std::uint64_t(n) * 8 + 16 > total)
        return DMP_BAD_PARAMETER;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t d = LE32(block + 16 + 8 * i), v = LE32(block + 20 + 8 * i);
        // Array offsets are not checked here but in BlockView::Data, once the reader says how many
        // bytes it needs; name offsets likewise wait for IsName. A zero descriptor falls through
        // and is refused below.
        if (d != 0 && !(d & 0x80000000u))
            continue; // a data array
        const std::uint32_t tag = d >> 24;
        if (tag == TagName || tag == TagInteger)
            continue;
        if (tag != TagNested || v < 16 || v >= total) // a nested block lies after the header
            return DMP_BAD_PARAMETER;
        // The child gets only the bytes left in its parent, so its total cannot reach past the
        // parent's end.
        if (Validate(block + v, total - v, depth + 1) != DMP_OK)
            return DMP_BAD_PARAMETER;
    }
    return DMP_OK;
}

// Fills in a plain block inside a buffer the caller owns. It checks no bounds: the caller must
// have sized the buffer for the header, the entries and the data, and must set each entry it
// declared.
class Writer {
public:
    Writer(std::uint8_t* base, std::size_t total, std::uint32_t entries) : m_Base(base) {
        Put32(base, BlockMagic);
        Put32(base + 4, std::uint32_t(total));
        Put32(base + 8, entries);
        Put32(base + 12, 0);
    }
    void Entry(std::uint32_t i, std::uint32_t d, std::uint32_t v) {
        Put32(m_Base + 16 + 8 * i, d);
        Put32(m_Base + 20 + 8 * i, v);
    }
    // The name field is 16 bytes, padded with zeros because IsName compares all 16, so a name may
    // not be longer than that. The descriptor's low bits carry the length: "HTTRC000" gives
    // 0x9A000008.
    void Name(std::uint32_t i, const char* name, std::uint32_t at) {
        const std::size_t n = std::strlen(name);
        Entry(i, TagName << 24 | std::uint32_t(n), at);
        std::memset(m_Base + at, 0, 16);
        std::memcpy(m_Base + at, name, n);
    }
    void Int(std::uint32_t i, std::int32_t v) { Entry(i, TagInteger << 24, std::uint32_t(v)); }
    void Nested(std::uint32_t i, std::uint32_t at) { Entry(i, TagNested << 24, at); }

private:
    std::uint8_t* m_Base;
};

// The header and four entries end at 48, the name at 64, and two 512-byte curves at 576 and 1088.
// The size is returned so that the caller can advance its write position.
std::size_t BuildThreshold(std::uint8_t* at, const char* name, const std::uint8_t* left,
                           const std::uint8_t* right) {
    Writer w(at, 1088, 4);
    w.Name(0, name, 48);
    w.Int(1, 0);
    w.Entry(2, CurveDescriptor, 64);
    w.Entry(3, CurveDescriptor, 576);
    std::memcpy(at + 64, left, 512);
    std::memcpy(at + 576, right, 512);
    return 1088;
}

} // namespace

// A bad header leaves the view empty, and every accessor then fails. The scramble flag is not
// looked at, so a block has to pass ValidateParamBlock first. The view owns nothing and must not
// outlive the buffer.
BlockView::BlockView(const std::uint8_t* base, std::size_t size) {
    if (!base || size < 16 || LE32(base) != BlockMagic)
        return;
    const std::uint32_t total = LE32(base + 4), n = LE32(base + 8);
    if (total < 16 || total > size || std::uint64_t(n) * 8 + 16 > total)
        return;
    m_Base = base;
    m_Total = total;
    m_Count = n;
}

bool BlockView::Entry(std::uint32_t i, std::uint32_t& d, std::uint32_t& v) const {
    if (!m_Base || i >= m_Count)
        return false;
    d = LE32(m_Base + 16 + 8 * i);
    v = LE32(m_Base + 20 + 8 * i);
    return true;
}

// Compares the full zero-padded 16-byte field and ignores the length in the descriptor, so a
// longer name that merely starts with the expected one does not match.
bool BlockView::IsName(std::uint32_t i, const char* expected) const {
    std::uint32_t d, v;
    if (!Entry(i, d, v) || (d >> 24) != TagName || std::uint64_t(v) + 16 > m_Total)
        return false;
    char name[16] = {};
    std::memcpy(name, expected, std::min<std::size_t>(16, std::strlen(expected)));
    return std::memcmp(m_Base + v, name, 16) == 0;
}

bool BlockView::Integer(std::uint32_t i, std::int32_t& out) const {
    std::uint32_t d, v;
    if (!Entry(i, d, v) || d != TagInteger << 24)
        return false;
    out = std::int32_t(v);
    return true;
}

// The nested view is limited to the bytes left in this block. A wrong entry type or offset gives
// an invalid view, which callers detect with Valid().
BlockView BlockView::Nested(std::uint32_t i) const {
    std::uint32_t d, v;
    if (!Entry(i, d, v) || d != TagNested << 24 || v < 16 || v >= m_Total)
        return {};
    return BlockView(m_Base + v, m_Total - v);
}

// The range check uses the byte count the caller passes, not the element count in the descriptor,
// so a caller must ask for as many bytes as it will read.
const std::uint8_t* BlockView::Data(std::uint32_t i, std::uint32_t descriptor, std::size_t bytes) const {
    std::uint32_t d, v;
    if (!Entry(i, d, v) || (d & 0x80000000u) || d == 0 || (descriptor && d != descriptor))
        return nullptr;
    if (std::uint64_t(v) + bytes > m_Total)
        return nullptr;
    return m_Base + v;
}

std::int32_t ValidateParamBlock(std::uint8_t* block, std::size_t size) {
    return Validate(block, size, 0);
}

// Expects a plain block and works in place. Nested blocks are scrambled along with the rest of the
// area, as ordinary bytes.
std::int32_t ScrambleParamBlock(std::uint8_t* block, std::size_t size) {
    std::uint32_t total = 0;
    if (!ScrambleShape(block, size, total))
        return DMP_BAD_PARAMETER;
    std::uint8_t* area = block + 16;
    const std::size_t length = total - 16, groups = length / 4;
    // The plain last group is the checksum the reader writes back after unscrambling.
    Put32(area + length - 4, Checksum(area, groups - 1));
    // The key depends on the whole plain area, including the checksum just stored. The loop
    // changes key, so the starting value is kept for the last group.
    std::uint32_t key = Checksum(area, groups) ^ 0x5A5A0F0Fu;
    const std::uint32_t start = key;
    // Stops before the last group: with a total of 24 the area is 8 bytes and only bytes 0 to 3
    // are changed.
    for (std::size_t i = 0; i + 4 < length; ++i) {
        area[i] ^= std::uint8_t(key);
        key = Advance(key);
    }
    // The lane sums are taken after the loop because the reader has only the scrambled bytes to
    // sum.
    Put32(area + length - 4, start ^ LaneSums(area, groups - 1));
    Put32(block + 12, LE32(block + 12) | 0x80000000u);
    return DMP_OK;
}

// The output is cleared first and filled only on success, so a failed load leaves it empty. Id 0
// is an error here, whereas LoadPlaneTable treats it as "no table".
std::int32_t LoadHalftoneSection(std::uint32_t id, const PrintModeRecord& mode, const char* tableName,
                                 Block& out) {
    out.clear();
    if (id == 0)
        return DMP_BAD_PARAMETER;
    if (!mode.tableFolder)
        return DMP_FILE_ERROR;
    TableFile file;
    if (file.Open(mode.tableFolder, tableName) != DMP_OK)
        return DMP_FILE_ERROR;
    Block data;
    if (const std::int16_t r = file.ReadSection(KindHalftone, id, data); r != DMP_OK)
        return r;
    // Data without the magic is not an error: it is handed on unchanged, and the callers interpret
    // it as a raw layout.
    if (data.size() >= 4 && LE32(data.data()) == BlockMagic &&
        ValidateParamBlock(data.data(), data.size()) != DMP_OK)
        return DMP_BAD_PARAMETER;
    out = std::move(data);
    return DMP_OK;
}

// Six entries end at 64, the name at 80 and the 512-byte curve at 592. The constants 0, 0 and 4080
// are the ones FindTrc insists on, so the two must change together.
std::int32_t BuildTrcBlock(const std::uint16_t* curve, int plane, std::uint8_t* out, std::size_t room) {
    constexpr std::size_t size = 592;
    if (room < size)
        return -1;
    Writer w(out, size, 6);
    w.Name(0, "HTTRC000", 64);
    w.Int(1, plane);
    w.Int(2, 0);
    w.Int(3, 0);
    w.Int(4, 4080);
    w.Entry(5, CurveDescriptor, 80);
    for (int i = 0; i < 256; ++i) {
        out[80 + 2 * i] = std::uint8_t(curve[i]);
        out[81 + 2 * i] = std::uint8_t(curve[i] >> 8);
    }
    return std::int32_t(size);
}

std::int32_t BuildTrcSetBlock(const std::uint16_t* curves, int c, Block& out) {
    // That is 16 bytes of header, 8 for each of c + 2 entries, 16 for the name and 592 per curve.
    // For c = 4 the size is 2448: the name is at 64, the first curve block at 80, and 80 + 4 * 592
    // = 2448.
    const std::size_t size = 600 * std::size_t(c) + 48;
    out.assign(size, 0);
    Writer w(out.data(), size, std::uint32_t(c + 2));
    const std::uint32_t first = 48 + 8 * std::uint32_t(c);
    w.Name(0, "HTTCS000", 32 + 8 * std::uint32_t(c));
    w.Int(1, c);
    std::size_t written = first;
    for (int k = 0; k < c; ++k) {
        const std::uint32_t at = first + 592 * std::uint32_t(k);
        w.Nested(std::uint32_t(2 + k), at);
        const std::int32_t n = BuildTrcBlock(curves + 256 * k, k, out.data() + at, size - at);
        if (n < 0)
            return -1;
        written += std::size_t(n);
    }
    return written == size ? std::int32_t(size) : -1;
}

std::int32_t BuildDitherBlock(int width, int height, int count, const std::uint8_t* raw, Block& out) {
    const std::size_t matrix = 2 * std::size_t(width) * std::size_t(height);
    // For two 16 by 16 matrices each takes 512 bytes, so the size is 2 * 520 + 88 = 1128: the name
    // is at 88, the data starts at 104 and ends at 1128.
    const std::size_t size = std::size_t(count) * (matrix + 8) + 88;
    out.assign(size, 0);
    Writer w(out.data(), size, std::uint32_t(7 + count));
    const std::uint32_t nameAt = 72 + 8 * std::uint32_t(count);
    w.Name(0, "HTDTM000", nameAt);
    w.Int(1, width);
    w.Int(2, height);
    w.Int(3, count);
    w.Int(4, std::int32_t(0x80000000u));
    w.Int(5, 0);
    w.Int(6, 4080);
    std::size_t at = nameAt + 16;
    for (int k = 0; k < count; ++k) {
        w.Entry(std::uint32_t(7 + k), 0x44000000u + std::uint32_t(width * height), std::uint32_t(at));
        std::memcpy(out.data() + at, raw + matrix * std::size_t(k), matrix);
        at += matrix;
    }
    return at == size ? std::int32_t(size) : -1;
}

std::int32_t BuildDiffusionTableBlock(int width, int height, const std::uint8_t* raw, Block& out) {
    const std::size_t noise = 2 * std::size_t(width) * std::size_t(height);
    // The 264 fixed bytes are 64 for the outer header, entries and name, 72 for the same in the
    // noise block, and 64 in each of the two threshold blocks. The 2048 are their four curves.
    const std::size_t size = noise + 2048 + 264;
    out.assign(size, 0);
    Writer w(out.data(), size, 4);
    w.Name(0, "HTMDTBL000", 48);
    std::size_t at = 64;
    w.Nested(1, std::uint32_t(at));
    {
        Writer n(out.data() + at, 72 + noise, 5);
        n.Name(0, "HTNOISE000", 56);
        n.Int(1, width);
        n.Int(2, height);
        n.Int(3, 0);
        n.Entry(4, 0x44000000u + std::uint32_t(width * height), 72);
        std::memcpy(out.data() + at + 72, raw, noise);
        at += 72 + noise;
    }
    // The raw layout has 8 bytes between the noise values and the four 512-byte tables; they are
    // skipped, not copied.
    const std::uint8_t* tables = raw + noise + 8;
    w.Nested(2, std::uint32_t(at));
    at += BuildThreshold(out.data() + at, "HTTHRESHOLD000", tables, tables + 512);
    w.Nested(3, std::uint32_t(at));
    at += BuildThreshold(out.data() + at, "HTERRISZERO000", tables + 1024, tables + 1536);
    return at == size ? std::int32_t(size) : -1;
}

std::int32_t LoadTrcSet(std::uint32_t id, const char* tableName, const PrintModeRecord& mode, Block& out) {
    Block data;
    if (const std::int32_t r = LoadHalftoneSection(id, mode, tableName, data); r != DMP_OK)
        return r;
    if (data.size() >= 4 && LE32(data.data()) == BlockMagic) {
        out = std::move(data);
        return DMP_OK;
    }
    // A raw set is a plain run of 512-byte curves, and a curve's position becomes its plane index.
    // A trailing partial curve is dropped: 1000 bytes give one curve, fewer than 512 give an
    // error.
    const int c = int(data.size() / 512);
    if (c == 0)
        return DMP_BAD_PARAMETER;
    std::vector<std::uint16_t> curves(std::size_t(c) * 256);
    for (std::size_t i = 0; i < curves.size(); ++i)
        curves[i] = LE16(data.data() + 2 * i);
    return BuildTrcSetBlock(curves.data(), c, out) < 0 ? -1 : DMP_OK;
}

// Id 0 succeeds with an empty table. A section already in block form is passed through; a raw one
// starts with four 16-bit fields and is converted according to its kind.
std::int32_t LoadPlaneTable(std::uint32_t id, const char* tableName, const PrintModeRecord& mode,
                            Block& out) {
    out.clear();
    if (id == 0)
        return DMP_OK;
    Block data;
    if (const std::int32_t r = LoadHalftoneSection(id, mode, tableName, data); r != DMP_OK)
        return r;
    if (data.size() >= 4 && LE32(data.data()) == BlockMagic) {
        out = std::move(data);
        return DMP_OK;
    }
    if (data.size() < 8)
        return DMP_BAD_PARAMETER;
    // The fields are read as signed, so a value of 0x8000 or more turns negative and the width,
    // height and count checks refuse it.
    const int kind = std::int16_t(LE16(data.data())), width = std::int16_t(LE16(data.data() + 2)),
              height = std::int16_t(LE16(data.data() + 4)), count = std::int16_t(LE16(data.data() + 6));
    if (width <= 0 || height <= 0)
        return DMP_BAD_PARAMETER;
    const std::size_t matrix = 2 * std::size_t(width) * std::size_t(height);
    if (kind == 0) {
        if (count <= 0 || data.size() < 8 + matrix * std::size_t(count))
            return DMP_BAD_PARAMETER;
        return BuildDitherBlock(width, height, count, data.data() + 8, out) < 0 ? -1 : DMP_OK;
    }
    if (kind == 2) {
        if (count != 1)
            return -1;
        // The sum is the raw header, the noise values, the 8 skipped bytes and the four tables:
        // 2576 bytes for a 16 by 16 noise array. The builder copies without checking, so this test
        // must come first.
        if (data.size() < 8 + matrix + 8 + 2048)
            return DMP_BAD_PARAMETER;
        return BuildDiffusionTableBlock(width, height, data.data() + 8, out) < 0 ? -1 : DMP_OK;
    }
    return DMP_BAD_PARAMETER;
}

std::int32_t FindTrc(int plane, const Block& set, std::uint16_t out[256]) {
    BlockView v(set.data(), set.size());
    std::int32_t c = 0;
    // Reading the count from entry 1 proves that there are at least two entries, so v.Count() - 2
    // cannot wrap by the time it is evaluated.
    if (!v.Valid() || !v.IsName(0, "HTTCS000") || !v.Integer(1, c) || c <= 0 ||
        std::uint32_t(c) != v.Count() - 2)
        return DMP_BAD_PARAMETER;
    // The first curve with the wanted index wins and later ones are not examined. A malformed
    // block met before it fails the whole lookup, even if it belongs to another plane.
    for (std::uint32_t i = 2; i < v.Count(); ++i) {
        const BlockView curve = v.Nested(i);
        std::int32_t index = 0;
        if (!curve.Valid() || curve.Count() != 6 || !curve.IsName(0, "HTTRC000") || !curve.Integer(1, index))
            return DMP_BAD_PARAMETER;
        if (index != plane)
            continue;
        std::int32_t z1 = -1, z2 = -1, top = 0;
        const std::uint8_t* data = curve.Data(5, CurveDescriptor, 512);
        if (!curve.Integer(2, z1) || !curve.Integer(3, z2) || !curve.Integer(4, top) || z1 || z2 ||
            top != 4080 || !data)
            return DMP_BAD_PARAMETER;
        // The output is written only after every check has passed, so a failed lookup leaves the
        // caller's array untouched.
        for (int k = 0; k < 256; ++k)
            out[k] = LE16(data + 2 * k);
        return DMP_OK;
    }
    return DMP_BAD_PARAMETER;
}

} // namespace dmp
