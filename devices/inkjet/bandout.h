// The printer device's print path of Renderproc, for bands that do not go to the plate engine:
// each page is a print job of its own, opened at the page's first band and closed at its last;
// 8-bit CMYK bands get the ink curves and the black replacement of the model folder before they
// are drawn. A failure is kept in the state word: the rest of the page is not drawn, and the
// page's end still closes the device context the page opened.
#pragma once

#include "blackrep.h"
#include "gdijob.h"
#include "inkcurves.h"

#include <functional>

namespace quintrel::inkjet {

enum class BandState : int32_t {
    Running = 0,
    JobNotStarted = 1,
    PageFailed = 3, // the page did not start, a band was not sent or the job was cancelled
};

// What the page prints with, asked for at its first band.
struct PrintPage {
    PageJob job;
    std::optional<MediaDefinition> media;
    std::string modelFolder;
    bool pureBlacks = false;
};

class BandOutput {
public:
    BandOutput(PrintCalls& calls, const InkCurves& curves) : m_Job(calls), m_Curves(curves) {}

    void Band(const RenderPageInfo& page, const RenderBandInfo& band, bool cancelled,
              const std::function<PrintPage()>& pageSettings);
    BandState State() const { return m_State; }
    bool PageOpen() const { return m_PageOpen; }
    const BlackReplacement& Replacement() const { return m_Replacement; }

private:
    void Draw(const RenderPageInfo& page, const RenderBandInfo& band);
    void EndOfPage();

    GdiPrintJob m_Job;
    const InkCurves& m_Curves;
    BlackReplacement m_Replacement;
    PrintPage m_Page;
    BandState m_State = BandState::Running;
    bool m_PageOpen = false;
};

} // namespace quintrel::inkjet
