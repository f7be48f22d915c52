// The devices' set-up sheet CSetup and what its pages share.
//
// The sheet edits a private working copy of one job's DeviceJobSettings: every page writes the
// copy only, OK normalises it (screening -1, colour mode 1 becomes 3) and copies it back, and
// Cancel leaves the caller's record byte for byte as it was.
//
// Page order carries behaviour (the TIFF Separations page clears negative and mirror before the
// Color page shows them; the PDF Fonts page writes its lists when it is left), so the sheet
// initialises its pages by index 3, 2, 1, 0 before the user sees it: it starts on the page of
// index 3 (or its last page when it has fewer) and then selects 2, 1 and 0, ending on page 0.
#pragma once

#include "colorlists.h"
#include "device_api.h"
#include "media.h"
#include "spotcolours.h"

#include "qp/ui_mfc.h"

#include <string>
#include <vector>

namespace quintrel::device::setup {

// What the pages need from their device, gathered once per sheet.
struct SheetContext {
    std::string displayName;                 // the caption's %s
    std::string deviceFolder;                // where the device's media definitions lie
    std::vector<ResolutionPair> resolutions; // the device's own list, in its order
    ColorResourceLists* colorLists = nullptr;
    MediaList media;                   // the device's media definitions
    SpotColorLibrary* spots = nullptr; // the device's spot colours, which the spot buttons edit
};

// The resources a page template comes from: the language library when it holds the template,
// else the device's own module.
qp::HMODULE TemplateSource(unsigned templateId, qp::HMODULE own);

// A page of the sheet: it edits the working copy it is handed before the sheet runs.
class SetupPage : public qp::mfc::CPropertyPage {
public:
    SetupPage(unsigned templateId, qp::HMODULE own)
        : CPropertyPage(templateId, TemplateSource(templateId, own)) {}
    DeviceJobSettings* m_Work = nullptr;
    SheetContext* m_Context = nullptr;

protected:
    DeviceSpecificSettings& Specific() { return m_Work->specific; }
};

class CSetup : public qp::mfc::CPropertySheet {
public:
    CSetup(const std::string& caption, SheetContext& context);
    void AddSetupPage(SetupPage* page);
    void SetRecord(DeviceJobSettings* record) { m_Record = record; }
    qp::INT_PTR DoModal() override;
    qp::BOOL OnInitDialog() override;
    const DeviceJobSettings& WorkingCopy() const { return m_Work; }

protected:
    // Runs after the record was copied and before the pages initialise.
    virtual void BeforeRun() {}
    DeviceJobSettings m_Work{};
    SheetContext& m_Context;

private:
    DeviceJobSettings* m_Record = nullptr;
    std::vector<SetupPage*> m_SetupPages;
};

// The caption: the device's string 34 ("%s Setup") with the display name.
std::string SetupCaption(const std::string& format, const std::string& displayName);

// Copies text into a fixed field of `size` bytes (at most size - 1 characters and a terminator).
void CopyField(char* field, std::size_t size, std::string_view text);
template <std::size_t N> void CopyField(char (&field)[N], std::string_view text) {
    CopyField(field, N, text);
}

} // namespace quintrel::device::setup

namespace quintrel::device {
class DeviceCore;
}
namespace quintrel::device::setup {
// The context of a file device's sheet: its name, folder and resolutions, and the library's
// colour lists.
void FillFileDeviceContext(DeviceCore& device, SheetContext& context);
// The caption from the device's string 34.
std::string DeviceSetupCaption(DeviceCore& device);
} // namespace quintrel::device::setup
