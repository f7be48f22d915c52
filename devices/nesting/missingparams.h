// "Nesting Parameters" (dialog 3000): completes the page size, the medium and the reduction of
// one job when the job and the device left any of them open. It is raised on the interpreter
// thread; the UI model runs it on the UI thread while that thread waits.
#pragma once

#include "nestparams.h"
#include "sizegroup.h"

#include "qp/ui_mfc.h"

#include <string>

namespace quintrel::nesting {

class CMissingParams : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 3000;
    static constexpr int kPageHeight = 1001;
    static constexpr int kPageCombo = 1002;
    static constexpr int kPageWidth = 1003;
    static constexpr int kMediaHeight = 1004;
    static constexpr int kMediaCombo = 1005;
    static constexpr int kMediaWidth = 1006;
    static constexpr int kReduction = 1008;
    static constexpr int kPageGroup = 1009;
    static constexpr int kMediaGroup = 1010;
    static constexpr int kReductionGroup = 1011;

    // OK stores the page size, the medium and the scale in `params`; Cancel leaves them.
    explicit CMissingParams(NestingParams& params);
    qp::BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void SetCaptions();
    void OnPageChosen();
    void OnMediaChosen();
    void OnReductionTyped();
    double Number(int id) const;

    NestingParams& m_Params;
};

// The title for a UI language id: "Nesting Parameters", in Spanish "Imposición".
std::string NestingDialogTitle(int languageId);
// The UI language: the registry's word, else the system's primary language.
int NestingLanguageId();

} // namespace quintrel::nesting
