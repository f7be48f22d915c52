#include "models.h"

#include "qp/runtime.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace quintrel::inkjet {

namespace {

// Every model shares the id that the console's device list keeps for the printer device.
constexpr int32_t kModelId = 16;

constexpr std::array<PrinterModel, 5> kModels{{
    {"Mervan K1", "MERVANK1", "MERVANK1.INI", kModelId},
    {"Mervan K2", "MERVANK2", "MERVANK2.INI", kModelId},
    {"Mervan K3", "MERVANK3", "MERVANK3.INI", kModelId},
    {"Mervan K4", "MERVANK4", "MERVANK4.INI", kModelId},
    {"Mervan K5", "MERVANK5", "MERVANK5.INI", kModelId},
}};

// The printers' unprintable edges, in points; the borderless rows have none and are the paper
// plus 9 points on every side.
constexpr std::array<float, 4> kEdges{6.75f, 13.5f, 15.75f, 18.0f};
constexpr std::array<float, 4> kNoEdges{};

constexpr std::array<PaperRecord, 18> kPapers{{
    {0, 0, kEdges, "", 256, 3290, 4830},
    {612, 792, kEdges, "Letter", 1, 2159, 2794},
    {612, 1008, kEdges, "Legal", 5, 2159, 3556},
    {420, 595, kEdges, "A5", 11, 1480, 2100},
    {595, 842, kEdges, "A4", 9, 2100, 2970},
    {842, 1191, kEdges, "A3", 8, 2970, 4200},
    {516, 729, kEdges, "B5 (JIS)", 13, 1820, 2570},
    {729, 1032, kEdges, "B4 (JIS)", 12, 2570, 3640},
    {792, 1224, kEdges, "Tabloid (JIS)", 3, 2794, 4318},
    {684, 297, kEdges, "Envelope #10", 20, 1048, 2413},
    {311, 623, kEdges, "Envelope DL", 27, 1100, 2200},
    {936, 1368, kEdges, "13 x 19", 160, 3290, 4830},
    {936, 1368, kEdges, "A3+", 119, 3290, 4830},
    {288, 432, kEdges, "4 x 6", 120, 1016, 1524},
    {306, 450, kNoEdges, "4 x 6", 120, 1016, 1524},
    {630, 810, kNoEdges, "Letter", 1, 2159, 2794},
    {613, 860, kNoEdges, "A4", 9, 2100, 2970},
    {860, 1209, kNoEdges, "A3", 8, 2970, 4200},
}};

// Sizes closer than this, in points, are the same paper.
constexpr int32_t kPaperTolerance = 5;
// EnumForms gives thousandths of a millimetre, the paper table tenths.
constexpr int32_t kFormUnitsPerTableUnit = 100;
// The one row whose size twin is decided by the printer's forms.
constexpr int32_t kSuperBWidth = 936;
constexpr std::string_view kSuperBName = "13 x 19";

} // namespace

std::span<const PrinterModel> ModelTable() {
    return kModels;
}

const PrinterModel* ModelRow(int row) {
    return row >= 0 && row < static_cast<int>(kModels.size()) ? &kModels[static_cast<std::size_t>(row)]
                                                              : nullptr;
}

std::span<const PaperRecord> PaperTable() {
    return kPapers;
}

int MatchPaperSize(int32_t width, int32_t height) {
    // Comparing short side with short side and long with long pairs both in one orientation.
    const auto [shortSide, longSide] = std::minmax(width, height);
    for (std::size_t i = 0; i < kPapers.size(); ++i) {
        const auto [rowShort, rowLong] = std::minmax(kPapers[i].width, kPapers[i].height);
        if (std::abs(shortSide - rowShort) < kPaperTolerance &&
            std::abs(longSide - rowLong) < kPaperTolerance)
            return static_cast<int>(i);
    }
    return 0;
}

FormMatch MatchPrinterForm(std::span<const PrinterForm> forms, const PaperRecord& row,
                           std::string* formName) {
    for (const PrinterForm& form : forms)
        if (qp::EqualNoCase(form.name, row.name)) {
            if (formName)
                *formName = form.name;
            return FormMatch::ByName;
        }
    for (const PrinterForm& form : forms)
        if (form.width / kFormUnitsPerTableUnit == row.paperWidth &&
            form.height / kFormUnitsPerTableUnit == row.paperLength)
            return row.width == kSuperBWidth && qp::EqualNoCase(row.name, kSuperBName) ? FormMatch::TryNext
                                                                                       : FormMatch::None;
    return FormMatch::None;
}

std::optional<PaperChoice> ChoosePaperForm(std::span<const PrinterForm> forms, int32_t width,
                                           int32_t height) {
    for (int row = MatchPaperSize(width, height); row != 0 && row < static_cast<int>(kPapers.size()); ++row) {
        std::string name;
        switch (MatchPrinterForm(forms, kPapers[static_cast<std::size_t>(row)], &name)) {
        case FormMatch::ByName:
            return PaperChoice{row, std::move(name)};
        case FormMatch::TryNext:
            continue;
        case FormMatch::None:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace quintrel::inkjet
