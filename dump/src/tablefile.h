// Reader of the model's table file: a little-endian file of sections found through one
// directory per kind (8 print-mode records, 16 colour tables, 20 halftone tables). Every
// offset and length read from the file is checked against the file and the section before
// use; a malformed file gives -138 (or -128 for a record that does not match), never a read
// outside a buffer. Results are the module's 16-bit codes.
#pragma once

#include "modelbase_api.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace dmp {

inline constexpr std::int16_t DMP_OK = 0;
inline constexpr std::int16_t DMP_NO_MEMORY = -108;
inline constexpr std::int16_t DMP_BAD_PARAMETER = -128;
inline constexpr std::int16_t DMP_FILE_ERROR = -138;
inline constexpr std::int16_t DMP_NEEDS_JOINT = -200;

enum SectionKind : std::uint32_t { KindModes = 8, KindColour = 16, KindHalftone = 20 };

class TableFile {
public:
    TableFile() = default;
    ~TableFile();
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;

    // Opens folder + "\" + name for reading (mode 0); any other mode or a failed open: -138.
    std::int16_t Open(const char16_t* folder, const char* name, int mode = 0);
    // Reads a table file already in memory (the caller keeps the bytes alive while it is open),
    // so that a copy is checked and adjusted by the same reader before it is written.
    std::int16_t OpenImage(std::span<const std::uint8_t> image);
    void Close();
    bool IsOpen() const { return m_File != nullptr || m_Image.data() != nullptr; }

    // The section's data of the first directory entry of that kind whose id's low 16 bits
    // match; -138 when absent or out of the file, -108 when it cannot be buffered.
    std::int16_t ReadSection(std::uint32_t kind, std::uint32_t id, std::vector<std::uint8_t>& data);
    // Where that section's data start in the file and their length: -128 when the directory
    // has no such entry, -138 when the directory or the section lies outside the file.
    std::int16_t LocateSection(std::uint32_t kind, std::uint32_t id, std::uint64_t& dataAt,
                               std::uint32_t& length);
    // The id text (at most capacity bytes of it are kept).
    std::int16_t ReadId(std::string& text, std::size_t capacity = 256);

private:
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n);
    bool U32At(std::uint64_t offset, std::uint32_t& v);

    std::FILE* m_File = nullptr;
    std::span<const std::uint8_t> m_Image;
    std::uint64_t m_Size = 0;
};

struct PlaneDescriptor {
    std::int32_t p[6]; // P0 flags, P1 levels, P2 bits, P3 table id, P4 halftone type, P5 widening
};

// The unpacked print-mode record (layout A for format 0, B for formats 1 and 2).
struct ModeParameterSet {
    char layout = 'A';
    std::int32_t A[17] = {}; // A0..A16
    std::uint8_t A17[52] = {};
    std::int32_t A18 = 0;
    std::int32_t B[14] = {}; // B0..B13, B4/B11/B12 unused here (byte fields below)
    std::uint8_t B4[128] = {};
    std::uint8_t B11[48] = {};
    std::uint8_t B12[4] = {};
    std::int32_t tag = 0; // kept masked in place (format 0: bits 8-15; else bits 16-31)
    std::int32_t planeCount = 0;
    PlaneDescriptor planes[8] = {};
    char tableName[16] = {};
};

std::uint32_t BuildRecordKey(const PrintModeRecord& mode, int keyKind);
// Format of the print mode's record section, or an error.
std::int16_t ReadModeRecordFormat(const PrintModeRecord& mode);
std::int16_t UnpackModeRecord(const PrintModeRecord& mode, ModeParameterSet& out);
// Unpacks from section data already read (used by the reader and by tests).
std::int16_t UnpackModeSection(const std::vector<std::uint8_t>& section, std::uint32_t key,
                               ModeParameterSet& out);
int FormatOfWord(std::uint32_t formatWord);
// Unpacks every record of a print-mode section in file order, walked by the section's stride;
// visit returns false to stop. The section's geometry is checked first, as for one record.
std::int16_t UnpackEachModeRecord(const std::vector<std::uint8_t>& section,
                                  const std::function<bool(const ModeParameterSet&)>& visit);

// Little-endian readers over bytes.
inline std::uint32_t LE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline std::uint16_t LE16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

} // namespace dmp
