// The plate engine of Make Composite: a pre-separated job (one gray page per plate, named by
// "%%PlateColor:" comments) becomes composite colour pages.
//
// Bands of each plate are PackBits-compressed into a temporary plate file. A plate name that is
// already in the set starts the next page: the set is composed first. So is the last set, at
// the end of the file or when the pages counted reach "%%Pages:". Composition reads one band of
// every plate at a time: process plates (Cyan, Magenta, Yellow, Black) are ORed into 4-byte
// pixels Black, Yellow, Magenta, Cyan; CMYK spot plates are blended into them; RGB, LAB and XYZ
// spot plates go into a 3-byte X, Y, Z absorption layer. The composite bands go to the writer.
//
// Temporary files are named from the plate's place in the set and the page counter, never from
// the job's plate names, and sit in COMPOSITEPS. Plates hold copies of their spot colours. The
// band geometry is taken again for every new page, and a set left over by one job is discarded
// before the next one starts.
#pragma once

#include "compositewriter.h"
#include "jaws_api.h"
#include "platefiles.h"
#include "plateservices.h"
#include "spotcolours.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quintrel::device {

struct PlateLimits {
    std::size_t maxPlates = 20;
    std::size_t maxBands = 500; // the printer device keeps 1000
    int questionId = 46;        // "Spot color %s not defined. Define?"
    bool findLoads = true;      // the lookup loads the library itself
    // Logged at level 1 with the name when a job's custom colour is new to the library.
    const char* newCustomColourLog = nullptr;
};

class PlateEngine {
public:
    PlateEngine(PlateServices& services, SpotColorLibrary& spots, CompositeWriter& writer,
                PlateLimits limits);
    ~PlateEngine();
    PlateEngine(const PlateEngine&) = delete;
    PlateEngine& operator=(const PlateEngine&) = delete;

    // Job start: plate name "NoSeps", nothing completed, page count unknown; a set another job
    // left open is discarded with its files.
    void StartJob();
    // Comment events (only while Make Composite is on).
    void PlateColor(const char* name);
    void CustomColor(const char* value);
    void Pages(const char* value);
    void EndOfFile();
    // One band of the current plate; 0 when cancelled.
    int32_t CollectPlateBand(const RenderPageInfo& page, const RenderBandInfo& band, bool cancelled);
    void FinishPlateSet();
    // Closes and deletes the plate files of an open set.
    void DiscardSet();

    const std::string& CurrentPlate() const { return m_CurrentPlate; }
    bool NoSeparations() const { return m_CurrentPlate == kNoSeparations; }
    bool SpotLayerNeeded() const { return m_SpotLayer; }
    // Pages composed in this job.
    int ComposedPages() const { return m_ComposedPages; }

    static constexpr const char* kNoSeparations = "NoSeps";

private:
    struct Plate;
    void TrailerScan();
    void OpenPlate(const RenderPageInfo& page);
    void ClosePlate();
    bool PlateSeen(const std::string& name) const;
    bool ComposePlates();
    bool Classify(Plate& plate);
    bool Allocate(std::vector<uint8_t>& buffer, std::size_t size, const char* text);
    void Fail(std::string_view text);

    PlateServices& m_Services;
    SpotColorLibrary& m_Spots;
    CompositeWriter& m_Writer;
    const PlateLimits m_Limits;

    std::string m_CurrentPlate = kNoSeparations;
    int m_PlatesCompleted = 0;
    int m_PageCount = -1;
    bool m_SetOpen = false;
    bool m_SpotLayer = false;
    bool m_TrailerScanned = false;
    bool m_Scanning = false;
    bool m_Refused = false; // a plate over the limits: its bands are dropped
    int m_ComposedPages = 0;

    std::vector<std::unique_ptr<Plate>> m_Set;
    int m_Width = 0;                          // bytes per line of the set's page
    int m_BandLines = 0;                      // band buffer lines of the set's page
    std::optional<RenderPageInfo> m_LastPage; // copies: the console's records die with the call
    CompositeContext m_SetGeometry;           // the device's page geometry when the set began
    std::vector<uint8_t> m_Packed;            // one compressed band
};

} // namespace quintrel::device
