// The Paper page: the media (the model's media definitions), Mirrored, Negative and the
// nesting switches. Choosing a media makes the Color and Print Quality pages follow it.
#include "printerpages.h"

#include "nestinggroup.h"

#include "qp/runtime.h"

namespace quintrel::inkjet::pages {

namespace {
using namespace qp::mfc;
using namespace device::setup;
// The printer device's Nesting Setup dialog and its "Invalid Value" text.
constexpr unsigned kNestingSetupTemplate = 145, kInvalidValueString = 37;
// One set of ids is handed to the shared nesting helpers by Refresh and by all three nesting
// handlers, so they act on the same controls.
constexpr NestingControls kNestingControls{CPaper::kNestingGroup,
                                           CPaper::kActivateNesting,
                                           CPaper::kOverrideNesting,
                                           CPaper::kConfigureNesting,
                                           {kNestingSetupTemplate, kInvalidValueString}};
} // namespace

const MessageMap& CPaper::StaticMessageMap() {
    static const auto map = MessageMap::Of<CPaper, PrinterPage>({
        OnSelChange(kMedia, &CPaper::ApplyMedia),
        OnClicked(kMirrored, &CPaper::OnMirrored),
        OnClicked(kNegative, &CPaper::OnNegative),
        OnClicked(kActivateNesting, &CPaper::OnActivateNesting),
        OnClicked(kOverrideNesting, &CPaper::OnOverrideNesting),
        OnClicked(kConfigureNesting, &CPaper::OnConfigureNesting),
    });
    return map;
}

qp::BOOL CPaper::OnInitDialog() {
    PrinterPage::OnInitDialog();
    for (int id : {kTrayGroup, kTray}) {
        show(id, false);
        enable(id, false);
    }
    Refresh();
    return qp::TRUE;
}

qp::BOOL CPaper::OnSetActive() {
    Refresh();
    return PrinterPage::OnSetActive();
}

// The result holds the addresses of the fields in the live settings, not their values, so a helper
// that receives it reaches the settings directly.
NestingFields CPaper::Nesting() {
    PrinterDeviceSettings& s = Printer();
    return {&s.nestingOn,
            {&s.nestingOverride, &s.nestingMediaWidth, &s.nestingMediaHeight, &s.nestingPercent}};
}

void CPaper::Refresh() {
    FillMediaList();
    const PrinterDeviceSettings& s = Printer();
    check(kNegative, s.negative != 0);
    check(kMirrored, s.mirror != 0);
    RefreshNestingGroup(*this, kNestingControls, Nesting());
}

void CPaper::FillMediaList() {
    send(kMedia, qp::CB_RESETCONTENT);
    const MediaSnapshot list = m_State->media->Scan(m_State->modelFolder);
    // The count dates from before the sheet ran, while the scan is fresh, so the smaller one
    // bounds the loop. With a count of 2 and 3 scanned definitions, two are listed; with a count
    // of 3 and 2 scanned, the loop still stays inside the list.
    const std::size_t n = std::min(m_State->mediaCount, list->size());
    // Without a match the first media is shown, but m_Work->media keeps its name until the user
    // chooses.
    int chosen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The index that addItem returns is kept instead of i, so the selection holds wherever the
        // control places the item.
        const int index = addItem(kMedia, (*list)[i].title);
        if (m_State->current && qp::EqualNoCase((*list)[i].title, m_State->current->title))
            chosen = index; // the last of repeated titles
    }
    // An empty list has no item 0 to select, so -1 leaves the box without a selection.
    select(kMedia, n ? chosen : -1);
}

// Both the shared definition and the stored title are replaced before the other pages refresh.
// RefreshQualitySlider reads m_State->current, and looks the title up itself only when that is
// empty, so refreshing earlier would show the old media's levels.
void CPaper::ApplyMedia() {
    const int index = selection(kMedia);
    if (index < 0)
        return;
    const std::string title = items(kMedia).at(static_cast<std::size_t>(index));
    m_State->current = m_State->media->Find(m_State->modelFolder, title);
    device::setup::CopyField(m_Work->media, title);
    // A page whose window does not exist yet has no controls to refresh; it reads the shared state
    // in its own OnInitDialog.
    if (m_ColorPage && m_ColorPage->m_hWnd)
        m_ColorPage->Refresh();
    if (m_QualityPage && m_QualityPage->m_hWnd)
        m_QualityPage->RefreshQualitySlider();
}

void CPaper::OnMirrored() {
    Printer().mirror = checked(kMirrored) ? 1 : 0;
}

void CPaper::OnNegative() {
    Printer().negative = checked(kNegative) ? 1 : 0;
}

void CPaper::OnActivateNesting() {
    ActivateNesting(*this, kNestingControls, Nesting());
}

void CPaper::OnOverrideNesting() {
    OverrideNesting(*this, kNestingControls, Nesting());
}

void CPaper::OnConfigureNesting() {
    ConfigureNesting(*this, kNestingControls, Nesting());
}

} // namespace quintrel::inkjet::pages
