// Halftoner handle: lifecycle, input-format and method tables, the mapping from a plane's
// halftone type to its method, and the two row entry points. Each plane's method plugs in
// through a method record (set-up, row procedure, release, and a build procedure for the
// dither method's matrix-copy case).
#include "halftoner.h"

#include "tablefile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dmp {

namespace {

// Turns a print mode into one working method per plane and then routes pixel rows to those
// methods. Initialise unpacks the mode, loads tone curves and plane tables, and calls each enabled
// plane's set-up; the row functions then look up the plane's method again by its stored id and
// pass it the plane's state. All of this shares the Halftoner handle, where bits of 0 marks a
// plane as off and state 0 a handle that is not initialised. The order is create, initialise,
// rows, release; initialising again first drops what the handle held.
struct InputFormat {
    std::int16_t format, bytesPerPixel, offset[8];
};
// Each offset is the byte of that plane within one input pixel, and -1 means the format does not
// carry the plane, which the row functions refuse. In format 15, for instance, plane 0 is read
// from byte 3 and plane 3 from byte 0. Format 128 feeds its single byte to all eight planes.
constexpr InputFormat InputFormats[] = {
    {11, 1, {-1, -1, -1, 0, -1, -1, -1, -1}}, {12, 4, {-1, -1, -1, 3, -1, -1, -1, -1}},
    {13, 4, {0, 1, 2, 3, -1, -1, -1, -1}},    {15, 4, {3, 2, 1, 0, -1, -1, -1, -1}},
    {16, 6, {0, 1, 2, 3, 4, 5, -1, -1}},      {18, 6, {3, 2, 1, 0, 5, 4, -1, -1}},
    {19, 7, {0, 1, 2, 3, 4, 5, 6, -1}},       {21, 7, {3, 2, 1, 0, 6, 5, 4, -1}},
    {128, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
};

// Paired ids share a record, so a set-up that treats them differently has to look at methodId.
// Null stands for an unknown id and callers must test for it.
const MethodRecord* MethodTable(int id) {
    switch (id) {
    case 0:
    case 1:
        return &DitherMethod;
    case 2:
    case 3:
        return &DiffusionMethod;
    case 4:
        return &HistoryDiffusionMethod;
    case 5:
        return &WeightDiffusionMethod;
    case 6:
        return &JointPairMethod;
    default:
        return nullptr;
    }
}

bool Guarded(const Halftoner* h) {
    return h && h->guard == HalftonerGuard;
}

// Release has to run before the plane record is cleared, because the method id stored there is
// what finds the release procedure.
void ResetHalftoner(Halftoner& h) {
    for (int p = 0; p < 8; ++p) {
        if (h.state != 0 && h.states[p]) {
            if (const MethodRecord* m = MethodTable(h.planes[p].method); m && m->release)
                m->release(h.states[p]);
        }
        h.states[p].reset();
        h.work[p].clear();
        h.planes[p] = {};
    }
    h.state = 0;
    h.planeCount = 0;
}

// The last format is cached in the handle, so the table is searched only when the format changes.
// Initialise stores -128, which is not in the table, to force a search on the first row.
bool LookupFormat(Halftoner& h, int format) {
    if (format == h.format)
        return true;
    for (const auto& f : InputFormats)
        if (f.format == format) {
            h.format = format;
            h.bytesPerPixel = f.bytesPerPixel;
            // The copy length comes from the handle's array, so that array and InputFormat::offset
            // must keep the same element type and count.
            std::memcpy(h.offsets, f.offset, sizeof h.offsets);
            return true;
        }
    return false;
}

// Key 256 and a value of 1 at PMR_VALUE128 select different flag bits in LoadHalftoneTables and
// cannot be combined. A form feed length is accepted only when PMR_FORM_FEED is 1.
std::int32_t CheckHalftonePrintMode(const PrintModeRecord& mode) {
    const int key = std::uint16_t(PmrGet16(mode, PMR_KEY14)), v128 = PmrGet16(mode, PMR_VALUE128);
    if (key == 256 && v128 == 1)
        return DMP_BAD_PARAMETER;
    if (PmrGet16(mode, PMR_FORM_FEED) != 1 && PmrGet16(mode, PMR_FORM_FEED_LENGTH) != 0)
        return DMP_BAD_PARAMETER;
    return DMP_OK;
}

// The set-up's result decides what happens to the plane: 0 leaves it ready for rows, DropPlane
// switches it off without an error, another negative value fails the whole initialisation, and a
// positive value is the size in bytes of a work block to build.
std::int32_t SetupPlaneMethod(Halftoner& h, int plane, const MethodRecord& m, PlaneSetup& ps,
                              const PrintModeRecord& mode, const ModeParameterSet& params, const Block& trc) {
    if (!m.setup || !m.release)
        return DMP_BAD_PARAMETER;
    MethodSetupArgs a{};
    a.plane = plane;
    a.planeCount = params.planeCount;
    a.methodId = h.planes[plane].method;
    a.xres = PmrGet16(mode, PMR_XRES);
    a.yres = PmrGet16(mode, PMR_YRES);
    a.dotXres = PmrGet16(mode, PMR_DOT_XRES);
    a.dotYres = PmrGet16(mode, PMR_DOT_YRES);
    a.bits = ps.bits;
    a.levels = ps.levels;
    a.flags = ps.flags;
    a.maxWidth = h.maxWidth;
    a.pageRows = PmrGet16(mode, PMR_FORM_FEED_LENGTH);
    a.trcSet = trc.empty() ? nullptr : &trc;
    a.planeTable = ps.table.empty() ? nullptr : &ps.table;
    a.states = h.states;
    if (!a.trcSet)
        return DMP_NO_MEMORY;
    std::int32_t r = m.setup(a, h.states[plane]);
    // A nonzero result means no rows will be halftoned for this plane, so its bits go to 0 and the
    // row functions skip or refuse it.
    if (r != 0) {
        h.planes[plane].method = 0;
        h.planes[plane].bits = 0;
    }
    // This test comes before the sign tests so that a dropped plane counts as success.
    if (r == DropPlane)
        return DMP_OK;
    if (r < 0) {
        h.states[plane].reset();
        return r;
    }
    if (r > 0) {
        if (!m.build)
            return DMP_BAD_PARAMETER;
        try {
            h.work[plane].assign(std::size_t(r), 0);
        } catch (...) {
            return DMP_NO_MEMORY;
        }
        // The build procedure copies out of the method's state, so the state can be released only
        // afterwards; the work block then holds the result by itself.
        r = m.build(h.work[plane].data(), h.work[plane].size(), h.states[plane].get());
        m.release(h.states[plane]);
        return r;
    }
    return DMP_OK;
}

// Works in two passes: the first collects every plane's settings and tables, the second runs the
// set-ups. A joint set-up receives the whole setups array, so all eight entries must be filled
// before any set-up starts. The array and the tone curves are local, so a method must copy
// whatever its rows need.
std::int32_t LoadHalftoneTables(const PrintModeRecord& mode, Halftoner& h) {
    ModeParameterSet params;
    if (const std::int16_t r = UnpackModeRecord(mode, params); r != DMP_OK)
        return r;
    h.planeCount = params.planeCount;
    h.maxWidth = PmrGet16(mode, PMR_PAGE_WIDTH);
    const std::uint32_t trcId = std::uint32_t(params.layout == 'A' ? params.A18 : params.B[13]);
    Block trc;
    if (const std::int32_t r = LoadTrcSet(trcId, params.tableName, mode, trc); r != DMP_OK)
        return r;
    PlaneSetup setups[8];
    const int key = std::uint16_t(PmrGet16(mode, PMR_KEY14));
    for (int p = 0; p < 8; ++p) {
        const auto& d = params.planes[p].p;
        PlaneSetup& ps = setups[p];
        ps.bits = d[2];
        ps.levels = d[1];
        // The flags word packs d[0] into bits 0 to 2, the mode's choices into bits 8 to 10 and
        // d[5] into bits 16 to 19. With d[0] = 2, d[5] = 1 and only PMR_BALANCE_OFF set, it
        // becomes 0x10402.
        ps.flags = std::uint32_t(d[0] & 7);
        if (key == 256)
            ps.flags |= 0x100;
        else if (PmrGet16(mode, PMR_VALUE128) == 1)
            ps.flags |= 0x200;
        if (PmrGet16(mode, PMR_BALANCE_OFF) != 0)
            ps.flags |= 0x400;
        ps.flags |= std::uint32_t(d[5] & 15) << 16;
        if (d[3] != 0)
            if (const std::int32_t r = LoadPlaneTable(std::uint32_t(d[3]), params.tableName, mode, ps.table);
                r != DMP_OK)
                return r;
        // The type is mapped even for a plane with 0 bits, so an unsupported type there still
        // fails the initialisation.
        const std::int32_t id = MapHalftoneType(d[4]);
        if (id < 0)
            return DMP_BAD_PARAMETER;
        h.planes[p].method = id;
        h.planes[p].bits = d[2];
    }
    const CommonSetup common = {params.planeCount,
                                PmrGet16(mode, PMR_XRES),
                                PmrGet16(mode, PMR_YRES),
                                PmrGet16(mode, PMR_DOT_XRES),
                                PmrGet16(mode, PMR_DOT_YRES),
                                PrecisionBase,
                                h.maxWidth,
                                PmrGet16(mode, PMR_FORM_FEED_LENGTH),
                                &trc};
    for (int p = 0; p < 8; ++p) {
        if (h.planes[p].bits == 0)
            continue;
        const MethodRecord* m = MethodTable(h.planes[p].method);
        if (!m)
            return DMP_BAD_PARAMETER;
        std::int32_t r;
        if (m->kind == 0)
            r = SetupPlaneMethod(h, p, *m, setups[p], mode, params, trc);
        else if (m->kind == 1 && h.state == StateInit)
            r = DMP_NEEDS_JOINT;
        else if (m->kind == 1 && m->jointSetup)
            r = m->jointSetup(p, common, setups, h.states[p]);
        else
            r = DMP_BAD_PARAMETER;
        if (r != DMP_OK)
            return r;
    }
    if (key == 256)
        h.planeCount = 1;
    return DMP_OK;
}

// Packs the largest bit depth above the plane count: 2 bits and 4 planes give 2 * 256 + 4 = 516.
std::int32_t ComposeInitResult(const Halftoner& h) {
    int bits = 0;
    for (int p = 0; p < 8; ++p) {
        // Must precede the bits test, because planes that built a work block have had their bits
        // set to 0 and would otherwise look like a mode with nothing enabled.
        if (!h.work[p].empty())
            return 0;
        bits = std::max(bits, int(h.planes[p].bits));
    }
    // A print mode that leaves no plane enabled cannot print.
    if (bits == 0)
        return DMP_BAD_PARAMETER;
    return bits * 256 + h.planeCount;
}

std::int32_t Initialise(const PrintModeRecord* mode, Halftoner* h, std::uint32_t state) {
    if (!Guarded(h) || !mode)
        return DMP_BAD_PARAMETER;
    if (h->state != 0)
        ResetHalftoner(*h);
    // Set before loading, because the joint check reads it and a reset after a failure calls the
    // release procedures only when it is nonzero.
    h->state = state;
    h->format = -128;
    std::int32_t r = CheckHalftonePrintMode(*mode);
    if (r == DMP_OK)
        r = LoadHalftoneTables(*mode, *h);
    if (r == DMP_OK)
        r = ComposeInitResult(*h);
    if (r < 0)
        ResetHalftoner(*h);
    return r;
}

} // namespace

// Types from 300 up name a method id directly, so 306 gives 6, the joint method, which no smaller
// type reaches; 307 and above are rejected.
std::int32_t MapHalftoneType(std::int32_t type) {
    std::int32_t id;
    if (type >= 300)
        id = type - 300;
    else
        switch (type) {
        case 0:
        case 256:
            id = 0;
            break;
        case 1:
            id = 2;
            break;
        case 2:
            id = 1;
            break;
        case 3:
            id = 3;
            break;
        case 5:
            id = 4;
            break;
        case 7:
            id = 5;
            break;
        default:
            return DMP_BAD_PARAMETER;
        }
    return id >= 7 ? DMP_BAD_PARAMETER : id;
}

// Pixels are packed from the high bit down, and neighbours sharing a byte keep their bits. With
// first 3, count 7 and bits 2 the range is bits 6 to 19: the low two bits of byte 0, all of byte
// 1, and the high four bits of byte 2.
void ClearPixelBits(std::uint8_t* row, int first, int count, int bits) {
    if (count <= 0 || bits <= 0)
        return;
    std::int64_t b = std::int64_t(first) * bits;
    const std::int64_t end = b + std::int64_t(count) * bits;
    while (b < end && (b & 7)) {
        row[b >> 3] &= std::uint8_t(~(0x80u >> (b & 7)));
        ++b;
    }
    while (b + 8 <= end) {
        row[b >> 3] = 0;
        b += 8;
    }
    while (b < end) {
        row[b >> 3] &= std::uint8_t(~(0x80u >> (b & 7)));
        ++b;
    }
}

// The level count may be smaller than the code can hold: 3 levels pass at 2 bits, 5 do not.
std::int32_t CheckLevels(const MethodSetupArgs& a) {
    switch (a.bits) {
    case 1:
        return a.levels <= 2 ? 0 : DMP_BAD_PARAMETER;
    case 2:
        return a.levels <= 4 ? 0 : DMP_BAD_PARAMETER;
    case 4:
        return a.levels <= 16 ? 0 : DMP_BAD_PARAMETER;
    case 8:
        return a.levels <= 256 ? 0 : DMP_BAD_PARAMETER;
    default:
        return DMP_BAD_PARAMETER;
    }
}

// Has three outcomes, so test for a negative result first: it means the vertical resolutions
// differ. With xres 600, a dotXres of 1200 gives 1 and 1800 gives 0.
std::int32_t IsTwoToOne(const MethodSetupArgs& a) {
    if (a.yres != a.dotYres)
        return DMP_BAD_PARAMETER;
    return a.dotXres == 2 * a.xres ? 1 : 0;
}

std::int32_t CarryRowLimit(const MethodSetupArgs& a) {
    switch (a.flags & 0x300) {
    case 0x100:
        return DMP_BAD_PARAMETER;
    case 0x200:
        return -1;
    default:
        return a.pageRows;
    }
}

std::int32_t CreateHalftoner(Halftoner** out) {
    if (!out)
        return DMP_BAD_PARAMETER;
    auto* h = new (std::nothrow) Halftoner;
    if (!h) {
        *out = nullptr;
        return DMP_NO_MEMORY;
    }
    h->guard = HalftonerGuard;
    *out = h;
    return DMP_OK;
}

std::int16_t InitHalftoner(const PrintModeRecord* mode, Halftoner* h) {
    return std::int16_t(Initialise(mode, h, StateInit));
}

std::int32_t InitJointHalftoner(const PrintModeRecord* mode, Halftoner* h) {
    return Initialise(mode, h, StateJoint);
}

std::int32_t HalftoneRow(const std::uint8_t* in, std::uint8_t* out, int format, int plane, int count,
                         int clearLeft, int clearRight, int x, int rest, int, int row, Halftoner* h) {
    // Narrowing comes before the range checks, so they test the values really used: a count of
    // 65546 becomes 10, and an x of 40000 turns negative and is refused.
    count = std::int16_t(count);
    clearLeft = std::int16_t(clearLeft);
    clearRight = std::int16_t(clearRight);
    x = std::int16_t(x);
    rest = std::int16_t(rest);
    if (!Guarded(h) || h->state == 0 || plane < 0 || plane > 7 || h->planes[plane].bits == 0)
        return DMP_BAD_PARAMETER;
    const MethodRecord* m = MethodTable(h->planes[plane].method);
    if (!m || !m->row || m->kind != 0)
        return DMP_BAD_PARAMETER;
    // Positions come from outside callers: refuse anything that would leave the row.
    if (x < 0 || rest < 0 || count < 0 || clearLeft < 0 || clearRight < 0 || clearLeft + clearRight > count ||
        x + rest + count > h->maxWidth)
        return DMP_BAD_PARAMETER;
    if (!LookupFormat(*h, format) || h->offsets[plane] < 0)
        return DMP_BAD_PARAMETER;
    // With x 10, count 100, clearLeft 4 and clearRight 6, pixels 10 to 13 and 104 to 109 are
    // cleared and the method gets 90 pixels starting at 14.
    const int bits = h->planes[plane].bits;
    if (clearLeft)
        ClearPixelBits(out, x, clearLeft, bits);
    if (clearRight)
        ClearPixelBits(out, x + count - clearRight, clearRight, bits);
    // The input pointer already stands at the span's first pixel, so only clearLeft advances it,
    // while out is the start of the row and x places the pixels in it.
    return m->row(in + h->offsets[plane] + std::ptrdiff_t(clearLeft) * h->bytesPerPixel, out,
                  count - clearLeft - clearRight, x + clearLeft, row, h->bytesPerPixel,
                  h->states[plane].get());
}

// Unlike HalftoneRow, input pointers here refer to pixel 0 of the row, and each plane covers
// starts up to but not including ends.
std::int32_t HalftoneJointRow(const std::uint8_t* const* in, std::uint8_t* const* out, int format,
                              std::int32_t* ends, std::int32_t* starts, int row, Halftoner* h) {
    if (!Guarded(h) || h->state != StateJoint || !in || !out || !ends || !starts)
        return DMP_BAD_PARAMETER;
    if (!LookupFormat(*h, format))
        return DMP_BAD_PARAMETER;
    // Stays an error if no plane is enabled, as after a matrix copy.
    std::int32_t last = DMP_BAD_PARAMETER;
    for (int p = 0; p < 8; ++p) {
        if (h->planes[p].bits == 0)
            continue;
        if (!in[p] || !out[p] || ends[p] > h->maxWidth || starts[p] < 0 || starts[p] > ends[p] ||
            h->offsets[p] < 0)
            return DMP_BAD_PARAMETER;
        const MethodRecord* m = MethodTable(h->planes[p].method);
        if (m && m->kind == 0 && m->row) {
            last = m->row(in[p] + h->offsets[p] + std::ptrdiff_t(starts[p]) * h->bytesPerPixel, out[p],
                          ends[p] - starts[p], starts[p], row, h->bytesPerPixel, h->states[p].get());
        } else if (m && m->kind == 1 && m->jointRow) {
            // A joint method gets all planes from pixel 0 and applies starts itself; planes
            // without input or absent from the format arrive as null.
            const std::uint8_t* planeIn[8];
            for (int k = 0; k < 8; ++k)
                planeIn[k] = in[k] && h->offsets[k] >= 0 ? in[k] + h->offsets[k] : nullptr;
            last = m->jointRow(planeIn, out, ends, starts, row, h->bytesPerPixel, h->states[p].get());
        } else {
            return DMP_BAD_PARAMETER;
        }
        // Stops at the first nonzero result, leaving the rows of earlier planes already written.
        if (last != 0)
            return last;
    }
    return last;
}

void ReleaseHalftoner(Halftoner* h) {
    if (!Guarded(h))
        return;
    ResetHalftoner(*h);
    h->guard = 0;
    delete h;
}

} // namespace dmp
