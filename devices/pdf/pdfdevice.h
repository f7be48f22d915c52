// Vellix: the output device that makes the interpreter distil each job into one PDF file.
#pragma once

#include "devicecore.h"

namespace quintrel::device {

class PdfDevice final : public DeviceCore {
public:
    PdfDevice();

    static std::string DistillerParameters(const PdfDeviceSettings& s);
    // The font pages' text helper: mode 1 drops trailing CR and LF, mode 2 turns every "|"
    // after the first character into CR.
    static std::string FontListText(std::string text, int mode);

protected:
    SpecificFields Fields(DeviceJobSettings& record) const override;
    void WriteDeviceDefaults(DeviceJobSettings& record) override;
    std::string FirstSetupText(DeviceJobSettings& record) override;
    std::string SecondSetupText(DeviceJobSettings& record) override;
    int32_t DeviceCommand(std::string_view name, std::string_view value, char* out, int32_t* outLength,
                          DeviceJobSettings& record, bool& known) override;
    void EndOfJob(DeviceJobSettings& record) override;
    void CompositeJobSettings(DeviceJobSettings& copy, bool separations) override;
    void ShowSetupSheet(DeviceJobSettings& record) override;
};

} // namespace quintrel::device
