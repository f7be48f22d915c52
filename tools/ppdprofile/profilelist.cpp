// ICMLIST.TXT of the PPD profile tool (see profilelist.h). The file is the console's format:
// one "<file name>|<colour space>" line per profile that Chromwell could open.
#include "profilelist.h"

#include "chromwell_api.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/runtime.h"

#include <cstdio>
#include <cstring>

namespace profplant {

namespace {

// Chromwell's entries; the binding holds only when all four are there.
struct ColorSupport {
    // Set before the entries are looked up, so the destructor frees the library even when Load
    // fails halfway. The function pointers are valid only while this object lives.
    qp::HMODULE module = nullptr;
    GetProfileInfoFn getProfileInfo = nullptr;
    GetColorFolderFn getColorFolder = nullptr;
    ~ColorSupport() {
        if (module)
            qp::FreeLibrary(module);
    }
    bool Load() {
        module = qp::LoadLibraryA("Chromwell.dll");
        if (!module)
            return false;
        getProfileInfo = qp::GetProc<GetProfileInfoFn>(module, "GetProfileInfo");
        getColorFolder = qp::GetProc<GetColorFolderFn>(module, "GetColorFolder");
        // MakeCRD and MakeColorSpace are only checked for presence; the list itself is built with
        // the other two.
        return getProfileInfo && getColorFolder && qp::GetProcAddress(module, "MakeCRD") &&
               qp::GetProcAddress(module, "MakeColorSpace");
    }
};

// The file names matching a pattern in a folder, in the order the directory search gives them.
std::vector<std::string> Matching(const std::string& folder, const char* pattern) {
    std::vector<std::string> names;
    qp::WIN32_FIND_DATAA found{};
    // The pattern is joined to the folder, but the names returned are bare, so callers must add
    // the folder again to open a file.
    const std::string search = folder + "\\" + pattern;
    const qp::HANDLE find = qp::FindFirstFileA(search.c_str(), &found);
    // No match ends here with an empty list, before FindClose could get an invalid handle.
    if (find == qp::INVALID_HANDLE_VALUE)
        return names;
    do
        names.emplace_back(found.cFileName);
    while (qp::FindNextFileA(find, &found));
    qp::FindClose(find);
    return names;
}

// Strips line ends and zeros first, then blanks: "RGB \r" becomes "RGB " and then "RGB". Without
// this the comparisons in ReadProfileList would miss padded names.
std::string TrimmedSpace(std::string space) {
    while (!space.empty() && (space.back() == '\r' || space.back() == '\n' || space.back() == '\0'))
        space.pop_back();
    while (!space.empty() && space.back() == ' ')
        space.pop_back();
    return space;
}

} // namespace

bool BuildProfileList() {
    ColorSupport color;
    if (!color.Load())
        return false;
    char folder[qp::MAX_PATH] = {};
    std::uint32_t size = sizeof folder;
    if (!color.getColorFolder(folder, &size))
        return false;
    std::string list;
    // All .icm files come before the .icc files, and ReadProfileList keeps that order.
    for (const char* pattern : {"*.icm", "*.icc"})
        for (const std::string& name : Matching(folder, pattern)) {
            char space[8] = {};
            // A profile that cannot be opened gets no line. The length is bounded by the buffer,
            // so eight characters without a terminator are still read correctly.
            if (color.getProfileInfo((std::string(folder) + "\\" + name).c_str(), space))
                list += name + "|" + std::string(space, strnlen(space, sizeof space)) + "\n";
        }
    return qp::WriteFileAtomic(kProfileListFile, list);
}

std::vector<std::string> ReadProfileList(ProfileKind kind) {
    std::vector<std::string> names;
    std::string text;
    if (!qp::ReadWholeHostFile(qp::MapPath(kProfileListFile), text))
        return names;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack its LF: `end` is then the text size, and `start` moves past it
        // and ends the loop.
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto bar = line.find('|');
        // A line without a bar names no colour space and is skipped.
        if (bar == std::string::npos)
            continue;
        const std::string space = TrimmedSpace(line.substr(bar + 1));
        const bool wanted = kind == kCmykProfiles
                                ? qp::EqualNoCase(space, "CMYK")
                                : qp::EqualNoCase(space, "RGB") || qp::EqualNoCase(space, "Lab");
        if (wanted)
            names.push_back(line.substr(0, bar));
    }
    return names;
}

} // namespace profplant
