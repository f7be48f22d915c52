// The Output page (dialog 135): where the output file goes and how it is named, with the list
// of recent user-defined names (pfnlst.dat) and the destination folder picker, and the
// resolution. CQualityPage holds what the TIFF and PDF pages share; each device's page adds its
// own groups (CTiffOutputPage here: compression and nesting).
#pragma once

#include "nestinggroup.h"
#include "recentnames.h"
#include "setupsheet.h"

namespace quintrel::device::setup {

// The fields of the working copy that the shared part of the page edits.
struct OutputFields {
    int32_t* source; // 0 job name, 1 file name, 2 user defined, 3 prompt
    char* userName;  // char[128]
    char* folder;    // char[128]
    int32_t* policy; // 0 prompt, 1 auto-rename, 2 overwrite
    int32_t* viewFile;
};

class CQualityPage : public SetupPage {
public:
    enum : int {
        kNameSource = 1098,
        kUserName = 1101,
        kUserNameLabel = 1102,
        kPromptIfExists = 1112,
        kAutoRename = 1113,
        kOverwrite = 1114,
        kFolder = 1071,
        kChangeFolder = 1072,
        kViewFile = 1116,
        kResolution = 1000,
    };
    static constexpr unsigned kTemplate = 135;
    static constexpr int kUserDefined = 2;

    CQualityPage(qp::HMODULE own, unsigned folderPickerTemplate)
        : SetupPage(kTemplate, own), m_Own(own), m_PickerTemplate(folderPickerTemplate) {}
    qp::BOOL OnInitDialog() override;
    qp::BOOL OnSetActive() override;
    qp::BOOL OnKillActive() override;
    void OnOK() override;
    const RecentNameList& RecentNames() const { return m_RecentNames; }

    static const qp::mfc::MessageMap& StaticMessageMap();
    const qp::mfc::MessageMap& GetMessageMap() const override { return StaticMessageMap(); }

protected:
    virtual OutputFields Fields() = 0;
    // The device's own groups, refreshed after the shared controls.
    virtual void RefreshDeviceGroups() {}
    void Refresh();

private:
    void FillResolutionList();
    void ApplyResolution();
    void RefreshNameControls();
    void CommitUserFileName();
    void ShowUserName(bool focus);
    void OnNameSource();
    void OnPolicy(qp::UINT id);
    void OnFolderChange();
    void OnChangeFolder();
    void OnViewFile();

    qp::HMODULE m_Own;
    unsigned m_PickerTemplate;
    RecentNameList m_RecentNames;
};

class CTiffOutputPage : public CQualityPage {
public:
    enum : int {
        kNoCompression = 1117,
        kLzw = 1118,
        kNestingGroup = 1073,
        kActivateNesting = 1078,
        kOverrideNesting = 1079,
        kConfigureNesting = 1074,
    };
    static constexpr unsigned kPickerTemplate = 154;
    explicit CTiffOutputPage(qp::HMODULE own) : CQualityPage(own, kPickerTemplate) {}

    static const qp::mfc::MessageMap& StaticMessageMap();
    const qp::mfc::MessageMap& GetMessageMap() const override { return StaticMessageMap(); }

protected:
    OutputFields Fields() override;
    void RefreshDeviceGroups() override;

private:
    NestingFields Nesting();
    void OnCompression(qp::UINT id);
    void OnActivateNesting();
    void OnOverrideNesting();
    void OnConfigureNesting();
};

} // namespace quintrel::device::setup
