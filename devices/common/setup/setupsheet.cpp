// CSetup (see setupsheet.h).
#include "setupsheet.h"

#include "devicecore.h"

#include "qp/resource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quintrel::device::setup {

namespace {
// The highest index that the sheet's initialisation selects.
constexpr int kFirstSelectedIndex = 3;
} // namespace

// Looks for the dialog template itself, not just for a language library, so a library that lacks
// this one page falls back to the device's module for that page alone.
qp::HMODULE TemplateSource(unsigned templateId, qp::HMODULE own) {
    const qp::HMODULE chosen = qp::AfxGetResourceHandle();
    if (chosen &&
        qp::FindResourceA(chosen, qp::MAKEINTRESOURCEA(templateId), qp::MAKEINTRESOURCEA(qp::RT_DIALOG)))
        return chosen;
    return own;
}

void CopyField(char* field, std::size_t size, std::string_view text) {
    // size must be at least 1, since size - 1 would wrap at zero. With size 32, a text of 40
    // characters keeps its first 31.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

std::string SetupCaption(const std::string& format, const std::string& displayName) {
    std::string caption = format;
    // Plain replacement of the first "%s", not formatting, so other percent signs in the format or
    // the name stay as they are.
    const auto at = caption.find("%s");
    if (at != std::string::npos)
        caption.replace(at, 2, displayName);
    return caption;
}

CSetup::CSetup(const std::string& caption, SheetContext& context)
    : CPropertySheet(caption, nullptr, 0), m_Context(context) {}

void CSetup::AddSetupPage(SetupPage* page) {
    m_SetupPages.push_back(page);
    AddPage(page);
}

qp::INT_PTR CSetup::DoModal() {
    // Without a record there is nothing to edit, and the caller sees the same result as a cancel.
    if (!m_Record)
        return qp::IDCANCEL;
    std::memcpy(&m_Work, m_Record, sizeof m_Work);
    // The pages reach the copy through these pointers, so they must be set before any page
    // initialises.
    for (SetupPage* page : m_SetupPages) {
        page->m_Work = &m_Work;
        page->m_Context = &m_Context;
    }
    BeforeRun();
    // Four or more pages start at index 3; two pages start at min(3, 1) = 1.
    m_nStartPage = static_cast<qp::UINT>(std::min(kFirstSelectedIndex, GetPageCount() - 1));
    const qp::INT_PTR result = CPropertySheet::DoModal();
    if (result == qp::IDOK) {
        // Normalised in the copy first, so the record receives the final values in one step.
        m_Work.screening = -1;
        if (m_Work.colourMode == 1)
            m_Work.colourMode = 3;
        std::memcpy(m_Record, &m_Work, sizeof m_Work);
    }
    return result;
}

qp::BOOL CSetup::OnInitDialog() {
    CPropertySheet::OnInitDialog();
    for (int index = kFirstSelectedIndex; index >= 0; --index)
        SetActivePage(index);
    return qp::TRUE;
}

} // namespace quintrel::device::setup

namespace quintrel::device::setup {

void FillFileDeviceContext(DeviceCore& device, SheetContext& context) {
    const Identity& identity = device.Traits().identity;
    context.displayName = identity.displayName;
    context.deviceFolder = identity.folder;
    ResolutionPair* pairs = nullptr;
    const int32_t count = device.GetResolutions(&pairs);
    if (pairs)
        context.resolutions.assign(pairs, pairs + count);
    // The list was copied above and is released here; freeing a null pointer does nothing.
    std::free(pairs);
    context.colorLists = &LibraryColorLists();
    context.spots = &device.SpotColours();
}

std::string DeviceSetupCaption(DeviceCore& device) {
    return SetupCaption(device.LoadDeviceString(IDS_SETUP_CAPTION), device.Traits().identity.displayName);
}

} // namespace quintrel::device::setup
