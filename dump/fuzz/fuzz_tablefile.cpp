// Fuzz target: any bytes as the model's table file, through every reader the job uses on it
// (print-mode records, colour matcher set-up and conversion, halftone tables and the halftoner).
#include "colourmatch.h"
#include "halftoner.h"
#include "htblocks.h"
#include "qp/machine.h"
#include "tablefile.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Each run stores the input as f.tbl in the host folder behind C:\drv, then tries it under mode
// numbers 1 and 2. Mode() builds a print mode that names that file and folder, so the colour
// matcher and the halftoner set themselves up from the bytes just written. Pixels go through
// either one only if its set-up succeeds, and both are released before the next mode number.
const std::u16string Folder = u"C:\\drv";

PrintModeRecord Mode(int number) {
    PrintModeRecord m{};
    PmrSet16(m, PMR_MODE_NUMBER, number);
    m.image[PMR_KEY94] = 1;
    PmrSet16(m, PMR_RGB_CORRECTION, 1);
    PmrSet16(m, PMR_GAMMA_CODE, 32);
    for (std::size_t at : {PMR_XRES, PMR_YRES, PMR_DOT_XRES, PMR_DOT_YRES})
        PmrSet16(m, at, 600);
    // Matches the 64-byte rows and the end column 64 given to HalftoneRow below.
    PmrSet16(m, PMR_PAGE_WIDTH, 64);
    std::strcpy(reinterpret_cast<char*>(m.image + PMR_TABLE_NAME), "f.tbl");
    // Points into the namespace-scope Folder, so the pointer stays good after the record is
    // returned by value.
    m.tableFolder = Folder.c_str();
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        const auto d = qp::MachineRoot() / "drives" / "c" / "drv";
        std::filesystem::create_directories(d);
        return d;
    }();
    {
        // The inner scope closes the stream, and so flushes it, before a reader opens the file;
        // trunc drops the tail of a longer earlier input.
        std::ofstream f(dir / "f.tbl", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    // The same bytes as a parameter block, validated in place.
    std::vector<std::uint8_t> block(data, data + size);
    dmp::ValidateParamBlock(block.data(), block.size());
    std::uint16_t curve[256];
    dmp::FindTrc(0, block, curve);

    for (int number : {1, 2}) {
        PrintModeRecord mode = Mode(number);
        dmp::ModeParameterSet p;
        dmp::UnpackModeRecord(mode, p);
        dmp::ColourMatcher* m = nullptr;
        if (dmp::CreateColourMatcher(&m, &mode) >= 0 && m) {
            std::uint8_t row[3 * 16];
            // Sixteen pixels of three bytes, wrapping modulo 256: i = 7 gives 259, stored as 3.
            for (int i = 0; i < 48; ++i)
                row[i] = std::uint8_t(i * 37);
            std::uint8_t planes[7][16] = {};
            dmp::ColourSpanRequest r;
            r.format = 3;
            r.source = row;
            for (int c = 0; c < 7; ++c)
                r.planes[c] = planes[c];
            dmp::ConvertRgbSpan(3, row, row, 16, 0, 0, m);
            dmp::ConvertColourSpan(r, 16, 0, 0, 0, m);
        }
        dmp::ReleaseColourMatcher(m);
        dmp::Halftoner* h = nullptr;
        dmp::CreateHalftoner(&h);
        if (dmp::InitHalftoner(&mode, h) > 0) {
            std::uint8_t in[64], out[64] = {};
            std::memset(in, 0x80, sizeof in);
            for (int plane = 0; plane < 8; ++plane)
                dmp::HalftoneRow(in, out, 128, plane, 64, 0, 0, 0, 0, 0, 3, h);
        }
        dmp::ReleaseHalftoner(h);
        dmp::Block b;
        dmp::LoadTrcSet(2000, "f.tbl", mode, b);
        dmp::LoadPlaneTable(2100, "f.tbl", mode, b);
    }
    return 0;
}
