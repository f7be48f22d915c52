// Rastoon: the output device that makes the interpreter write one TIFF file per page.
#pragma once

#include "devicecore.h"

namespace quintrel::device {

class TiffDevice final : public DeviceCore {
public:
    TiffDevice();

    // The output-device line of the first set-up call (exposed for the tests).
    static std::string OutputDeviceLine(const DeviceJobSettings& record, const std::string& pattern);

protected:
    SpecificFields Fields(DeviceJobSettings& record) const override;
    void WriteDeviceDefaults(DeviceJobSettings& record) override;
    std::string FirstSetupText(DeviceJobSettings& record) override;
    void EndOfJob(DeviceJobSettings& record) override;
    void ShowSetupSheet(DeviceJobSettings& record) override;
};

// The process colour model of a colour mode; modes outside 0 to 3 count as CMYK like their bits.
const char* TiffColourModel(int32_t colourMode);

} // namespace quintrel::device
