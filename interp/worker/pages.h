// Rendered pages to their destinations: bands to the host through the display device's
// rectangle requests, and Ghostscript's page files of the private folder to TIFF files.
//
// Bands: Ghostscript renders CMYK 8-bit into the render buffer one band at a time (or
// straight into the shared band when nothing is converted); each band is converted to the
// delivered window, raster model and plate and passed to the host before the next rectangle
// is handed out. Plate-sequential output asks for the same rectangles once per plate, and
// NumCopies once more per copy: Ghostscript renders the same band again each time.
#pragma once

#include "channel.h"
#include "jobstate.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace jaws::worker {

class Pages {
public:
    Pages(Channel& channel, State& state, std::span<uint8_t> band, std::string temp)
        : m_Channel(channel), m_State(state), m_Band(band), m_Temp(std::move(temp)) {}

    // The display device's callbacks.
    int OnPresize(int width, int height);
    int OnRectangle(void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x, int* y, int* w,
                    int* h);

    // Turns the page files Ghostscript finished into the job's TIFF files (or drops them
    // outside a job), in the order they were written.
    void ConvertFiles();

private:
    void SetupRun();
    void DeliverBand(bool white);
    void AdvanceBand();
    void PlaceTiff(const std::string& file, bool direct);

    Channel& m_Channel;
    State& m_State;
    std::span<uint8_t> m_Band;
    std::string m_Temp;
    int m_DeviceWidth = 0, m_DeviceHeight = 0; // pixels of the display device's page
    std::vector<uint8_t> m_Render;
};

} // namespace jaws::worker
