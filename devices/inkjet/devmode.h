// The printer driver's DEVMODE as the printer device prepares it for each page: public fields and
// bytes of the driver's private area from the job's media, quality, colour mode and page size.
//
// Four layouts exist, chosen by the Windows family, the model row and the driver's version; two
// models take the driver's DEVMODE as it is. The DEVMODE is handled as bytes (the public part
// at the fixed Windows offsets, the private area from dmSize on) so a driver whose private area
// is shorter than a layout's highest byte is never written past its end: such a DEVMODE is left
// unchanged. Each layout is a table of byte writes, not code, so the four can be read side by
// side.
#pragma once

#include "mediadef.h"
#include "models.h"

#include <cstdint>
#include <span>

namespace quintrel::inkjet {

enum class WindowsFamily { Nt, Win9x };

enum class DevModeLayout { None, NtA, NtB, Win9xA, Win9xB };

// The driver version at which model row 0 on the NT family takes the second NT layout.
inline constexpr uint16_t kNtBDriverVersion = 0x0804;

DevModeLayout ChooseDevModeLayout(WindowsFamily family, int modelRow, uint16_t driverVersion);

// What the job asks of the page.
struct DevModeRequest {
    int32_t colourMode = 3; // 0 monochrome, any other value colour
    int32_t quality = 0;    // index 0..4 into the media's quality tables
    bool largePaper = false;
    float pageWidth = 0; // points
    float pageHeight = 0;
};

// Public DEVMODE offsets (the Windows DEVMODEA layout).
namespace devmode {
inline constexpr std::size_t kDriverVersion = 34;
inline constexpr std::size_t kSize = 36;
inline constexpr std::size_t kDriverExtra = 38;
inline constexpr std::size_t kFields = 40;
inline constexpr std::size_t kPaperSize = 46;
inline constexpr std::size_t kPaperLength = 48;
inline constexpr std::size_t kPaperWidth = 50;
inline constexpr std::size_t kPrintQuality = 58;
inline constexpr std::size_t kColor = 60;
inline constexpr std::size_t kFormName = 70;
inline constexpr std::size_t kFormNameChars = 32;
inline constexpr std::size_t kICMMethod = 124;
inline constexpr std::size_t kMediaType = 132;
// The end of the last public field a layout writes: a smaller dmSize is not a DEVMODE to edit.
inline constexpr std::size_t kWrittenPublicEnd = kMediaType + 4;

inline constexpr uint32_t DM_PAPERSIZE = 0x00000002;
inline constexpr uint32_t DM_PAPERLENGTH = 0x00000004;
inline constexpr uint32_t DM_PAPERWIDTH = 0x00000008;
inline constexpr uint32_t DM_FORMNAME = 0x00010000;
inline constexpr int16_t DMPAPER_USER = 256;
} // namespace devmode

// The highest private byte a layout writes, plus one: the driver area it needs.
std::size_t DevModeLayoutExtent(DevModeLayout layout);

enum class DevModeResult {
    Applied,
    Unchanged, // the model takes the driver's DEVMODE
    TooShort,  // dmSize or dmDriverExtra does not cover the layout
};

// Edits the DEVMODE in place (bytes: the public part and the driver area behind it). The media
// is the definition the job's media names, else the model's first; forms are the printer's
// forms for the layouts that match paper by form.
DevModeResult SetUpDevMode(std::span<uint8_t> devMode, DevModeLayout layout, const MediaDefinition& media,
                           const DevModeRequest& request, std::span<const PrinterForm> forms);

} // namespace quintrel::inkjet
