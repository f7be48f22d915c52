// The separations collector of Make Separations: the interpreter renders a composite job plane
// after plane (Black, Cyan, Magenta, Yellow, one ink byte per pixel), and each plane becomes one
// page of the composite job that prints it in its own colour, or in black.
//
// Every plane has its own image file, numbered by the job and the plane's place in it, so the
// pages of a multi-page job never overwrite one another's plates. The three blank planes that
// fill the other colorimage sources are made for each page with that page's geometry. Which
// plate a band belongs to comes from the band itself.
#pragma once

#include "compositewriter.h"
#include "jaws_api.h"
#include "platefiles.h"
#include "plateservices.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quintrel::device {

class SeparationsCollector {
public:
    SeparationsCollector(PlateServices& services, CompositeFile& file);

    // 1, or 0 when the plane could not be stored (the pass is then switched off).
    int32_t CollectSeparationBand(const RenderPageInfo& page, const RenderBandInfo& band,
                                  bool allPlatesInBlack);
    // Job end: the closing lines, then the file is queued (or discarded when cancelled).
    CompositeEnd FinishSeparationJob(bool cancelled);
    int PlanesWritten() const { return m_Planes; }

private:
    bool OpenPlane(const RenderPageInfo& page, const RenderBandInfo& band);
    bool AppendBand(const RenderPageInfo& page, const RenderBandInfo& band, bool allPlatesInBlack);
    bool FinishPlane(const RenderPageInfo& page, bool allPlatesInBlack);
    std::string DummyPath(int k, char separator) const;

    PlateServices& m_Services;
    CompositeFile& m_File;
    int m_Cycle = 0;  // 0..3: Black, Cyan, Magenta, Yellow
    int m_Planes = 0; // planes stored in this job
    int m_Page = 0;   // pages of this job, numbering the blank planes
    bool m_BlankOpen = false;
    bool m_DummiesLive = false; // this page's blank planes exist and are not deleted yet
    FilePtr m_Plate;
    FilePtr m_Blank;
    std::string m_PlatePath;
    std::string m_BlankPath;
    std::vector<uint8_t> m_Band;
    std::vector<uint8_t> m_Packed;
};

} // namespace quintrel::device
