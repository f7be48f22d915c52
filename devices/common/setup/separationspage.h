// The Separations page (dialog 138) of the file devices: Make Composite, Make Separations with
// its plate options, and the spot colour dialog. Negative and Mirrored here edit the same two
// fields as the Color page's boxes; with Make Separations off the page clears them.
#pragma once

#include "setupsheet.h"

namespace quintrel::device::setup {

struct SeparationFields {
    int32_t* makeComposite;
    int32_t* makeSeparations;
    int32_t* negative;
    int32_t* mirror;
    int32_t* allPlatesInBlack;
};

// Right-button presses on a Separations page's own surface, counted for the library's
// lifetime; the spot colour dialog takes the count as its listing mode.
int SeparationsRightClicks();

enum class SeparationsStyle { Tiff, Pdf };

class CSeparations : public SetupPage {
public:
    enum : int {
        kMakeComposite = 1039,
        kSpotColors = 1040,
        kMakeSeparations = 1041,
        kNegative = 1042,
        kMirrored = 1043,
        kAllPlatesInBlack = 1108,
    };
    static constexpr unsigned kTemplate = 138;

    CSeparations(qp::HMODULE own, SeparationsStyle style) : SetupPage(kTemplate, own), m_Style(style) {}
    qp::BOOL OnInitDialog() override;
    qp::BOOL OnSetActive() override;

    static const qp::mfc::MessageMap& StaticMessageMap();
    const qp::mfc::MessageMap& GetMessageMap() const override { return StaticMessageMap(); }

private:
    SeparationFields Fields();
    void Refresh();
    void SeparationsRule();
    void OnMakeComposite();
    void OnNegative();
    void OnMirrored();
    void OnAllPlatesInBlack();
    void OnSpotColors();
    qp::LRESULT OnRightButtonDown(qp::WPARAM, qp::LPARAM);

    SeparationsStyle m_Style;
};

} // namespace quintrel::device::setup
