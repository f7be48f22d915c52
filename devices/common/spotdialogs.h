// The spot colour dialogs: Spot Color Configuration (dialog 142), where the user edits the
// library, and Add Spot Color (dialog 143), which it and the plate engine open for a new colour.
//
// The configuration dialog edits a copy of the list: OK commits the current entry, stores the
// copy and saves the file; Cancel leaves the library as it was. Value fields take signed
// decimal numbers; CMYK values must lie within 0..100 ("Invalid Value" otherwise, and the entry
// keeps its values). A switch of the colour type first commits the entry on show.
#pragma once

#include "spotcolours.h"

#include "qp/ui_mfc.h"

#include <optional>
#include <string>
#include <vector>

namespace quintrel::device {

// The names the configuration list shows: the user's entries of that type, or with listing
// mode 5 the full listing, which also shows the additional entries: the TIFF and printer
// devices' of every type, the PDF device's of the selected type only. The device's set-up pages
// use it for their own lists.
inline constexpr int kFullSpotListing = 5;
enum class FullSpotListing { EveryType, SelectedType };
std::vector<std::string> SpotListNames(const std::vector<SpotColorEntry>& entries, SpotType type,
                                       int listMode, FullSpotListing full = FullSpotListing::EveryType);

// Control ids shared by both dialogs.
enum SpotControl : int {
    IDC_SPOT_LIST = 1000,
    IDC_SPOT_CMYK = 1001,
    IDC_SPOT_RGB = 1002,
    IDC_SPOT_LAB = 1003,
    IDC_SPOT_LABEL1 = 1011,   // to 1014
    IDC_SPOT_VALUE1 = 1021,   // to 1024
    IDC_SPOT_PERCENT1 = 1031, // to 1034
    IDC_SPOT_ADD = 1041,
    IDC_SPOT_DELETE = 1042,
    IDC_SPOT_NAME = 1050,
};

class CAddSpotColorDialog : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 143;
    CAddSpotColorDialog(std::string name, SpotType type, qp::mfc::CWnd* parent = nullptr);
    qp::BOOL OnInitDialog() override;
    void OnOK() override;
    // After OK: the new colour (not additional).
    const SpotColorEntry& Entry() const { return m_Entry; }

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void OnCmyk();
    void OnRgb();
    void OnLab();
    SpotColorEntry m_Entry;
};

class CSpotColorConfigDialog : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 142;
    CSpotColorConfigDialog(SpotColorLibrary& library, int listMode,
                           FullSpotListing full = FullSpotListing::EveryType,
                           qp::mfc::CWnd* parent = nullptr);
    qp::BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void Refill();
    bool Commit();
    void SwitchType(SpotType type);
    void OnSelect();
    void OnCmyk() { SwitchType(SpotType::Cmyk); }
    void OnRgb() { SwitchType(SpotType::Rgb); }
    void OnLab() { SwitchType(SpotType::Lab); }
    void OnAdd();
    void OnDelete();

    SpotColorLibrary& m_Library;
    const int m_ListMode;
    const FullSpotListing m_Full;
    std::vector<SpotColorEntry> m_Entries; // the copy the dialog edits
    std::optional<std::size_t> m_Current;
    SpotType m_Type = SpotType::Cmyk;
};

// Opens the configuration dialog; IDOK or IDCANCEL.
qp::INT_PTR ShowSpotColorConfig(SpotColorLibrary& library, int listMode,
                                FullSpotListing full = FullSpotListing::EveryType);

} // namespace quintrel::device
