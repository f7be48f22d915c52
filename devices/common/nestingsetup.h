// "Nesting Setup": the device's own nesting values (the roll medium and the reduction that
// override a job's), opened by the set-up sheet's "Configure Nesting" button. The TIFF device
// carries it as dialog 158 with "Invalid Value" as string 47; the printer device as dialog 145
// with string 37.
#pragma once

#include "qp/ui_mfc.h"

#include <string>

namespace quintrel::device {

class CNestingSetup : public qp::mfc::CDialog {
public:
    static constexpr int kMediaCombo = 1074;
    static constexpr int kMediaWidth = 1075;
    static constexpr int kMediaHeight = 1076;
    static constexpr int kReduction = 1077;

    // OK stores the medium (points) and the percent; Cancel leaves them.
    CNestingSetup(qp::UINT templateId, qp::mfc::CWnd* parent, float& mediaWidth, float& mediaHeight,
                  float& percent, std::string invalidValueText);
    qp::BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void OnMediaChosen();
    void OnReductionTyped();

    float& m_MediaWidth;
    float& m_MediaHeight;
    float& m_Percent;
    std::string m_InvalidValue;
};

} // namespace quintrel::device
