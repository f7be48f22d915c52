// What the plate code (plate engine, composite writer, separations collector) asks of its
// device: the host callbacks, the boxes and dialogs, the job's values and the queueing of the
// composite job. The device core implements it; tests implement it with recorders.
#pragma once

#include "spotcolours.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quintrel::device {

// Values of the running job that the composite file prints.
struct CompositeContext {
    int xResolution = 72;
    int yResolution = 72;
    int pageWidth = 612; // points, as AdjustPage last gave them
    int pageHeight = 792;
    std::string nestingText; // held back for the composite file
    // Where the delivered raster lies on that page: its lower-left corner in points. A printer's
    // raster is the printable window of the page; a file device's is the whole page (0, 0).
    float windowLeft = 0;
    float windowBottom = 0;
};

class PlateServices {
public:
    virtual ~PlateServices() = default;
    virtual void Log(int32_t level, std::string_view text) = 0;
    virtual void Status(int32_t code) = 0;
    virtual void Progress(int32_t percent) = 0;
    // The console replays the comments of the running job's trailer through ParserFunc.
    virtual void ScanTrailer() = 0;
    virtual void ErrorBox(std::string_view text, std::string_view caption) = 0;
    // A system-modal Yes/No warning captioned "Quintrel"; true for Yes.
    virtual bool AskYesNo(std::string_view text) = 0;
    // The Add Spot Color dialog, opened with the name and type CMYK; nothing on Cancel.
    virtual std::optional<SpotColorEntry> DefineSpotColor(std::string_view name) = 0;
    virtual std::string DeviceString(int id) = 0;
    // The job ends Failed with this text (the console shows it once).
    virtual void JobFailed(std::string_view text) = 0;
    virtual CompositeContext Context() = 0;
    // Queues the composite file at the head of the console's queue with the job's settings
    // changed for it; false when the console took nothing.
    virtual bool QueueComposite(const std::string& windowsPath, bool separations) = 0;
};

} // namespace quintrel::device
