// The printer device's fixed data: the five printer models it serves and the paper sizes that a
// page is matched against, with the matchers of a page size to a paper row and of a paper row
// to one of the installed printer's forms.
//
// Both tables are constant. The paper table is the same for every model, so selecting a model
// never rewrites it: a set-up dialog that selects a model while a job prints cannot change the
// paper a running page is matched against.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quintrel::inkjet {

struct PrinterModel {
    const char* driverName; // also the name shown to the user
    const char* folder;     // relative to the console's working folder
    const char* iniFile;    // in the folder, section InterPreterConfig
    int32_t id;
};

// Row n is device n of SelectPrinterNum.
std::span<const PrinterModel> ModelTable();
// The row, or null outside 0..4.
const PrinterModel* ModelRow(int row);

struct PaperRecord {
    int32_t width;  // points
    int32_t height; // points
    // AdjustPage takes the first two as the vertical margins and the last two as the horizontal.
    std::array<float, 4> margins; // points
    const char* name;
    int16_t paperCode;   // DEVMODE dmPaperSize
    int16_t paperWidth;  // tenths of a millimetre
    int16_t paperLength; // tenths of a millimetre
};

std::span<const PaperRecord> PaperTable();
// Rows from this index on are the papers without margins (the large paper field).
inline constexpr int kFirstBorderlessRow = 14;
// The row that AdjustPage falls back to for a page that matches no paper.
inline constexpr int kFallbackPaperRow = 6;

// The first row whose sizes, taken in the request's orientation, are both within 5 points of
// the request (a square request counts as portrait); 0, the row of no size, when none is.
int MatchPaperSize(int32_t width, int32_t height);

// One of a printer's forms (EnumForms level 1): its name and size in thousandths of a millimetre.
struct PrinterForm {
    std::string name;
    int32_t width;
    int32_t height;
};

enum class FormMatch {
    None = 0,    // no usable form
    ByName = 1,  // a form of the row's name
    TryNext = 3, // only a form of the row's size, and the row is "13 x 19": try the next row
};
// Pass 1 by name (without regard to case), pass 2 by size; formName receives the found form's
// name on ByName.
FormMatch MatchPrinterForm(std::span<const PrinterForm> forms, const PaperRecord& row, std::string* formName);

// The paper step of the form layouts: the page's row and the form chosen for it, or nothing
// when the page takes the user size.
struct PaperChoice {
    int row;
    std::string formName;
};
std::optional<PaperChoice> ChoosePaperForm(std::span<const PrinterForm> forms, int32_t width, int32_t height);

} // namespace quintrel::inkjet
