// The PDF device's Images page (dialog 149): the image and colour-handling options that the
// device turns into distiller parameters. The page refreshes only when it initialises.
#pragma once

#include "setupsheet.h"

namespace quintrel::device::pdf {

// The downsampling resolution a typed text gives, and the text to put back (the text cut at
// its first non-digit; emptied when the number passes 3000). The number saturates, so no
// length of digits overflows.
struct SubsampleText {
    int32_t value;
    std::string text;
};
SubsampleText CheckSubsampleResolution(std::string_view typed);

class CImagesPage : public setup::SetupPage {
public:
    enum : int {
        kKeepHalftone = 1078,
        kDeviceDependent = 1079,
        kCmykToRgb = 1080,
        kTransferRemove = 1090,
        kTransferApply = 1084,
        kTransferPreserve = 1091,
        kUcrRemove = 1092,
        kUcrPreserve = 1094,
        kSampleNone = 1085,
        kSubsample = 1082,
        kAverage = 1083,
        kResolution = 1000,
        kCompressNone = 1086,
        kJpeg = 1087,
        kZip = 1088,
        kQualityLow = 1109,
        kQualityMedium = 1110,
        kQualityHigh = 1111,
        kCcitt = 1089,
        kOpi = 1081,
        kOverprint = 1093,
    };
    static constexpr unsigned kTemplate = 149;
    explicit CImagesPage(qp::HMODULE own) : SetupPage(kTemplate, own) {}
    qp::BOOL OnInitDialog() override;

    static const qp::mfc::MessageMap& StaticMessageMap();
    const qp::mfc::MessageMap& GetMessageMap() const override { return StaticMessageMap(); }

private:
    struct RadioGroup {
        int32_t PdfDeviceSettings::*field;
        std::vector<int> ids; // by value
        bool untouchedOthers; // the refresh touches only the radio of the value
    };
    static const std::vector<RadioGroup>& Groups();
    static const std::vector<std::pair<int, int32_t PdfDeviceSettings::*>>& Checks();
    void OnCheck(qp::UINT id);
    void OnRadio(qp::UINT id);
    void ShowDownsampling();
    void ShowCompression();
    void OnResolutionChange();
};

} // namespace quintrel::device::pdf
