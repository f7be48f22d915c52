// Band and line pipelines: every band is walked row by row in page order; each row's inked
// part is found first, and only that part is colour-matched, halftoned and handed to the
// output module. Rotated and flipped rows are gathered into a contiguous scratch row so that
// the colour and halftone stages always see pixels in page order. In mixed mode the caller's
// spans pick the first parameter set; pixels outside spans use the second.
#include "job.h"

#include "sysdeps.h"

#include <algorithm>
#include <cstring>

namespace dmp {

namespace {

// A band seen in page order: rows and pixels are those of the output, not of the buffer. firstRow
// is a page row without the top offset, while rowBytes stays the buffer's own stride.
struct Geometry {
    int rows = 0, pixels = 0, firstRow = 0;
    std::int64_t rowBytes = 0;
    bool rotated = false, flip = false;
};

Geometry BandGeometry(const DmpJob& job, const DmpBandRecord& band, int bits) {
    Geometry g;
    g.rotated = job.orientation & 1;
    g.flip = job.flip != 0;
    g.rowBytes = DmpRowBytes(band.pitch, bits);
    // Rotation turns buffer columns into page rows: a band 1200 pixels wide and 64 rows high
    // becomes 1200 output rows of 64 pixels, and its place down the page comes from band.x.
    if (g.rotated) {
        g.rows = band.pixels;
        g.pixels = band.rows;
        g.firstRow = band.x;
    } else {
        g.rows = band.rows;
        g.pixels = band.pixels;
        g.firstRow = band.y;
    }
    return g;
}

// Pixels of output row k in page order (bpp bytes each) into out.
void GatherRow(const std::uint8_t* raster, const Geometry& g, const DmpBandRecord& band, int k, int bpp,
               std::uint8_t* out) {
    if (!g.rotated) {
        const std::uint8_t* row = raster + g.rowBytes * k;
        if (!g.flip) {
            std::memcpy(out, row, std::size_t(g.pixels) * std::size_t(bpp));
            return;
        }
        for (int i = 0; i < g.pixels; ++i)
            std::memcpy(out + std::size_t(i) * bpp, row + std::size_t(g.pixels - 1 - i) * bpp,
                        std::size_t(bpp));
        return;
    }
    // Column k of the band; from the last buffer row up unless flipped.
    for (int i = 0; i < g.pixels; ++i) {
        // With four buffer rows and no flip, output pixel 0 comes from buffer row 3 and output
        // pixel 3 from buffer row 0; a flip reverses that. ProcessBand1Bit repeats this mapping
        // bit by bit, so the two must change together.
        const int r = g.flip ? i : band.rows - 1 - i;
        std::memcpy(out + std::size_t(i) * bpp, raster + g.rowBytes * r + std::size_t(k) * bpp,
                    std::size_t(bpp));
    }
}

bool IsWhite(const std::uint8_t* px, int bpp) {
    return bpp == 1 ? px[0] == 255 : (px[0] == 255 && px[1] == 255 && px[2] == 255);
}

// Finds the half-open range of non-zero bytes. The start is rounded down to a multiple of align,
// the end is not: first ink at 13 with align 4 and last ink at 29 gives [12, 30). A row without
// ink gives [0, 0), so callers test for ink with end > start.
void InkedRange(const std::uint8_t* row, int width, int align, std::int32_t& start, std::int32_t& end) {
    int first = 0;
    while (first < width && row[first] == 0)
        ++first;
    if (first == width) {
        start = end = 0;
        return;
    }
    int last = width - 1;
    while (row[last] == 0)
        --last;
    start = first - first % align;
    end = last + 1;
}

// Fetches the caller's spans for a band. Start comes first in a pass, then Row for the rows
// wanted. The off switch is the job's FlagNoSpans, which Start clears, so a switch-off lasts until
// the next pass.
class SpanSource {
public:
    SpanSource(DmpJob& job) : m_Job(job) {}

    // Asks the span count for the band; false switches spans off.
    void Start(std::int32_t orientation, std::int32_t flip) {
        m_Job.flags &= ~FlagNoSpans;
        std::int32_t n = m_Job.spanCount(m_Job.context, orientation, flip);
        if (n <= 0) {
            m_Job.flags |= FlagNoSpans;
            n = 0;
        }
        // The first buffer holds at most 100 spans: a count of 250 starts with room for 100, and
        // Row enlarges it if the callback reports that it needs more.
        m_Capacity = std::min(n, 100);
        m_Buffer.assign(std::size_t(m_Capacity), DmpSpan{});
        m_Count = 0;
    }

    bool On() const { return !(m_Job.flags & FlagNoSpans) && m_Capacity > 0; }

    // Spans of one row, clipped to [0, width) and in increasing order.
    const std::vector<DmpSpan>& Row(int rowIndex, int width) {
        // The returned list is this member itself, so the next call overwrites it.
        m_Clean.clear();
        if (!On())
            return m_Clean;
        std::int32_t count = 0;
        // Cleared first, so that an old error 122 is not taken for this call's answer.
        sys::SetLastError(0);
        DmpBool ok = m_Job.spanList(m_Job.context, rowIndex, m_Buffer.data(), m_Capacity, &count);
        if (!ok && sys::GetLastError() == 122 && count > m_Capacity && count <= 65536) {
            m_Buffer.resize(std::size_t(count));
            m_Capacity = count;
            count = 0;
            ok = m_Job.spanList(m_Job.context, rowIndex, m_Buffer.data(), m_Capacity, &count);
        }
        // A failure or an empty answer turns spans off until the next Start, so later rows get an
        // empty list without a callback.
        if (!ok || count <= 0) {
            m_Job.flags |= FlagNoSpans;
            return m_Clean;
        }
        // A callback may report more than it was given room for: only the buffer is read.
        count = std::min(count, m_Capacity);
        // next is the first pixel not yet covered; spans that are reversed, overlap an earlier one
        // or begin outside the row are dropped. With width 100, the spans 10-20, 15-30 and 40-120
        // become 10-20 and 40-99.
        std::int32_t next = 0;
        for (int i = 0; i < count; ++i) {
            DmpSpan s = m_Buffer[std::size_t(i)];
            if (s.last < s.first || s.first < next || s.first >= width)
                continue;
            s.last = std::min(s.last, width - 1);
            m_Clean.push_back(s);
            next = s.last + 1;
        }
        return m_Clean;
    }

    // Unlike On(), this stays true after Row has switched spans off, because the capacity is not
    // reset.
    bool HasBuffer() const { return m_Capacity > 0; }

private:
    DmpJob& m_Job;
    std::vector<DmpSpan> m_Buffer, m_Clean;
    std::int32_t m_Capacity = 0, m_Count = 0;
};

// Follows AllocLineBuffers, which files the plane of a one-plane job under index 3 and leaves the
// other entries of the row arrays null.
int PlaneOf(const DmpJob& job, int i) {
    return job.planeCount == 1 ? 3 : i;
}

// In-place RGB pre-pass over the buffer's own rows.
bool RgbPrePass(std::uint8_t* raster, DmpJob& job, const DmpBandRecord& band, SpanSource& spans) {
    const std::int64_t rowBytes = DmpRowBytes(band.pitch, 24);
    const int pixels = band.pixels;
    const bool mixed = job.flags & (FlagMixedSpans | FlagTwoSets);
    // This pass runs over buffer rows, before rotation or flipping, so the spans are asked for
    // with 0 for both. ProcessBandDeep starts them again in page order.
    if (mixed)
        spans.Start(0, 0);
    for (int r = 0; r < band.rows; ++r) {
        std::uint8_t* row = raster + rowBytes * r;
        if (!mixed) {
            ConvertRgbSpan(job.colourFormat, row, row, pixels, 0, 0, job.matcher1);
            continue;
        }
        // The two matchers share the row without overlap: for 100 pixels and a span 20-39,
        // matcher2 takes 0-19, matcher1 20-39 and matcher2 40-99. A row without spans goes to
        // matcher2 as a whole.
        int pos = 0;
        for (const DmpSpan& s : spans.Row(r, pixels)) {
            if (s.first > pos)
                ConvertRgbSpan(job.colourFormat, row, row, s.first, pos, 0, job.matcher2);
            ConvertRgbSpan(job.colourFormat, row, row, s.last + 1, s.first, 0, job.matcher1);
            pos = s.last + 1;
        }
        if (pos < pixels)
            ConvertRgbSpan(job.colourFormat, row, row, pixels, pos, 0, job.matcher2);
    }
    return true;
}

} // namespace

// Takes a band through the pre-pass, colour matching into inRows, halftoning into htRows, the
// optional store and the output module. bpp counts bytes per pixel, and the raster may be changed
// in place. A result of 0 can come part way through, after earlier rows have been sent.
DmpBool ProcessBandDeep(std::uint8_t* raster, DmpJob& job, DmpBandRecord& band, int bpp) {
    const Geometry g = BandGeometry(job, band, bpp == 1 ? 8 : 24);
    if (job.leftOffset > g.pixels)
        band.empty = 1;
    // An empty band gives out what the store holds, numbered before the band's first row.
    if (band.empty)
        return job.store && job.storeDelay ? DrainPlaneStore(job, g.firstRow) : 1;
    // The raster holds rowsHeld buffer rows; a band that claims more is refused.
    if (band.rows > band.rowsHeld || band.rows < 0 || band.pixels < 0 || band.pitch < band.pixels) {
        sys::SetLastError(87);
        return 0;
    }
    // Format 4 is complemented in place, row padding included, so that from here on 255 means
    // white, which IsWhite relies on.
    if (bpp == 1 && job.dataFormat == 4)
        for (std::int64_t i = 0, n = g.rowBytes * band.rows; i < n; ++i)
            raster[i] = std::uint8_t(255 - raster[i]);

    // The band's line format is set before the pre-pass reads it.
    ColourSpanRequest req;
    req.format = bpp == 1 ? 9 : (job.dataFormat == 6 ? 0 : 3);
    job.colourFormat = req.format;
    SpanSource spans(job);
    if (bpp == 3 && job.rgbPrePass && !RgbPrePass(raster, job, band, spans))
        return 0;

    // Source pixel 0 lands at leftOffset in the plane rows. From here on two counts are in use:
    // source pixels, without the offset, and page pixels, with it.
    for (int p = 0; p < 7; ++p)
        req.planes[p] = job.inRows[p] ? job.inRows[p] + job.leftOffset : nullptr;
    if (job.flags & (FlagMixedSpans | FlagTwoSets))
        spans.Start(job.orientation, job.flip);
    const bool mixed = job.flags & FlagMixedSpans, mode1 = job.flags & FlagMode1,
               joint = job.flags & FlagJoint;

    // w ends the row in page pixels, convertWidth in source pixels: an offset of 100, 3000 band
    // pixels and a page width of 2480 give 2480 and 2380. An offset at or past the page width
    // leaves convertWidth at 0 or less, and rows then count as blank.
    const int w = int(std::min<std::int64_t>(std::int64_t(job.leftOffset) + g.pixels, job.pageWidth));
    const int convertWidth = w - job.leftOffset;
    const int ppb = job.pixelsPerByte;
    std::vector<std::uint8_t> scratch(std::size_t(std::max(g.pixels, 1)) * std::size_t(bpp));
    const int planes = job.planeCount;
    // Every row of a 2:1 mode passes through the store, which gives it out two rows late.
    auto store = [&](bool blankRow, bool& send) {
        send = !job.store;
        if (!job.store)
            return true;
        for (int i = 0; i < planes; ++i) {
            const int p = PlaneOf(job, i);
            // The store receives ink as left and right skips: ink in [12, 40) of 100 pixels gives
            // 12 and 60, a plane without ink 100 and 0.
            const bool ink = !blankRow && job.inkEnd[p] > job.inkStart[p];
            const std::int16_t r =
                StorePlaneLine(job.htRows[p], StorePlaneOf[std::size_t(p)], w, ink ? job.inkStart[p] : w,
                               ink ? w - job.inkEnd[p] : 0, *job.store);
            if (r == DMP_BAD_PARAMETER)
                return false;
            send = send || r != 0;
        }
        // Set before the row is sent, so that the first row given back already carries the number
        // it entered with. It stays set afterwards, because DrainPlaneStore takes this many rows.
        if (send && !job.storeDelay)
            job.storeDelay = StoreDepth;
        return true;
    };
    std::int32_t rowCounter = g.firstRow;

    bool pastPage = false;
    for (int k = 0; k < g.rows; ++k) {
        // Rows outside the page (before it, or past its length) are dropped.
        const std::int64_t row64 = std::int64_t(g.firstRow) + k;
        if (row64 < 0)
            continue;
        if (row64 + job.topOffset > job.pageLength) {
            pastPage = true;
            break;
        }
        const int row = int(row64);
        const std::int32_t pageRow = job.topOffset + row;
        rowCounter = row + 1;
        // The stages below fill in just the inked part of a row. Without the clearing, InkedRange
        // would find ink of the row before and old dots would go out again.
        std::fill(job.inputLine.begin(), job.inputLine.end(), 0);
        std::fill(job.htLine.begin(), job.htLine.end(), 0);
        if (job.flags & FlagSecondDepth)
            std::fill(job.htLine2.begin(), job.htLine2.end(), 0);
        const std::uint8_t* src;
        if (!g.rotated && !g.flip) {
            src = raster + g.rowBytes * k;
        } else {
            GatherRow(raster, g, band, k, bpp, scratch.data());
            src = scratch.data();
        }
        int first = 0;
        while (first < g.pixels && IsWhite(src + std::size_t(first) * bpp, bpp))
            ++first;
        const std::vector<DmpSpan>* rowSpans = nullptr;
        auto blank = [&] {
            // In mode1 jobs, and in mixed jobs with a span buffer, ht1 is called for a blank row
            // as well, with a width of 0 or empty ink ranges. Other jobs make no call.
            if (joint && (mode1 || (mixed && spans.HasBuffer()))) {
                for (int i = 0; i < planes; ++i)
                    job.inkStart[PlaneOf(job, i)] = job.inkEnd[PlaneOf(job, i)] = 0;
                HalftoneJointRow(job.inRows, job.htRows, 128, job.inkEnd, job.inkStart, row, job.ht1);
            } else if (mode1 || (mixed && spans.HasBuffer()))
                for (int i = 0; i < planes; ++i) {
                    const int p = PlaneOf(job, i);
                    HalftoneRow(job.inRows[p], job.htRows[p], 128, p, 0, 0, 0, 0, 0, 0, row, job.ht1);
                }
        };
        // A blank row enters the store too; it goes out only when the store gives a row back.
        auto blankRow = [&] {
            // The ink ranges may still be those of an earlier row. That does not matter: store()
            // is told the row is blank, and with a store ProduceLineBuffers sends no skips.
            // Without a store a blank row is not sent.
            blank();
            bool send = false;
            if (!store(true, send))
                return false;
            return !job.store || !send || ProduceLineBuffers(job, planes, w, pageRow);
        };
        if (first == g.pixels || first >= convertWidth) {
            if (!blankRow())
                return 0;
            continue;
        }
        int last = g.pixels - 1;
        while (IsWhite(src + std::size_t(last) * bpp, bpp))
            --last;
        const int start = first - first % ppb;
        // Only what fits on the page is converted (pixels [start, end) of the source row).
        const int end = std::min(last + 1, convertWidth);
        if (end <= start) {
            if (!blankRow())
                return 0;
            continue;
        }
        req.source = src;
        if (mixed)
            rowSpans = &spans.Row(k, convertWidth);
        const bool hasSpans = rowSpans && !rowSpans->empty();
        if (!mixed) {
            ConvertColourSpan(req, g.pixels, start, g.pixels - end, bpp, job.matcher1);
        } else {
            // pos is the next pixel not yet converted. With [12, 41) to convert and a span 20-29,
            // matcher2 does 12-19, matcher1 20-29 and matcher2 30-40.
            int pos = start;
            if (hasSpans)
                for (const DmpSpan& s : *rowSpans) {
                    if (s.first >= convertWidth)
                        break;
                    if (s.last < pos)
                        continue;
                    const int a = std::max(s.first, pos), b = std::min(s.last + 1, end);
                    // A span may begin past the last ink; the gap before it then stops at end, and
                    // the span itself converts nothing.
                    if (a > pos)
                        ConvertColourSpan(req, g.pixels, pos, g.pixels - std::min(a, end), bpp, job.matcher2);
                    if (b > a)
                        ConvertColourSpan(req, g.pixels, a, g.pixels - b, bpp, job.matcher1);
                    pos = std::max(pos, s.last + 1);
                    if (pos >= end)
                        break;
                }
            if (pos < end)
                ConvertColourSpan(req, g.pixels, pos, g.pixels - end, bpp, job.matcher2);
        }
        // Gaps between spans go through the second halftoner, merged into the first's row.
        auto gaps = [&](int p, int is, int ie) {
            // The plane's ink range bounds the work, so gaps without ink are not halftoned. Spans
            // are in source pixels and the range in page pixels, hence the leftOffset added below.
            int pos = is;
            auto gap = [&](int a, int b) {
                a = std::max(a, pos);
                b = std::min(b, ie);
                if (b <= a)
                    return;
                HalftoneRow(job.inRows[p] + a, job.ht2Rows[p], 128, p, b - a, 0, 0, a, w - b, a, row,
                            job.ht2);
                // Without a second depth ht2Rows points into htLine, so the second halftoner has
                // already written in place. With one it has a row of its own, which has to be
                // merged here.
                if (job.flags & FlagSecondDepth)
                    MergeSecondRow(job.ht2Rows[p], job.htRows[p], a, b,
                                   job.translation[p].empty() ? nullptr : &job.translation[p],
                                   job.translationMode);
            };
            for (const DmpSpan& s : *rowSpans) {
                const int a = s.first + job.leftOffset;
                if (a >= w)
                    break;
                gap(pos, a);
                pos = std::max(pos, s.last + job.leftOffset + 1);
            }
            gap(pos, ie);
        };
        // The joint halftoner sets the dots of its planes together: one call covers them all.
        const bool jointSpans = joint && mixed && hasSpans;
        if (jointSpans) {
            // For this call the planes share one range, from the start of the first span to the
            // end of the last. InkedRange replaces it in the loop below, where gaps() puts the
            // second halftoner's pixels between the spans, so this call has to come first.
            const int a = rowSpans->front().first + job.leftOffset;
            const int b = std::min(rowSpans->back().last + job.leftOffset + 1, w);
            for (int i = 0; i < planes; ++i) {
                job.inkStart[PlaneOf(job, i)] = a;
                job.inkEnd[PlaneOf(job, i)] = b;
            }
            HalftoneJointRow(job.inRows, job.htRows, 128, job.inkEnd, job.inkStart, row, job.ht1);
        }
        for (int i = 0; i < planes; ++i) {
            const int p = PlaneOf(job, i);
            std::int32_t& is = job.inkStart[p];
            std::int32_t& ie = job.inkEnd[p];
            // The start is rounded to a whole byte of the halftoned row, except for joint rows
            // without spans, which keep the exact first pixel.
            InkedRange(job.inRows[p], w, joint && !jointSpans ? 1 : ppb, is, ie);
            const bool ink = ie > is;
            std::int32_t r = 0;
            // A joint plane gets no ht1 call of its own here. The joint call covers it: before
            // this loop when there are spans, after it in mode1, where it needs the ink ranges
            // found here.
            if (jointSpans || (joint && mode1)) {
                if (jointSpans && ink)
                    gaps(p, is, ie);
            } else if (!ink) {
                if (mode1 || (mixed && hasSpans))
                    r = HalftoneRow(job.inRows[p], job.htRows[p], 128, p, w, w, 0, 0, 0, 0, row, job.ht1);
            } else if (mixed && hasSpans && rowSpans->front().first + job.leftOffset < w) {
                // With w at 100, offset 0 and spans 20-29 and 60-69, ht1 gets skips of 20 and 30
                // and so covers 20-69. gaps() then sends 30-59 and the ink outside the spans
                // through ht2.
                const int firstSpan = rowSpans->front().first + job.leftOffset;
                const int lastSpan = rowSpans->back().last + job.leftOffset;
                r = HalftoneRow(job.inRows[p], job.htRows[p], 128, p, w, firstSpan,
                                std::max(0, w - lastSpan - 1), 0, 0, 0, row, job.ht1);
                gaps(p, is, ie);
            } else if (mode1) {
                r = HalftoneRow(job.inRows[p], job.htRows[p], 128, p, w, is, w - ie, 0, 0, 0, row, job.ht1);
            } else {
                // Where mode1 passes the full row with skips, this passes a pointer to the ink and
                // its length: [12, 40) of 100 is 28 pixels, placed in the output row by 12 and 60.
                r = HalftoneRow(job.inRows[p] + is, job.htRows[p], 128, p, ie - is, 0, 0, is, w - ie, is, row,
                                job.ht1);
            }
            (void)r; // a refused row leaves the plane without dots; the row still goes out
        }
        if (joint && mode1 && !jointSpans)
            HalftoneJointRow(job.inRows, job.htRows, 128, job.inkEnd, job.inkStart, row, job.ht1);
        bool send = true;
        if (!store(false, send))
            return 0;
        if (pageRow > job.pageLength)
            break;
        if (send && !ProduceLineBuffers(job, planes, w, pageRow))
            return 0;
    }
    if (job.store) {
        // Kept for EndPage and EndDoc, which drain a page that stops short and need the number of
        // the row after the last one entered.
        job.storeNextRow = rowCounter;
        // The band that ends the page gives out the rows still held; a page that ends short
        // of its length is drained by its end.
        const bool ends = pastPage || job.topOffset + rowCounter > job.pageLength;
        if (job.storeDelay && ends && !DrainPlaneStore(job, rowCounter))
            return 0;
    }
    return 1;
}

bool DrainPlaneStore(DmpJob& job, std::int32_t rowCounter) {
    if (!job.store || !job.procsBound || !job.procs.produce || !job.procs.complete ||
        !(job.flags & FlagPageOpen))
        return false;
    const int planes = job.planeCount;
    // ProducePlanes subtracts the delay from the number passed: after row 99 the counter is 100,
    // so with a delay of 2 the held rows go out as 98 and 99, top offset aside. A row with nothing
    // to send still counts.
    for (int d = 0; d < job.storeDelay; ++d, ++rowCounter) {
        std::fill(job.htLine.begin(), job.htLine.end(), 0);
        bool send = false;
        for (int i = 0; i < planes; ++i) {
            const int p = PlaneOf(job, i);
            const std::int16_t r =
                TakeDelayedLine(job.htRows[p], StorePlaneOf[std::size_t(p)], job.pageWidth, *job.store);
            if (r == DMP_BAD_PARAMETER)
                return false;
            send = send || r > 0;
        }
        if (send && !ProducePlanes(job, planes, job.htRows, job.pageWidth, 0, 0, job.topOffset + rowCounter))
            return false;
    }
    return true;
}

// A 1-bit band passes no colour or halftone stage: its dots are packed straight into the row of
// plane 3 and sent by ProducePlanes. A null raster is accepted just for an empty band.
DmpBool ProcessBand1Bit(const std::uint8_t* raster, DmpJob& job, DmpBandRecord& band) {
    if (!raster)
        return band.empty ? 1 : 0;
    if (band.empty)
        return 1;
    const Geometry g = BandGeometry(job, band, 1);
    if (job.leftOffset > g.pixels) {
        band.empty = 1;
        return 1;
    }
    if (band.rows > band.rowsHeld || band.rows < 0 || band.pixels < 0 || band.pitch < band.pixels) {
        sys::SetLastError(87);
        return 0;
    }
    auto bit = [&](int r, int px) {
        // A set bit in the caller's raster is white; dots are the complement.
        const std::uint8_t b = raster[g.rowBytes * r + (px >> 3)];
        return ((b >> (7 - (px & 7))) & 1) == 0;
    };
    const int w = int(std::min<std::int64_t>(std::int64_t(job.leftOffset) + g.pixels, job.pageWidth));
    std::uint8_t* out = job.htRows[3];
    for (int k = 0; k < g.rows; ++k) {
        std::memset(out, 0, std::size_t(job.htRowBytes));
        int firstDot = -1, lastDot = -1;
        for (int i = 0; i + job.leftOffset < w; ++i) {
            bool dot;
            if (!g.rotated)
                dot = bit(k, g.flip ? g.pixels - 1 - i : i);
            else
                dot = bit(g.flip ? i : band.rows - 1 - i, k);
            if (!dot)
                continue;
            const int px = i + job.leftOffset;
            out[px >> 3] |= std::uint8_t(0x80u >> (px & 7));
            if (firstDot < 0)
                firstDot = px;
            lastDot = px;
        }
        if (firstDot < 0)
            continue;
        const std::int64_t pageRow64 = std::int64_t(job.topOffset) + g.firstRow + k;
        if (pageRow64 < job.topOffset)
            continue;
        if (pageRow64 > job.pageLength)
            break;
        const std::int32_t pageRow = std::int32_t(pageRow64);
        std::uint8_t* rows[8] = {};
        rows[3] = out;
        // With w at 100 and dots from 8 to 60 the length is 53, and the skips are 8 and 39.
        const int length = lastDot - firstDot + 1;
        if (!ProducePlanes(job, 1, rows, w, firstDot, w - firstDot - length, pageRow))
            return 0;
    }
    return 1;
}

std::vector<std::uint8_t> RgbToGrey(const DmpBandRecord& band, const std::uint8_t* raster, int dataFormat,
                                    bool& ok) {
    ok = false;
    std::vector<std::uint8_t> grey;
    if (dataFormat != 6 || band.rows > band.rowsHeld || band.rows < 0 || band.pixels < 0 ||
        band.pitch < band.pixels)
        return grey;
    const std::int64_t src = DmpRowBytes(band.pitch, 24), dst = DmpRowBytes(band.pitch, 8);
    grey.assign(std::size_t(std::max(band.rowsHeld, 1)) * std::size_t(dst), 255);
    for (int r = 0; r < band.rows; ++r)
        for (int i = 0; i < band.pixels; ++i) {
            const std::uint8_t* p = raster + src * r + 3 * i;
            // The weights 1, 6 and 3 add up to 10, so white stays 255, which IsWhite needs, and
            // black stays 0. The bytes 10, 100, 50 give 76.
            grey[std::size_t(dst * r + i)] = std::uint8_t((p[0] + 6 * p[1] + 3 * p[2]) / 10);
        }
    ok = true;
    return grey;
}

std::vector<std::uint32_t> TranslationTable(std::uint32_t level, int bits) {
    const std::uint32_t slot = (1u << bits) - 1;
    std::vector<std::uint32_t> table(256);
    for (int b = 0; b < 256; ++b) {
        // Eight pixels in row order, first pixel in the high bits of the first byte; the
        // value is stored little-endian, byte by byte.
        std::uint8_t bytes[4] = {};
        for (int i = 0; i < 8; ++i)
            if (b & (0x80 >> i)) {
                // For 2 bits, level 2 and byte 0x41, pixels 1 and 7 are set: 0x20 goes into byte 0
                // and 0x02 into byte 1, so the stored word is 0x0220. At 2 bits the upper half of
                // the word stays 0.
                const int pos = i * bits;
                // A level wider than the pixel's slot would spill into its neighbour.
                bytes[pos / 8] |= std::uint8_t((level & slot) << (8 - bits - pos % 8));
            }
        table[std::size_t(b)] = LE32(bytes);
    }
    return table;
}

bool BuildTranslationTables(DmpJob& job) {
    std::vector<std::uint8_t> v;
    if (!QueryDatabase(job, MPD_DRV_TRANSLATION, 2, v) || v.size() != 16)
        return false;
    job.translationMode = std::int16_t(LE16(v.data() + 8));
    job.translationLevels = LE32(v.data() + 12);
    if (job.translationMode != 2 && job.translationMode != 4)
        return false;
    for (int p = 0; p < 4; ++p) {
        // Plane 0 takes the top byte: 0x01020300 gives levels 1, 2, 3 and 0, and a level of 0
        // leaves that plane's table empty.
        const std::uint32_t level = (job.translationLevels >> (24 - 8 * p)) & 0xFF;
        job.translation[p].clear();
        if (level)
            job.translation[p] = TranslationTable(level, job.translationMode);
    }
    return true;
}

// Overwrites pixels [from, to) of first rather than adding to them: a pixel that is empty in
// second clears the one in first. Pixels outside the range keep their bits, even in a shared byte.
void MergeSecondRow(const std::uint8_t* second, std::uint8_t* first, int from, int to,
                    const std::vector<std::uint32_t>* table, int mode) {
    if (to <= from)
        return;
    if (!table) {
        // 1-bit pixels into 1-bit pixels.
        for (int px = from; px < to; ++px) {
            const std::uint8_t m = std::uint8_t(0x80u >> (px & 7));
            first[px >> 3] = std::uint8_t((first[px >> 3] & ~m) | (second[px >> 3] & m));
        }
        return;
    }
    // One source byte (eight 1-bit pixels) through the table into 2- or 4-bit pixels.
    const int bits = mode;
    for (int px = from; px < to; ++px) {
        const std::uint32_t word = (*table)[second[px >> 3]];
        // With mode 2 and px 13, the source is pixel 5 of byte 1, so at is 10: byte 1 of the word,
        // shift 4. The target is byte 3 with dshift 4. The word is little-endian, so shifting by 8
        // * byte fetches the byte that TranslationTable filled.
        const int at = (px & 7) * bits; // bit position inside the unit, from the first byte's top
        const int byte = at / 8, shift = 8 - bits - at % 8;
        const std::uint8_t value =
            std::uint8_t((word >> (8 * byte)) >> shift) & std::uint8_t((1u << bits) - 1);
        std::uint8_t& dst = first[(std::size_t(px) * bits) / 8];
        const int dshift = 8 - bits - int((std::size_t(px) * bits) % 8);
        dst = std::uint8_t((dst & ~(((1u << bits) - 1) << dshift)) | (unsigned(value) << dshift));
    }
}

} // namespace dmp
