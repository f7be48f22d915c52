// The display window's place and size and the list's seven column widths, kept as DWORDs in
// the monitors' settings key so that the window opens as it was left.
#pragma once

#include <array>
#include <string>

namespace listora {

inline constexpr std::size_t kColumns = 7;

struct ListLayout {
    int x = 0;
    int y = 0;
    int width = 640;
    int height = 300;
    std::array<int, kColumns> columns{120, 75, 90, 90, 90, 50, 115};
};

// "Software\Mervan\QVPDRV\Monitors\HX Language Monitor 550\HX Status".
std::string SettingsKey();

// Missing values take their defaults; seven widths adding up to 0 take the default widths; a
// place not on the screen takes 640 x 300 centred with the default widths.
ListLayout ReadLayout(int screenWidth, int screenHeight);
void WriteLayout(const ListLayout& layout);
// Seven widths adding up to 0 are replaced by the defaults.
std::array<int, kColumns> SoundColumns(const std::array<int, kColumns>& columns);

} // namespace listora
