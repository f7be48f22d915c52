// The colour sources a Color page offers: the interpreter's CIE colour-space resources
// (Defg_* for CMYK sources, Def_* for RGB sources) under "resource\ColSpace" of the current
// folder, and the ICC profiles the console lists in ICMLIST.TXT. Each list is built at its
// first use and kept; a profile list that came out empty is looked for again at the next use.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel::device::setup {

enum class SourceKind { Cmyk = 0, Rgb = 1 };

struct ColorSpaceFileEntry {
    std::string title;
    std::string shortName;
    std::string fullPath; // current folder \ resource\ColSpace \ file name
    std::string fileName;
};
enum class ColorSpaceField { Title = 0, ShortName = 1, FullPath = 2, FileName = 3 };

struct IcmListEntry {
    std::string profileName;
    std::string colourSpace;
};

// The title and short name of a colour-space file from its first bytes ("%%Title: name/short",
// a short name in "<...>" being a PostScript hex string); false without the keyword.
bool ReadColorSpaceTitle(std::string_view head, std::string& title, std::string& shortName);
// Pairs of hexadecimal characters up to ">" or the end; a trailing odd digit counts as its pair
// with a zero, and any other character ends the text.
std::string DecodeHexTitle(std::string_view hex);

class ColorResourceLists {
public:
    std::size_t ListColorSpaceFiles(SourceKind kind);
    const ColorSpaceFileEntry* FindColorSpaceFile(std::string_view text, SourceKind kind,
                                                  ColorSpaceField field);
    const std::vector<ColorSpaceFileEntry>& ColorSpaceFiles(SourceKind kind) const {
        return m_Spaces[Index(kind)];
    }

    std::size_t ReadIcmList(SourceKind kind);
    // Looks only in a list already read.
    const IcmListEntry* FindIcmEntry(std::string_view profileName, SourceKind kind) const;
    const std::vector<IcmListEntry>& Profiles(SourceKind kind) const { return m_Profiles[Index(kind)]; }

private:
    static std::size_t Index(SourceKind kind) { return static_cast<std::size_t>(kind); }
    std::array<std::vector<ColorSpaceFileEntry>, 2> m_Spaces;
    std::array<std::vector<IcmListEntry>, 2> m_Profiles;
};

// The lists of this device library, kept for its lifetime.
ColorResourceLists& LibraryColorLists();

} // namespace quintrel::device::setup
