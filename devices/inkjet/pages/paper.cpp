// The Paper page: the media (the model's media definitions), Mirrored, Negative and the
// nesting switches. Choosing a media makes the Color and Print Quality pages follow it.
#include "printerpages.h"

#include "sheetservices.h"

#include "qp/runtime.h"

namespace quintrel::inkjet::pages {

namespace {
using namespace qp::mfc;
using device::setup::NestingValues;
using device::setup::NestingValuesUsable;
using device::setup::RunNestingSetup;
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

NestingValues CPaper::Nesting() {
    PrinterDeviceSettings& s = Printer();
    return {&s.nestingOverride, &s.nestingMediaWidth, &s.nestingMediaHeight, &s.nestingPercent};
}

void CPaper::Refresh() {
    FillMediaList();
    const PrinterDeviceSettings& s = Printer();
    check(kNegative, s.negative != 0);
    check(kMirrored, s.mirror != 0);
    for (int id : {kNestingGroup, kActivateNesting, kOverrideNesting, kConfigureNesting})
        show(id);
    enable(kNestingGroup);
    enable(kActivateNesting);
    check(kActivateNesting, s.nestingOn != 0);
    if (checked(kActivateNesting)) {
        enable(kOverrideNesting);
        check(kOverrideNesting, s.nestingOverride != 0);
    }
    if (checked(kOverrideNesting))
        enable(kConfigureNesting);
}

void CPaper::FillMediaList() {
    send(kMedia, qp::CB_RESETCONTENT);
    const MediaSnapshot list = m_State->media->Scan(m_State->modelFolder);
    const std::size_t n = std::min(m_State->mediaCount, list->size());
    int chosen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int index = addItem(kMedia, (*list)[i].title);
        if (m_State->current && qp::EqualNoCase((*list)[i].title, m_State->current->title))
            chosen = index; // the last of repeated titles
    }
    select(kMedia, n ? chosen : -1);
}

void CPaper::ApplyMedia() {
    const int index = selection(kMedia);
    if (index < 0)
        return;
    const std::string title = items(kMedia).at(static_cast<std::size_t>(index));
    m_State->current = m_State->media->Find(m_State->modelFolder, title);
    device::setup::CopyField(m_Work->media, title);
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
    PrinterDeviceSettings& s = Printer();
    s.nestingOn = checked(kActivateNesting) ? 1 : 0;
    if (s.nestingOn) {
        enable(kOverrideNesting);
        check(kOverrideNesting, s.nestingOverride != 0);
    }
}

void CPaper::OnOverrideNesting() {
    NestingValues values = Nesting();
    if (checked(kOverrideNesting) && !NestingValuesUsable(values)) {
        // The override sticks only when the user leaves the dialog with usable values.
        RunNestingSetup(values);
        check(kOverrideNesting, NestingValuesUsable(values));
    }
    *values.nestingOverride = checked(kOverrideNesting) ? 1 : 0;
    enable(kConfigureNesting, checked(kOverrideNesting));
}

void CPaper::OnConfigureNesting() {
    NestingValues values = Nesting();
    RunNestingSetup(values);
    if (*values.nestingOverride && !NestingValuesUsable(values))
        *values.nestingOverride = 0;
    check(kOverrideNesting, *values.nestingOverride != 0);
}

} // namespace quintrel::inkjet::pages
