// What the worker knows between Ghostscript's callbacks: the persistent output mode, the
// current page device's geometry, and the state of the open job.
//
// Invariant: everything a job may change lives in JobState, and JobState is replaced whole
// when a job opens (State::OpenJob), so nothing of one job reaches the next but what
// exitserver makes permanent (the persistent mode). The page geometry is not the job's: it
// mirrors Ghostscript's page device, which the job's restore brings back to the start state.
#pragma once

#include "bands.h"
#include "modes.h"

#include <set>
#include <string>
#include <vector>

namespace jaws::worker {

// The current page device as the last page start reported it (points, dots per inch).
struct PageGeometry {
    float width = 612, height = 792, xRes = 72, yRes = 72;
    bool operator==(const PageGeometry&) const = default;
};

// The device's AdjustPage answer: the delivered window of the rendered page.
struct PageWindow {
    int width = -1; // pixels; -1: the page's own width
    int marginLines = 0;
    float xOffset = 0, yOffset = 0; // points
};

// Job pages placed on one medium by the nesting matrices in turn.
struct Nesting {
    static constexpr size_t kMatrixSize = 6;
    std::vector<float> matrices; // kMatrixSize per cell; empty: no nesting
    float cellWidth = 612, cellHeight = 792;
    int placed = 0;
    bool flushing = false; // the job's end sends out a partly filled medium

    bool Active() const { return !matrices.empty(); }
    int Cells() const { return int(matrices.size() / kMatrixSize); }
};

// The page being delivered to the host in bands.
struct PageRun {
    bool active = false;
    RowLayout layout;
    int pageHeight = 0, windowHeight = 0, rowShift = 0, bandLines = 0, bytesPerLine = 0;
    int colorOrganisation = 3, planeMode = 0, planeCount = 4, plateTable = -1;
    std::vector<int> plates; // -1 for chunky
    size_t plateIndex = 0;
    int nextRow = 0;
    int copiesLeft = 1;
    bool outstanding = false;
    bool direct = false; // Ghostscript renders straight into the shared band (nothing to convert)
    int bandRow = 0, bandLinesNow = 0, renderY0 = 0, renderY1 = 0;
};

struct JobState {
    // The job's bracket (Engine; the job's error and flush events stop it too).
    bool open = false;
    bool session = false; // the run-string session is going
    bool flush = false;   // the rest of the job's input is dropped
    bool interruptReported = false;
    bool persist = false; // after exitserver: the job's changes are permanent
    bool ending = false;  // the job's end procedure runs
    OutputMode mode;

    // Output files and the lines said once per job (Requests; Pages numbers the TIFF pages).
    std::string tiffName;
    bool tiffNameSet = false;
    int tiffPage = 0;
    bool pdfNamed = false;
    bool negativePdfWarned = false;
    std::set<std::string> warned;

    // The page-device conversation with the host (Requests).
    Nesting nesting;
    int copies = 1; // of the page being delivered
    bool queryDone = false;
    int queryAnswer = 0;
    bool adjusted = false;
    PageGeometry adjustedFor; // the page last sent to AdjustPage
    PageWindow window;

    // Band delivery (Pages).
    PageRun run;

    // True the first time in the job: the interrupted line is said once, whoever sees it first.
    bool FirstInterruptReport() {
        bool first = !interruptReported;
        interruptReported = true;
        return first;
    }
};

struct State {
    OutputMode persistent; // what each job starts from
    JobState job;
    PageGeometry page;
    int callResult = 0; // of the entry being served besides Ghostscript's (a full disk)

    OutputMode& Mode() { return job.open ? job.mode : persistent; }
    void OpenJob() {
        job = JobState{};
        job.open = true;
        job.mode = persistent;
    }
    void CloseJob() {
        if (job.persist)
            persistent = job.mode;
        job.open = false;
    }
};

} // namespace jaws::worker
