// The Output page (see qualitypage.h).
#include "qualitypage.h"

#include "devicecore.h"
#include "nestinggroup.h"
#include "selectfolder.h"

#include "qp/runtime.h"

#include <cstdio>
#include <cstdlib>

namespace quintrel::device::setup {

namespace {

using namespace qp::mfc;

// The TIFF device's Nesting Setup dialog and its "Invalid Value" text.
constexpr unsigned kNestingSetupTemplate = 158, kInvalidValueString = 47;
constexpr NestingControls kNestingControls{CTiffOutputPage::kNestingGroup,
                                           CTiffOutputPage::kActivateNesting,
                                           CTiffOutputPage::kOverrideNesting,
                                           CTiffOutputPage::kConfigureNesting,
                                           {kNestingSetupTemplate, kInvalidValueString}};

constexpr int kPolicyRadios[] = {CQualityPage::kPromptIfExists, CQualityPage::kAutoRename,
                                 CQualityPage::kOverwrite};

std::string ResolutionText(float x, float y) {
    char text[64];
    std::snprintf(text, sizeof text, "%d x %d", static_cast<int>(x), static_cast<int>(y));
    return text;
}

void CheckOneOf(CWnd& page, std::span<const int> radios, std::size_t index) {
    for (std::size_t i = 0; i < radios.size(); ++i)
        page.check(radios[i], i == index);
}

} // namespace

// ---- the shared part ----------------------------------------------------------------------

const MessageMap& CQualityPage::StaticMessageMap() {
    static const auto map = MessageMap::Of<CQualityPage, SetupPage>({
        OnSelChange(kNameSource, &CQualityPage::OnNameSource),
        OnCommandRange(kPromptIfExists, kOverwrite, &CQualityPage::OnPolicy),
        OnEditChange(kFolder, &CQualityPage::OnFolderChange),
        OnClicked(kChangeFolder, &CQualityPage::OnChangeFolder),
        OnClicked(kViewFile, &CQualityPage::OnViewFile),
        OnSelChange(kResolution, &CQualityPage::ApplyResolution),
    });
    return map;
}

qp::BOOL CQualityPage::OnInitDialog() {
    SetupPage::OnInitDialog();
    m_RecentNames.Load();
    if (!m_RecentNames.Names().empty()) {
        send(kUserName, qp::CB_RESETCONTENT);
        for (const std::string& name : m_RecentNames.Names())
            addItem(kUserName, name);
    }
    Refresh();
    return qp::TRUE;
}

qp::BOOL CQualityPage::OnSetActive() {
    Refresh();
    return SetupPage::OnSetActive();
}

qp::BOOL CQualityPage::OnKillActive() {
    CommitUserFileName();
    return SetupPage::OnKillActive();
}

void CQualityPage::OnOK() {
    CommitUserFileName();
    m_RecentNames.Save();
    SetupPage::OnOK();
}

void CQualityPage::Refresh() {
    const OutputFields f = Fields();
    check(kViewFile, *f.viewFile != 0);
    FillResolutionList();
    RefreshNameControls();
    setText(kFolder, f.folder);
    RefreshNameControls();
    RefreshDeviceGroups();
}

void CQualityPage::FillResolutionList() {
    send(kResolution, qp::CB_RESETCONTENT);
    const std::string own = ResolutionText(m_Work->xResolution, m_Work->yResolution);
    int chosen = -1;
    for (const ResolutionPair& pair : m_Context->resolutions) {
        const std::string text = ResolutionText(pair.x, pair.y);
        const int index = addItem(kResolution, text);
        if (chosen < 0 && qp::EqualNoCase(text, own))
            chosen = index;
    }
    if (chosen < 0)
        chosen = static_cast<int>(m_Context->resolutions.size()) - 1;
    select(kResolution, chosen);
    ApplyResolution();
}

void CQualityPage::ApplyResolution() {
    const int index = selection(kResolution);
    if (index < 0)
        return;
    const std::string text = items(kResolution).at(static_cast<std::size_t>(index));
    const long x = std::strtol(text.c_str(), nullptr, 10);
    for (const ResolutionPair& pair : m_Context->resolutions) {
        if (static_cast<long>(pair.x) == x) {
            m_Work->xResolution = pair.x;
            m_Work->yResolution = pair.y;
            return;
        }
    }
}

void CQualityPage::ShowUserName(bool focus) {
    enable(kUserName);
    show(kUserName);
    show(kUserNameLabel);
    if (focus)
        qp::SetFocus(GetDlgItem(kUserName));
    setText(kUserName, Fields().userName);
}

void CQualityPage::RefreshNameControls() {
    const OutputFields f = Fields();
    if (*f.source == kUserDefined && f.userName[0] == '\0')
        *f.source = 0;
    if (*f.source == kUserDefined)
        ShowUserName(false);
    else
        enable(kUserName, false);
    select(kNameSource, *f.source);
    if (*f.policy >= 0 && *f.policy < static_cast<int32_t>(std::size(kPolicyRadios)))
        CheckOneOf(*this, kPolicyRadios, static_cast<std::size_t>(*f.policy));
}

void CQualityPage::OnNameSource() {
    const OutputFields f = Fields();
    *f.source = selection(kNameSource);
    Invalidate();
    if (*f.source == kUserDefined)
        ShowUserName(true);
    else
        enable(kUserName, false);
}

void CQualityPage::CommitUserFileName() {
    const OutputFields f = Fields();
    if (*f.source != kUserDefined)
        return;
    const std::string typed = text(kUserName);
    if (typed.empty()) {
        *f.source = 0;
        RefreshNameControls();
        return;
    }
    CopyField(f.userName, device::kNameFieldSize, typed);
    for (const std::string& item : items(kUserName))
        if (qp::EqualNoCase(item, typed))
            return; // a known name keeps its place in the list
    addItem(kUserName, typed);
    m_RecentNames.AddFront(typed);
}

void CQualityPage::OnPolicy(qp::UINT id) {
    const auto* at = std::find(std::begin(kPolicyRadios), std::end(kPolicyRadios), static_cast<int>(id));
    const auto index = static_cast<std::size_t>(at - std::begin(kPolicyRadios));
    CheckOneOf(*this, kPolicyRadios, index);
    *Fields().policy = static_cast<int32_t>(index);
}

void CQualityPage::OnFolderChange() {
    CopyField(Fields().folder, device::kNameFieldSize, text(kFolder));
}

void CQualityPage::OnChangeFolder() {
    if (auto folder = SelectDestinationFolder(m_hWnd, m_Own, m_PickerTemplate, Fields().folder))
        setText(kFolder, *folder);
}

void CQualityPage::OnViewFile() {
    *Fields().viewFile = checked(kViewFile) ? 1 : 0;
}

// ---- the TIFF device's groups -------------------------------------------------------------

const MessageMap& CTiffOutputPage::StaticMessageMap() {
    static const auto map = MessageMap::Of<CTiffOutputPage, CQualityPage>({
        OnCommandRange(kNoCompression, kLzw, &CTiffOutputPage::OnCompression),
        OnClicked(kActivateNesting, &CTiffOutputPage::OnActivateNesting),
        OnClicked(kOverrideNesting, &CTiffOutputPage::OnOverrideNesting),
        OnClicked(kConfigureNesting, &CTiffOutputPage::OnConfigureNesting),
    });
    return map;
}

OutputFields CTiffOutputPage::Fields() {
    TiffDeviceSettings& s = Specific().tiff;
    return {&s.outputNameSource, s.userFileName, s.outputFolder, &s.existsPolicy, &s.viewFile};
}

NestingFields CTiffOutputPage::Nesting() {
    TiffDeviceSettings& s = Specific().tiff;
    return {&s.nestingOn,
            {&s.nestingOverride, &s.nestingMediaWidth, &s.nestingMediaHeight, &s.nestingPercent}};
}

void CTiffOutputPage::RefreshDeviceGroups() {
    const TiffDeviceSettings& s = Specific().tiff;
    check(kLzw, s.compression == 1);
    check(kNoCompression, s.compression != 1);
    RefreshNestingGroup(*this, kNestingControls, Nesting());
}

void CTiffOutputPage::OnCompression(qp::UINT id) {
    const bool lzw = static_cast<int>(id) == kLzw;
    check(kLzw, lzw);
    check(kNoCompression, !lzw);
    Specific().tiff.compression = lzw ? 1 : 0;
}

void CTiffOutputPage::OnActivateNesting() {
    ActivateNesting(*this, kNestingControls, Nesting());
}

void CTiffOutputPage::OnOverrideNesting() {
    OverrideNesting(*this, kNestingControls, Nesting());
}

void CTiffOutputPage::OnConfigureNesting() {
    ConfigureNesting(*this, kNestingControls, Nesting());
}

} // namespace quintrel::device::setup
