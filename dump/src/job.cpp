// The dump job: checking and copying the start record, the set-up order (options, print modes,
// output module, colour matching, halftoning, line buffers), the per-page steps and the
// tear-down that tolerates every stage that was never set up.
#include "job.h"

#include "sysdeps.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dmp {

namespace {

std::u16string Copy16(const char16_t* s) {
    return s ? std::u16string(s, sys::Length16(s)) : std::u16string();
}

bool CopyStartRecord(DmpJob& job, const DmpStartRecord& s) {
    if (!s.bitsPerPixel || !s.dataFormat || !s.database || !s.settings || !s.driverFile || !s.passOn ||
        !s.write || !s.printer || !s.context || !s.spanCount || !s.spanList)
        return false;
    job.bitsGiven = s.bitsPerPixel;
    job.dataFormat = s.dataFormat;
    job.orientation = s.orientation;
    job.flip = s.flip;
    job.colour = s.colour;
    job.pageWidth = s.pageWidth;
    job.pageLength = s.pageLength;
    if (job.orientation & 1)
        std::swap(job.pageWidth, job.pageLength);
    job.database = s.database;
    job.settingCountGiven = s.settingCount;
    const std::size_t given = std::size_t(std::max(s.settingCount, 0));
    job.settings.assign(std::max(given, MinSettings), 0);
    std::copy(s.settings, s.settings + given, job.settings.begin());
    job.mixedChoice = s.mixedChoice;
    job.selector1 = s.modeSelector1;
    job.selector2 = s.modeSelector2;
    job.driverFile = Copy16(s.driverFile);
    job.passOn = Copy16(s.passOn);
    const auto slash = job.driverFile.rfind(u'\\');
    job.driverFolder = slash == std::u16string::npos ? std::u16string() : job.driverFile.substr(0, slash);
    job.write = s.write;
    job.printer = s.printer;
    job.context = s.context;
    job.spanCount = s.spanCount;
    job.spanList = s.spanList;
    job.topOffset = s.topOffset;
    job.leftOffset = s.leftOffset;
    job.reserved88 = s.reserved88;
    job.reserved92 = s.reserved92;
    job.rgbPrePass = 1;
    // Page geometry travels in 16-bit fields: a page beyond them is refused.
    const std::int64_t w = std::int64_t(job.pageWidth) + job.leftOffset,
                       l = std::int64_t(job.pageLength) + job.topOffset;
    return job.pageWidth > 0 && job.pageLength > 0 && job.leftOffset >= 0 && job.topOffset >= 0 &&
           w <= 32767 && l <= 32767;
}

} // namespace

bool SetupColourMatching(DmpJob& job) {
    const bool tableFile = job.flags & FlagTableFile;
    const bool two = job.mode2 != job.mode1;
    std::u16string dataPath;
    if (!tableFile) {
        dataPath = QueryDriverFile(job, MPD_DRV_DATA_PATH);
        const std::u16string colourData = QueryDriverFile(job, MPD_DRV_COLOUR_DATA);
        job.tableFolder = dataPath;
        job.mode1->tableFolder = job.mode2->tableFolder = job.tableFolder.c_str();
        if (!colourData.empty()) {
            job.mode1->colourData = sys::LoadDataModule(colourData);
            if (two)
                job.mode2->colourData = sys::LoadDataModule(colourData);
        }
    }
    std::int16_t r1 = CreateColourMatcher(&job.matcher1, job.mode1);
    std::int16_t r2 = r1;
    bool ok = r1 >= 0;
    if (ok && two) {
        r2 = CreateColourMatcher(&job.matcher2, job.mode2);
        // Both parameter sets must agree on the RGB pre-pass.
        ok = r2 >= 0 && r2 == r1;
    } else if (ok) {
        job.matcher2 = job.matcher1;
    }
    if (!tableFile) {
        for (PrintModeRecord* m : {job.mode1, job.mode2})
            if (m->colourData) {
                sys::FreeModule(m->colourData);
                m->colourData = nullptr;
            }
    }
    if (!ok) {
        if (job.matcher2 != job.matcher1)
            ReleaseColourMatcher(job.matcher2);
        ReleaseColourMatcher(job.matcher1);
        job.matcher1 = job.matcher2 = nullptr;
        return false;
    }
    // A matcher that writes no plane would print blank pages: refuse it.
    if (job.matcher1->method == 3 || job.matcher2->method == 3)
        return false;
    const int type = job.colour ? 0 : 3;
    SelectColourTables(job.matcher1, type, nullptr);
    if (job.matcher2 != job.matcher1)
        SelectColourTables(job.matcher2, type, nullptr);
    job.rgbPrePass = r1 == 1 ? 1 : 0;
    return true;
}

bool InitialiseHalftoners(DmpJob& job) {
    const bool tableFile = job.flags & FlagTableFile;
    const bool mixed = job.flags & FlagMixedSpans;
    if (!tableFile) {
        const std::u16string path = QueryDriverFile(job, MPD_DRV_HALFTONE_DATA);
        job.mode1->halftoneData = sys::LoadDataModule(path);
        if (!job.mode1->halftoneData)
            return false;
        if (mixed && job.mode2 != job.mode1) {
            job.mode2->halftoneData = sys::LoadDataModule(path);
            if (!job.mode2->halftoneData)
                return false;
        }
    }
    auto init = [&](PrintModeRecord* mode, Halftoner* h, std::int16_t& result) {
        std::int32_t r = InitHalftoner(mode, h);
        if (r == DMP_NEEDS_JOINT) {
            r = InitJointHalftoner(mode, h);
            if (r <= 0)
                return false;
            job.flags |= FlagJoint;
        } else if (r <= 0) {
            return false;
        }
        result = std::int16_t(r);
        return true;
    };
    bool ok = init(job.mode1, job.ht1, job.init1);
    if (ok && mixed) {
        ok = init(job.mode2, job.ht2, job.init2);
        if (ok && job.init1 != job.init2)
            job.flags |= FlagSecondDepth;
    } else if (ok) {
        job.init2 = job.init1;
    }
    if (!tableFile)
        for (PrintModeRecord* m : {job.mode1, job.mode2})
            if (m->halftoneData) {
                sys::FreeModule(m->halftoneData);
                m->halftoneData = nullptr;
            }
    if (ok)
        job.flags |= FlagHalftonersReady;
    return ok;
}

bool SetupHalftoning(DmpJob& job) {
    if (CreateHalftoner(&job.ht1) != 0)
        return false;
    if (job.flags & FlagMixedSpans) {
        if (CreateHalftoner(&job.ht2) != 0)
            return false;
    } else {
        job.ht2 = job.ht1;
    }
    if (!InitialiseHalftoners(job))
        return false;
    const int count1 = std::min(job.init1 & 0xFF, OUTPUT_SLOTS), bits1 = (job.init1 >> 8) & 0xFF;
    const int count2 = std::min(job.init2 & 0xFF, OUTPUT_SLOTS), bits2 = (job.init2 >> 8) & 0xFF;
    // Output slots hold seven planes; a row needs a depth that divides a byte.
    if (count1 <= 0 || (bits1 != 1 && bits1 != 2 && bits1 != 4 && bits1 != 8))
        return false;
    job.planeCount = std::int16_t(count1);
    job.bitsOut = std::int16_t(bits1);
    job.pixelsPerByte = std::int16_t(8 / bits1);
    if (job.flags & FlagSecondDepth) {
        if (count2 <= 0 || (bits2 != 1 && bits2 != 2 && bits2 != 4 && bits2 != 8))
            return false;
        job.planeCount2 = std::int16_t(count2);
        job.bitsOut2 = std::int16_t(bits2);
    } else {
        job.planeCount2 = job.planeCount;
        job.bitsOut2 = job.bitsOut;
    }
    job.htFormat = 128;
    return true;
}

bool AllocLineBuffers(DmpJob& job) {
    const int planes = job.planeCount, width = job.pageWidth, ppb = job.pixelsPerByte;
    // A one-plane job keeps its only plane (black, plane 3) at the start of each buffer.
    job.inputLine.assign(std::size_t(planes) * std::size_t(width), 0);
    job.htRowBytes = (width + ppb - 1) / ppb;
    job.htTotal = job.htRowBytes * planes;
    // One row of slack after the last plane: a 1-bit band in a 2:1 print mode goes out as it came,
    // and the output module reads its row at two bits a pixel, twice the bytes the row holds.
    job.htLine.assign(std::size_t(job.htTotal) + std::size_t(job.htRowBytes), 0);
    std::fill(std::begin(job.inRows), std::end(job.inRows), nullptr);
    std::fill(std::begin(job.htRows), std::end(job.htRows), nullptr);
    std::fill(std::begin(job.ht2Rows), std::end(job.ht2Rows), nullptr);
    for (int i = 0; i < planes; ++i) {
        const int p = planes == 1 ? 3 : i;
        job.inRows[p] = job.inputLine.data() + std::size_t(i) * std::size_t(width);
        job.htRows[p] = job.htLine.data() + std::size_t(i) * std::size_t(job.htRowBytes);
        job.ht2Rows[p] = job.htRows[p];
    }
    if (job.flags & FlagSecondDepth) {
        const int p2 = 8 / job.bitsOut2;
        job.ht2RowBytes = (width + p2 - 1) / p2;
        job.htLine2.assign(std::size_t(job.ht2RowBytes) * std::size_t(planes), 0);
        for (int i = 0; i < planes; ++i) {
            const int p = planes == 1 ? 3 : i;
            job.ht2Rows[p] = job.htLine2.data() + std::size_t(i) * std::size_t(job.ht2RowBytes);
        }
        // Without the tables the second halftoner's pixels cannot reach the first row: fail.
        // The tables set the translation mode, so they are built before it is compared.
        if (job.bitsOut2 != 1 || !BuildTranslationTables(job) || job.bitsOut != job.translationMode)
            return false;
    } else {
        job.ht2RowBytes = job.htRowBytes;
    }
    return true;
}

void FreeLineBuffers(DmpJob& job) {
    job.inputLine.clear();
    job.htLine.clear();
    job.htLine2.clear();
    std::fill(std::begin(job.inRows), std::end(job.inRows), nullptr);
    std::fill(std::begin(job.htRows), std::end(job.htRows), nullptr);
    std::fill(std::begin(job.ht2Rows), std::end(job.ht2Rows), nullptr);
    for (auto& t : job.translation)
        t.clear();
}

void ReleaseStages(DmpJob& job) {
    if (job.matcher2 != job.matcher1)
        ReleaseColourMatcher(job.matcher2);
    ReleaseColourMatcher(job.matcher1);
    job.matcher1 = job.matcher2 = nullptr;
    if (job.ht2 != job.ht1)
        ReleaseHalftoner(job.ht2);
    ReleaseHalftoner(job.ht1);
    job.ht1 = job.ht2 = nullptr;
    job.flags &= ~(FlagHalftonersReady | FlagSecondDepth | FlagJoint);
    job.store.reset();
    job.storeDelay = 0;
}

namespace {

// Configures the store for the first print mode; a mode with nothing to smooth drops it.
bool PreparePlaneStore(DmpJob& job) {
    if (!job.store)
        return true;
    const std::int16_t r = ConfigurePlaneStore(*job.mode1, *job.store);
    if (r < 0)
        return false;
    if (r == 0) {
        job.store.reset();
        job.flags &= ~FlagPlaneStore;
    }
    return true;
}

bool SetupDepth(DmpJob& job) {
    if (job.depth == 1) {
        job.planeCount = 1;
        job.bitsOut = 1;
        job.pixelsPerByte = 8;
        return true;
    }
    if (job.depth != 8 && job.depth != 24)
        return false;
    if (!SetupColourMatching(job) || !SetupHalftoning(job))
        return false;
    if (!(job.flags & FlagPlaneStore))
        return true;
    // The store works on 2-bit pixels (two dot positions each); a 2:1 mode halftoned to
    // another depth sends its rows undelayed.
    if (job.bitsOut != 2) {
        job.flags &= ~FlagPlaneStore;
        return true;
    }
    job.store = CreatePlaneStore();
    return job.store && PreparePlaneStore(job);
}

} // namespace

DmpBool EndDoc(DmpJob* job);

DmpJob* StartDoc(const DmpStartRecord* start) {
    if (!start) {
        sys::SetLastError(87);
        return nullptr;
    }
    auto* job = new (std::nothrow) DmpJob;
    if (!job)
        return nullptr;
    if (start->version != DMP_START_VERSION || !CopyStartRecord(*job, *start)) {
        sys::SetLastError(87);
        delete job;
        return nullptr;
    }
    bool ok = ReadJobOptions(*job);
    const LoadResult modes = ok ? LoadPrintModes(*job) : LoadResult::Failed;
    ok = ok && modes == LoadResult::Done && BindOutputModule(*job);
    if (ok && job->depth == 1)
        ok = SetupDepth(*job) && OpenOutputModule(*job);
    else if (ok)
        ok = SetupDepth(*job) && OpenOutputModule(*job);
    if (ok)
        ok = AllocLineBuffers(*job);
    if (!ok) {
        const std::uint32_t error = sys::GetLastError();
        EndDoc(job);
        // A quiet refusal leaves the last error as the stages left it.
        sys::SetLastError(error || modes == LoadResult::FailedQuietly ? error : 87);
        return nullptr;
    }
    return job;
}

DmpBool StartPage(DmpJob* job, std::int32_t page) {
    if (!job || job->broken) {
        sys::SetLastError(87);
        return 0;
    }
    QueuePageNumber(*job, page);
    if (job->depth != 1 && !(job->flags & FlagHalftonersReady) && !InitialiseHalftoners(*job))
        return 0;
    if (!PreparePlaneStore(*job))
        return 0;
    job->storeNextRow = 0;
    return StartOutputPage(*job) ? 1 : 0;
}

DmpBool Function(std::uint8_t* raster, DmpJob* job, DmpBandRecord* band) {
    if (!job || !band || (!raster && !band->empty) || job->broken) {
        sys::SetLastError(87);
        return 0;
    }
    const int depth = band->bitsPerPixel;
    if ((job->flags & FlagDepthChange) && depth != job->depth) {
        // Rebuild the stages for the new depth; the output module stays open.
        FreeLineBuffers(*job);
        ReleaseStages(*job);
        const std::uint16_t old = job->depth;
        job->depth = std::uint16_t(depth);
        if (!SetupDepth(*job) || !AllocLineBuffers(*job)) {
            // The job can no longer run bands; it only ends cleanly.
            job->depth = old;
            job->broken = true;
            sys::SetLastError(87);
            return 0;
        }
        job->flags &= ~FlagDepthChange;
    }
    if (depth != job->depth && !(depth == 24 && job->depth == 24))
        return 0;
    switch (depth) {
    case 1:
        return ProcessBand1Bit(raster, *job, *band);
    case 8:
        return raster ? ProcessBandDeep(raster, *job, *band, 1) : 1;
    case 24:
        if (!raster || band->empty)
            return 1;
        if (job->colour)
            return ProcessBandDeep(raster, *job, *band, 3);
        {
            bool ok = false;
            std::vector<std::uint8_t> grey = RgbToGrey(*band, raster, job->dataFormat, ok);
            if (!ok)
                return 0;
            DmpBandRecord copy = *band;
            const std::uint16_t format = job->dataFormat;
            job->dataFormat = 0; // the grey copy is not stored inverted
            const DmpBool r = ProcessBandDeep(grey.data(), *job, copy, 1);
            job->dataFormat = format;
            band->empty = copy.empty;
            return r;
        }
    default:
        return 0;
    }
}

DmpBool EndPage(DmpJob* job) {
    if (!job) {
        sys::SetLastError(87);
        return 0;
    }
    // Rows the store still holds belong to this page, whichever band ended it.
    if (job->store && job->storeDelay && !DrainPlaneStore(*job, job->storeNextRow))
        return 0;
    if (!EndOutputPage(*job))
        return 0;
    if (job->mode1 && PmrGet16(*job->mode1, PMR_FORM_FEED) != 1)
        job->flags &= ~FlagHalftonersReady;
    return 1;
}

DmpBool EndDoc(DmpJob* job) {
    if (!job)
        return 1;
    bool ok = true;
    if (job->flags & FlagPageOpen) {
        if (job->store && job->storeDelay)
            ok = DrainPlaneStore(*job, job->storeNextRow) && ok;
        ok = EndOutputPage(*job) && ok;
    }
    if (job->mode1 && PmrGet16(*job->mode1, PMR_FORM_FEED) == 1 && job->procsBound && job->outHandle)
        ok = EndOutputJob(*job) && ok;
    ReleaseStages(*job);
    CloseOutputModule(*job);
    FreeExtraCommands(*job);
    UnbindOutputModule(*job);
    if (job->mode2 != job->mode1)
        delete job->mode2;
    delete job->mode1;
    job->mode1 = job->mode2 = nullptr;
    FreeLineBuffers(*job);
    delete job;
    // A failed final drain or write is reported; the job is gone either way.
    if (!ok)
        sys::SetLastError(29); // ERROR_WRITE_FAULT
    return ok ? 1 : 0;
}

} // namespace dmp
