// Colour resources of the working folder (see colour.h).
#include "colour.h"

#include "hostpaths.h"
#include "qp/machine.h"
#include "text.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace jaws::worker {
namespace {

constexpr char kResourceFolder[] = "RESOURCE";
constexpr char kIndexFile[] = "_EDIR_";
constexpr char kProfileList[] = "ICMLIST.TXT";

// Where a resource category's files lie below RESOURCE/, in the order they are tried.
std::vector<std::string> CategoryFolders(const std::string& category) {
    if (category == "ColorSpace")
        return {"ColSpace", "ColorSpace"};
    return {"ColRend", "ColorRendering"};
}

struct Found {
    std::string file; // in the folder
    std::string name; // the resource name the index or the listing gives it
};

// The console's index: lines "/<name>\t\t(<file>)" after its comment header.
Found FromIndex(const fs::path& folder, const std::string& key) {
    std::string index = FindNoCase(folder, kIndexFile);
    if (index.empty())
        return {};
    std::error_code ec;
    for (const std::string& line : ReadLines(folder / index)) {
        if (line.size() < 2 || line[0] != '/')
            continue;
        size_t end = line.find_first_of(" \t(", 1);
        size_t open = line.find('(', 1), close = line.rfind(')');
        if (end == std::string::npos || open == std::string::npos || close == std::string::npos ||
            close <= open)
            continue;
        std::string entry = line.substr(1, end - 1);
        if (!EqualAsciiNoCase(entry, key))
            continue;
        std::string found = FindNoCase(folder, line.substr(open + 1, close - open - 1));
        if (!found.empty() && fs::is_regular_file(folder / found, ec))
            return {found, entry};
    }
    return {};
}

// The listing, by file name or by file name without extension.
Found FromListing(const fs::path& folder, const std::string& key) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) {
        std::string entry = e.path().filename().string();
        std::string stem = e.path().stem().string();
        if (EqualAsciiNoCase(entry, kIndexFile) ||
            (!EqualAsciiNoCase(entry, key) && !EqualAsciiNoCase(stem, key)))
            continue;
        return {entry, EqualAsciiNoCase(entry, key) ? entry : stem};
    }
    return {};
}

// The full path of a profile of the colour folder when ICMLIST.TXT lists it; empty otherwise.
std::string ProfilePath(const std::string& name) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    std::string list = FindNoCase(cwd, kProfileList);
    if (list.empty())
        return {};
    for (const std::string& line : ReadLines(cwd / list)) {
        std::string listed = line.substr(0, line.find('|'));
        if (listed.empty() || !EqualAsciiNoCase(listed, name))
            continue;
        fs::path folder = qp::machine::ColorFolderHost();
        std::string found = FindNoCase(folder, listed);
        if (!found.empty() && fs::is_regular_file(folder / found, ec))
            return (folder / found).string();
    }
    return {};
}

bool Unset(const std::string& s) {
    return s.empty() || s == "-" || EqualAsciiNoCase(s, "none");
}

} // namespace

std::string ResourceCode(const std::string& request) {
    std::vector<std::string> w = Words(request);
    if (w.size() < 2)
        return {};
    const std::string &key = w[0], &category = w[1];
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    std::string resource = FindNoCase(cwd, kResourceFolder);
    if (resource.empty())
        return {};
    for (const auto& f : CategoryFolders(category)) {
        std::string dir = FindNoCase(cwd / resource, f);
        if (dir.empty())
            continue;
        fs::path folder = cwd / resource / dir;
        Found found = FromIndex(folder, key);
        if (found.file.empty())
            found = FromListing(folder, key);
        if (found.file.empty())
            continue;
        // The file defines its resource under a name of its own (the tools write it upper-cased):
        // the first of the names it may have used that exists becomes the requested name too.
        const std::string& file = found.file;
        std::string stem = fs::path(file).stem().string();
        std::string candidates;
        for (const std::string& n :
             {found.name, AsciiUpper(found.name), stem, AsciiUpper(stem), file, AsciiUpper(file), key})
            candidates += " " + PsName(n);
        return PsString((folder / file).string()) + " run [" + candidates + " ] { dup /" + category +
               " resourcestatus { pop pop /" + category + " findresource " + PsName(key) + " exch /" +
               category + " defineresource pop exit } { pop } ifelse } forall ";
    }
    return {};
}

std::string ColourCode(const std::string& request) {
    std::vector<std::string> v = Lines(request);
    v.resize(6);
    std::string code;
    const struct {
        std::string value;
        const std::string& fallback;
        const char* resource;
    } sources[] = {{v[0], v[2], "DefaultCMYK"}, {v[1], v[3], "DefaultRGB"}};
    // Without a space of the device's, the job's DefaultCMYK is the device's own CMYK (and not
    // Ghostscript's CIE stand-in): CMYK painted in it, as the composite job paints its pages,
    // reaches the device unchanged.
    code += "/DefaultCMYK [/DeviceCMYK] /ColorSpace defineresource pop ";
    for (const auto& src : sources) {
        std::string name = EqualAsciiNoCase(src.value, "default") ? src.fallback : src.value;
        if (Unset(name) || EqualAsciiNoCase(name, "default"))
            continue;
        // Only a colour space that is found replaces the device space; a missing one changes nothing.
        code += "mark { " + PsName(name) +
                " /ColorSpace findresource } stopped { cleartomark } { exch pop /" + src.resource +
                " exch /ColorSpace defineresource pop dup /UseCIEColor true put } ifelse ";
    }
    if (!Unset(v[4])) {
        if (std::string profile = ProfilePath(v[4]); !profile.empty()) {
            // Intents 0..4 (perceptual, absolute and relative saturation, relative and absolute
            // colorimetric) to Ghostscript's 0 perceptual, 1 relative, 2 saturation, 3 absolute.
            static constexpr int kIntent[] = {0, 2, 2, 1, 3};
            int intent = std::atoi(v[5].c_str());
            code += "dup /OutputICCProfile " + PsString(profile) + " put ";
            if (intent >= 0 && intent < int(std::size(kIntent)))
                code += "dup /RenderIntent " + std::to_string(kIntent[intent]) + " put ";
        }
    }
    return code;
}

} // namespace jaws::worker
