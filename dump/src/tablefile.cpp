// Table-file reader: header, directories, sections and the print-mode records with their
// three body formats. Numbers are decoded byte by byte (little-endian); the directory is read
// whole into a buffer after its count has been checked against the file size.
#include "tablefile.h"

#include "sysdeps.h"

#include <algorithm>
#include <cstring>

namespace dmp {

TableFile::~TableFile() {
    Close();
}

// Resetting the size along with the source makes every later read fail until the next open. An
// image's bytes are not freed, since the span only points at the caller's memory.
void TableFile::Close() {
    if (m_File)
        std::fclose(m_File);
    m_File = nullptr;
    m_Image = {};
    m_Size = 0;
}

std::int16_t TableFile::Open(const char16_t* folder, const char* name, int mode) {
    // Closing first means a refused or failed open leaves the reader closed, not still reading the
    // previous file.
    Close();
    if (mode != 0 || !folder || !name || !*name)
        return DMP_FILE_ERROR;
    std::u16string path(folder, sys::Length16(folder));
    path += u"\\";
    path += sys::Widen(name);
    m_File = sys::OpenRead(path);
    if (!m_File)
        return DMP_FILE_ERROR;
    if (std::fseek(m_File, 0, SEEK_END) != 0) {
        Close();
        return DMP_FILE_ERROR;
    }
    const long size = std::ftell(m_File);
    if (size < 0) {
        Close();
        return DMP_FILE_ERROR;
    }
    m_Size = std::uint64_t(size);
    return DMP_OK;
}

std::int16_t TableFile::OpenImage(std::span<const std::uint8_t> image) {
    Close();
    // IsOpen tells an open image by its data pointer, so a null one is refused. An empty span with
    // a non-null pointer opens with size 0.
    if (!image.data())
        return DMP_FILE_ERROR;
    m_Image = image;
    m_Size = image.size();
    return DMP_OK;
}

bool TableFile::ReadAt(std::uint64_t offset, void* out, std::size_t n) {
    // The offset is tested first so that the subtraction cannot wrap, and offset + n is never
    // formed. With a size of 100 and offset 98, a read of 4 fails because only 2 bytes remain.
    if (!IsOpen() || offset > m_Size || n > m_Size - offset)
        return false;
    if (!m_File) {
        std::memcpy(out, m_Image.data() + offset, n);
        return true;
    }
    if (std::fseek(m_File, long(offset), SEEK_SET) != 0)
        return false;
    return std::fread(out, 1, n, m_File) == n;
}

bool TableFile::U32At(std::uint64_t offset, std::uint32_t& v) {
    std::uint8_t b[4];
    if (!ReadAt(offset, b, 4))
        return false;
    v = LE32(b);
    return true;
}

std::int16_t TableFile::LocateSection(std::uint32_t kind, std::uint32_t id, std::uint64_t& dataAt,
                                      std::uint32_t& length) {
    // The outputs are cleared first, so any failure leaves both at 0.
    dataAt = 0;
    length = 0;
    if (!IsOpen())
        return DMP_FILE_ERROR;
    std::uint32_t dirOffset = 0, count = 0;
    // The kind number is the header offset of its directory's file offset.
    if (kind > 20 || kind % 4 != 0 || !U32At(kind, dirOffset) || !U32At(dirOffset, count))
        return DMP_FILE_ERROR;
    // The count is bounded by the file size before it sizes a buffer. The product is 64-bit
    // because a count of 0x15555556 times 12 would wrap to 8 in 32 bits and pass.
    if (std::uint64_t(count) * 12 > m_Size)
        return DMP_FILE_ERROR;
    std::vector<std::uint8_t> entries;
    try {
        entries.resize(std::size_t(count) * 12);
    } catch (...) {
        return DMP_NO_MEMORY;
    }
    // The entries follow the 4-byte count. The size test above ignores where the directory starts,
    // so this read still has to be range-checked.
    if (count && !ReadAt(std::uint64_t(dirOffset) + 4, entries.data(), entries.size()))
        return DMP_FILE_ERROR;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = entries.data() + 12 * i;
        // Only the low halves of the ids are compared, so an entry id of 0x103E9 answers a request
        // for 1001 (0x3E9). The first match wins.
        if (LE32(e) != kind || (LE32(e + 4) & 0xFFFF) != (id & 0xFFFF))
            continue;
        const std::uint32_t at = LE32(e + 8);
        // The length word must be read first: its success proves at + 4 is within the file, so the
        // subtraction cannot wrap. In a 1000-byte file a section at 900 may hold at most 96 bytes.
        if (!U32At(at, length) || length > m_Size - std::uint64_t(at) - 4) {
            length = 0;
            return DMP_FILE_ERROR;
        }
        dataAt = std::uint64_t(at) + 4;
        return DMP_OK;
    }
    return DMP_BAD_PARAMETER;
}

std::int16_t TableFile::ReadSection(std::uint32_t kind, std::uint32_t id, std::vector<std::uint8_t>& data) {
    data.clear();
    std::uint64_t at = 0;
    std::uint32_t length = 0;
    // A missing entry, -128 from LocateSection, becomes a file error here; only the out-of-memory
    // code passes through unchanged.
    if (const std::int16_t r = LocateSection(kind, id, at, length); r != DMP_OK)
        return r == DMP_NO_MEMORY ? r : DMP_FILE_ERROR;
    try {
        data.assign(length, 0);
    } catch (...) {
        return DMP_NO_MEMORY;
    }
    if (length && !ReadAt(at, data.data(), length)) {
        data.clear();
        return DMP_FILE_ERROR;
    }
    return DMP_OK;
}

std::int16_t TableFile::ReadId(std::string& text, std::size_t capacity) {
    text.clear();
    std::uint32_t idOffset = 0, length = 0;
    if (!U32At(4, idOffset) || !U32At(std::uint64_t(idOffset) + 4, length))
        return DMP_FILE_ERROR;
    // The length is cut to capacity before the buffer is sized, so a huge length in the file
    // cannot cause a huge allocation.
    const std::size_t keep = std::min<std::size_t>(length, capacity);
    text.resize(keep);
    if (keep && !ReadAt(std::uint64_t(idOffset) + 8, text.data(), keep)) {
        text.clear();
        return DMP_FILE_ERROR;
    }
    return DMP_OK;
}

// Each field is masked to its slot so that it cannot spill into its neighbour. For key kind 0,
// values b94 = 3, k14 = 2, b16 = 1 and b104 = 4 give 0x44043. Kind 1 narrows b104 to five bits to
// make room for two more fields: b106 = 1 and b108 = 2 turn the same key into 0x1244043.
std::uint32_t BuildRecordKey(const PrintModeRecord& mode, int keyKind) {
    const std::uint32_t b94 = mode.image[PMR_KEY94], b104 = mode.image[PMR_KEY104];
    const std::uint32_t k14 = std::uint16_t(PmrGet16(mode, PMR_KEY14)), b16 = mode.image[PMR_BALANCE_OFF];
    std::uint32_t key = (b94 & 0x1F) | (k14 & 0x1FF) << 5 | (b16 & 3) << 14;
    if (keyKind == 0)
        return key | (b104 & 0xFF) << 16;
    const std::uint32_t b106 = mode.image[PMR_KEY106], b108 = mode.image[PMR_KEY108];
    return key | (b104 & 0x1F) << 16 | (b106 & 3) << 21 | (b108 & 3) << 23;
}

// A zero low byte means format 0 whatever the second byte holds, because UnpackBody takes that
// byte as the tag: 0x1200 is format 0, 0x50001 is format 1, and 0x0101 gives 257, which
// WalkRecords refuses.
int FormatOfWord(std::uint32_t formatWord) {
    return (formatWord & 0xFF) == 0 ? 0 : int(formatWord & 0xFFFF);
}

namespace {

struct Layout {
    int bodySize;
    int keyKind;
};
// Indexed by format, so the format must be checked to be at most 2 first. Each body size, which
// excludes the 4-byte key, ends exactly where UnpackBody's last copy for that format ends; the two
// must change together.
constexpr Layout Layouts[3] = {{160, 0}, {292, 0}, {276, 1}};

std::int32_t S16(const std::uint8_t* p) {
    return std::int16_t(LE16(p));
}

// Fills the eight descriptors from one packed word each (format 0) or two (formats 1 and 2), where
// the second word gives P1 and P2 more room.
void UnpackPlanes(const std::uint8_t* words, const std::uint8_t* p5, bool twoWords, ModeParameterSet& out) {
    const std::uint32_t v = LE32(p5);
    int present = 0;
    for (int i = 0; i < 8; ++i) {
        auto& d = out.planes[i].p;
        if (!twoWords) {
            const std::uint32_t w = LE32(words + 4 * i);
            d[0] = std::int32_t(w & 7);
            d[1] = std::int32_t((w >> 3) & 0x1F);
            d[2] = std::int32_t((w >> 8) & 7);
            d[3] = std::int32_t((w >> 11) & 0xFFF);
            d[4] = std::int32_t((w >> 23) & 0x1FF);
        } else {
            const std::uint32_t w0 = LE32(words + 8 * i), w1 = LE32(words + 8 * i + 4);
            d[0] = std::int32_t(w0 & 7);
            d[3] = std::int32_t((w0 >> 3) & 0xFFF);
            d[4] = std::int32_t((w0 >> 15) & 0x1FF);
            d[1] = std::int32_t(w1 & 0xFFFF);
            d[2] = std::int32_t((w1 >> 16) & 0xFF);
        }
        // The shared word holds one nibble per plane, the top one for plane 0: 0x12345678 gives
        // plane 0 the value 1 and plane 7 the value 8.
        d[5] = std::int32_t((v >> (28 - 4 * i)) & 15);
        if (d[2] != 0)
            ++present;
    }
    // A plane counts as present when its P2 is not zero. Exactly four present planes are reported
    // as three if P4 of plane 0 is 256.
    out.planeCount = (present == 4 && out.planes[0].p[4] == 256) ? 3 : present;
}

// The records of a section in order (entry = key + body), after checking that every record
// the section claims lies inside it, each one whole; visit returns false to stop.
template <class Visit> std::int16_t WalkRecords(const std::vector<std::uint8_t>& s, Visit visit) {
    if (s.size() < 12)
        return DMP_FILE_ERROR;
    const int format = FormatOfWord(LE32(s.data()));
    if (format > 2)
        return DMP_FILE_ERROR;
    const Layout layout = Layouts[format];
    const std::uint32_t count = LE32(s.data() + 4), stride = LE32(s.data() + 8);
    // The stride counts 4-byte words and matters only from the second record on, so a single
    // record may carry any stride. Three format 0 records need a stride of at least 41, and at 41
    // a section of at least 12 + 3 * 164 = 504 bytes.
    if ((std::uint64_t(stride) * 4 < std::uint64_t(4 + layout.bodySize) && count > 1) ||
        (count && 12 + std::uint64_t(count - 1) * stride * 4 + 4 + std::uint64_t(layout.bodySize) > s.size()))
        return DMP_FILE_ERROR;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = 12 + std::uint64_t(i) * stride * 4;
        // A huge count and stride can wrap the 64-bit sum above, so each record is checked again
        // before it is visited.
        if (at + 4 + std::uint64_t(layout.bodySize) > s.size())
            return DMP_FILE_ERROR;
        // Stopping early still answers DMP_OK, so a visitor has to keep its own result.
        if (!visit(s.data() + at))
            break;
    }
    return DMP_OK;
}

void UnpackBody(std::uint32_t formatWord, const std::uint8_t* body, ModeParameterSet& out) {
    // Zero the set, keeping the table-file name the caller put in.
    ModeParameterSet fresh;
    std::memcpy(fresh.tableName, out.tableName, sizeof fresh.tableName);
    out = fresh;
    const int format = FormatOfWord(formatWord);
    out.tag = std::int32_t(format == 0 ? (formatWord & 0xFF00) : (formatWord & 0xFFFF0000u));
    if (format == 0) {
        out.layout = 'A';
        out.A[10] = std::int32_t(LE32(body));
        out.A[11] = std::int32_t(LE32(body + 4));
        for (int i = 0; i < 10; ++i)
            out.A[i] = std::int32_t(LE32(body + 8 + 4 * i));
        out.A[12] = std::int32_t(LE32(body + 48));
        out.A[13] = std::int32_t(LE32(body + 52));
        out.A[14] = std::int32_t(LE32(body + 56));
        out.A18 = std::int32_t(LE32(body + 60));
        UnpackPlanes(body + 64, body + 96, false, out);
        std::memcpy(out.A17, body + 100, 48);
        out.A[15] = std::int32_t(LE32(body + 148));
        out.A[16] = std::int32_t(LE32(body + 152));
        // A17 is stored in two pieces, with A15 and A16 between them.
        std::memcpy(out.A17 + 48, body + 156, 4);
    } else if (format == 1) {
        out.layout = 'B';
        out.B[2] = std::int32_t(LE32(body));
        out.B[3] = std::int32_t(LE32(body + 4));
        out.B[0] = std::int32_t(LE32(body + 8));
        out.B[1] = std::int32_t(LE32(body + 12));
        for (int i = 0; i < 4; ++i)
            out.B[5 + i] = std::int32_t(LE32(body + 16 + 4 * i));
        out.B[13] = std::int32_t(LE32(body + 32));
        UnpackPlanes(body + 36, body + 100, true, out);
        std::memcpy(out.B11, body + 104, 48);
        out.B[9] = std::int32_t(LE32(body + 152));
        out.B[10] = std::int32_t(LE32(body + 156));
        std::memcpy(out.B12, body + 160, 4);
        std::memcpy(out.B4, body + 164, 128);
    } else {
        out.layout = 'B';
        // Format 2 stores these fields in 16 bits; S16 extends the sign, so 0xFFFF arrives as -1.
        // The two bytes at 16 are not read.
        out.B[2] = S16(body);
        out.B[3] = S16(body + 2);
        out.B[0] = S16(body + 4);
        out.B[1] = S16(body + 6);
        for (int i = 0; i < 4; ++i)
            out.B[5 + i] = S16(body + 8 + 2 * i);
        out.B[13] = S16(body + 18);
        UnpackPlanes(body + 20, body + 84, true, out);
        std::memcpy(out.B11, body + 88, 48);
        out.B[9] = std::int32_t(LE32(body + 136));
        out.B[10] = std::int32_t(LE32(body + 140));
        std::memcpy(out.B12, body + 144, 4);
        std::memcpy(out.B4, body + 148, 128);
    }
}

} // namespace

std::int16_t UnpackModeSection(const std::vector<std::uint8_t>& s, std::uint32_t key, ModeParameterSet& out) {
    const std::uint8_t* body = nullptr;
    // The pointer taken here stays valid after the walk because it points into s. The first record
    // with the key wins, and out is not touched unless one is found.
    const std::int16_t r = WalkRecords(s, [&](const std::uint8_t* entry) {
        if (LE32(entry) != key)
            return true;
        body = entry + 4;
        return false;
    });
    if (r != DMP_OK)
        return r;
    if (!body)
        return DMP_BAD_PARAMETER;
    UnpackBody(LE32(s.data()), body, out);
    return DMP_OK;
}

std::int16_t UnpackEachModeRecord(const std::vector<std::uint8_t>& s,
                                  const std::function<bool(const ModeParameterSet&)>& visit) {
    // One set is reused for every record, so a visitor must copy what it wants to keep. Its table
    // name stays empty.
    ModeParameterSet set;
    return WalkRecords(s, [&](const std::uint8_t* entry) {
        UnpackBody(LE32(s.data()), entry + 4, set);
        return visit(set);
    });
}

namespace {

std::int16_t ReadModeSection(const PrintModeRecord& mode, std::vector<std::uint8_t>& section) {
    // The extra byte keeps a name that fills all 16 bytes terminated.
    char name[17] = {};
    std::memcpy(name, mode.image + PMR_TABLE_NAME, 16);
    TableFile file;
    if (const std::int16_t r = file.Open(mode.tableFolder, name); r != DMP_OK)
        return r;
    return file.ReadSection(KindModes, 1000u + std::uint16_t(PmrGet16(mode, PMR_MODE_NUMBER)), section);
}

} // namespace

std::int16_t ReadModeRecordFormat(const PrintModeRecord& mode) {
    std::vector<std::uint8_t> section;
    if (const std::int16_t r = ReadModeSection(mode, section); r != DMP_OK)
        return r;
    if (section.size() < 4)
        return DMP_FILE_ERROR;
    return std::int16_t(FormatOfWord(LE32(section.data())));
}

std::int16_t UnpackModeRecord(const PrintModeRecord& mode, ModeParameterSet& out) {
    std::vector<std::uint8_t> section;
    if (const std::int16_t r = ReadModeSection(mode, section); r != DMP_OK)
        return r;
    if (section.size() < 4)
        return DMP_FILE_ERROR;
    const int format = FormatOfWord(LE32(section.data()));
    // WalkRecords makes the same test, but Layouts is indexed here before it runs.
    if (format > 2)
        return DMP_FILE_ERROR;
    // The name goes in before unpacking because UnpackBody carries it over. Copying 15 bytes into
    // the zeroed field keeps it terminated.
    std::memset(out.tableName, 0, sizeof out.tableName);
    std::memcpy(out.tableName, mode.image + PMR_TABLE_NAME, 15);
    return UnpackModeSection(section, BuildRecordKey(mode, Layouts[format].keyKind), out);
}

} // namespace dmp
