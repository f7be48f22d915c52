// The named sizes of job comments and of the nesting dialogs.
#include "nestparams.h"

#include "qp/runtime.h"

namespace quintrel::nesting {

// Keeps one constant table of named sizes in points and finds rows in it by name or by exact width
// and height. Both searches stop at the first match, so row order decides between equal rows. The
// order must also agree with kCustomRow, which expects "Custom" at index 31.
const std::array<NamedSize, kNamedSizeCount>& NestingMediaSizes() {
    static constexpr std::array<NamedSize, kNamedSizeCount> kSizes{{
        {"Letter", 612, 792},   {"Legal", 612, 1008},     {"A4", 595, 842},       {"A3", 842, 1191},
        {"A2", 1191, 1684},     {"A1", 1684, 2384},       {"A0", 2384, 3370},     {"SuperA0", 2592, 5472},
        {"9.5x13.5", 684, 972}, {"B5", 516, 729},         {"B4", 729, 1032},      {"ISOB4", 709, 1001},
        {"B3", 1032, 1460},     {"B2", 1460, 2064},       {"B1", 2064, 2920},     {"B1Landscape", 2920, 2064},
        {"B0", 2920, 4127},     {"SuperB0", 3168, 4838},  {"Tabloid", 792, 1224}, {"AnsiC", 1224, 1584},
        {"AnsiD", 1584, 2448},  {"AnsiE", 2448, 3168},    {"A3+B+", 932, 1368},   {"11.7x19", 842, 1368},
        {"17x24", 1224, 1728},  {"Panoramic", 592, 1684}, {"8.5x22", 612, 1584},  {"8.5x33", 612, 2376},
        {"8.5x44", 612, 3168},  {"17x33", 1224, 2376},    {"17x44", 1224, 3168},  {"Custom", 0, 0},
    }};
    return kSizes;
}

// The pointer leads into the static table, so it stays valid and is not the caller's to free.
// "Custom" is found too, with both sides zero.
const NamedSize* FindNamedSize(std::string_view name) {
    for (const NamedSize& row : NestingMediaSizes())
        if (qp::EqualNoCase(row.name, name))
            return &row;
    return nullptr;
}

// Orientation counts: 612 x 792 gives row 0, but 792 x 612 gives -1.
int RowOfSize(float width, float height) {
    const auto& sizes = NestingMediaSizes();
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i].width == width && sizes[i].height == height)
            return static_cast<int>(i);
    return -1;
}

} // namespace quintrel::nesting
