// Media definitions of the printer device: the "*.MDF" files of a model folder. A media
// definition file is a PostScript file that the job runs when it selects the media
// (SelectMediaType hands back its relative path); its header comments carry the definition that
// the printer driver's DEVMODE is prepared from.
//
// The reader looks for the keywords in a fixed order, each search starting where the previous
// keyword's value was found, so a keyword that stands before an earlier one is not seen and its
// fields keep their defaults. The printer reader reads every keyword of the format; the file
// devices read a shorter form (devices/common/media.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel::inkjet {

inline constexpr std::size_t kMediaHeadBytes = 20480; // the part of a file the reader sees
inline constexpr std::size_t kMaxMediaCurves = 10;
inline constexpr std::size_t kMaxMediaResolutions = 10;
inline constexpr std::size_t kQualityCommands = 5; // one per quality index 0..4
inline constexpr std::size_t kQualityBytes = 7;    // the five quality indexes and two fixed extras

struct MediaCurve {
    std::string name;
    std::string file;
};

struct MediaResolution {
    float x = 0;
    float y = 0;
};

struct MediaDefinition {
    std::string title;                        // up to 127 characters; empty when the file has no title line
    std::string fullPath;                     // current folder \ model folder \ file
    std::string relativePath;                 // model folder / file: what the job runs
    std::vector<MediaCurve> curves;           // up to kMaxMediaCurves, kept for the format only
    std::vector<MediaResolution> resolutions; // up to kMaxMediaResolutions, kept for the format only
    int32_t deviceSpecificValue1 = 0;         // mask of the quality levels the media allows
    int32_t deviceSpecificValue2 = 0;         // DEVMODE media type
    int32_t deviceSpecificValue3 = 0;         // low byte: a driver-private byte
    int32_t deviceSpecificValue4 = 0;         // unused by the device
    std::array<int32_t, kQualityCommands> qualCommands{-2, -3, -3, -3, -3};
    std::array<uint8_t, kQualityBytes> qualBytes{5, 4, 3, 2, 1, 1, 0};
    std::array<uint8_t, kQualityBytes> qualBytes2{20, 15, 10, 5, 0, 0, 0};
};

// Fills the definition fields of out from a file's head (at most kMediaHeadBytes are looked at);
// the paths are left as they are.
void ReadMediaDefinition(std::string_view head, MediaDefinition& out);

} // namespace quintrel::inkjet
