// The device's library of named spot colours.
//
// One list per device library: the user's SPOTCOLOR.CFG in the device folder (read and
// written), then ADDLSPTCLR.CFG in the working folder (read only, plain text or signed), then
// colours added later. It is read from disk once and lives until the library unloads. The plate
// engine and STCSTCLR run on the interpreter thread while the spot colour dialogs run on the
// user-interface thread, so one lock guards the list and its file, and every reader gets copies:
// no caller ever holds an entry of the list itself.
//
// Line form of both files: "name|v1|v2|v3|v4|T" with three decimals and CR LF, T one of C, R, L,
// X (CMYK percent, RGB 0..255, LAB, XYZ with white Y 100). Fields split at runs of "|".
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel::device {

enum class SpotType : int32_t { Cmyk = 0, Rgb = 1, Lab = 2, Xyz = 3 };

struct SpotColorEntry {
    std::string name;
    std::array<float, 4> values{};
    bool additional = false; // from ADDLSPTCLR.CFG: never written back
    SpotType type = SpotType::Cmyk;
    bool operator==(const SpotColorEntry&) const = default;
};

// Names that the line form can carry: not empty, no "|", no line end, at most 99 characters.
bool ValidSpotName(std::string_view name);

// Colour conversions on copies (sRGB D65 and CIELAB with the D65 white 95.0456/100/108.8754).
std::array<float, 3> RgbToXyz(float r, float g, float b);
std::array<float, 3> LabToXyz(float l, float a, float b);
// X, Y and Z of an RGB, LAB or XYZ entry; nothing for CMYK.
std::optional<std::array<float, 3>> EntryXyz(const SpotColorEntry& entry);

// One SPOTCOLOR.CFG line with its CR LF.
std::string SpotColorLine(const SpotColorEntry& entry);

// The signed form of ADDLSPTCLR.CFG: a signature, then records of one masked length byte and
// that many scrambled bytes under a running key. Encode is the form's maker (and the tests').
inline constexpr std::string_view kSignedSpotSignature{"QNSPC\x1a", 6};
std::string EncodeSignedSpotFile(const std::vector<std::string>& records);
std::vector<std::string> DecodeSignedSpotFile(std::string_view file);

class SpotColorLibrary {
public:
    // deviceFolder: the Windows folder of SPOTCOLOR.CFG (relative to the working folder).
    explicit SpotColorLibrary(std::string deviceFolder);

    int LoadSpotColors(); // the number of entries; reads the files only the first time
    void SaveSpotColors();
    // The first entry of that name (case-insensitive); loads the list when it is empty unless
    // load is false (the PDF device's lookup).
    std::optional<SpotColorEntry> FindSpotColor(std::string_view name, bool load = true);
    // Refuses entries whose name ValidSpotName refuses.
    bool AppendSpotColor(const SpotColorEntry& entry);
    // The custom colour of a job: appended unless the name is known, then the file is saved.
    bool AddCustomColor(const SpotColorEntry& entry);
    void FreeSpotColors();
    // The whole list (loaded first), for a dialog to edit as a copy.
    std::vector<SpotColorEntry> Entries();
    // A dialog's OK: its copy becomes the list, and the file is saved.
    void ReplaceAndSave(std::vector<SpotColorEntry> entries);
    // STCSTCLR: 1 with the answer, or 0 with the name asked for in `unknown`.
    int32_t SpotColorCommand(std::string_view args, std::string& answer, std::string* unknown = nullptr);

    std::string FilePath() const;

private:
    void LoadLocked();
    void SaveLocked();
    const SpotColorEntry* FindLocked(std::string_view name) const;

    std::mutex m_Lock; // the list, the loaded flag and SPOTCOLOR.CFG
    std::vector<SpotColorEntry> m_Entries;
    bool m_Loaded = false;
    std::string m_Folder;
};

} // namespace quintrel::device
