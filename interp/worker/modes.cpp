// Output modes: the OutputDevice string grammar, option by option, and the raster model it
// selects. An option that is unknown or out of range becomes a warning line and keeps the
// kind's default: the request as a whole is refused only for an unknown kind.
#include "modes.h"

#include "text.h"

namespace jaws::worker {
namespace {

struct KindEntry {
    std::string_view name;
    Kind kind;
    int defaultBits;
};
// Kind names are matched exactly, case included. The last column holds the bits a request gets
// when it gives no bits= option.
constexpr KindEntry kKinds[] = {
    {"prband", Kind::Band, 32},
    {"prbandsep", Kind::BandSep, 8},
    {"fileband", Kind::File, 24},
    {"distill", Kind::Distill, 24},
};

} // namespace

// An unknown kind returns with ok false before mode is touched. The resolution and file name go
// back in the result instead of into mode, because OnOutputDevice has to weigh them against the
// job's state.
ParsedDevice ParseOutputDevice(std::string_view text, OutputMode& mode) {
    ParsedDevice out;
    size_t semi = text.find(';');
    std::string_view kindName = Trim(text.substr(0, semi));
    const KindEntry* entry = nullptr;
    for (const auto& k : kKinds)
        if (k.name == kindName)
            entry = &k;
    if (!entry)
        return out;
    out.ok = true;
    // These fields start afresh with each request, so a bits= or format= of an earlier one does
    // not linger. The negative and mirror flags, gsDevice and the resolution are left as they
    // were.
    mode.kind = entry->kind;
    mode.bits = entry->defaultBits;
    mode.totalsize = 6000000;
    mode.lzw = false;
    std::string_view rest = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    // Each turn cuts one option off the front of rest, so the loop ends with the text. Empty
    // pieces, as in "prband;;roll;", are skipped without a warning.
    while (!rest.empty()) {
        size_t next = rest.find(';');
        std::string_view opt = Trim(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        if (opt.empty())
            continue;
        // Only the first "=" splits, so a value may itself contain one. An option without "=" gets
        // an empty value.
        size_t eq = opt.find('=');
        std::string_view key = Trim(opt.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : Trim(opt.substr(eq + 1));
        if (key == "roll") {
            // Ghostscript pages are always exactly the requested size.
        } else if (key == "dpi") {
            // The fallback 0 lies outside the accepted range, so it leads to the warning and
            // leaves out.dpi at 0, which means not given.
            long dpi = ToLong(value, 0);
            if (dpi > 0 && dpi <= 10000)
                out.dpi = float(dpi);
            else
                out.warnings.push_back("OutputDevice option dpi=" + std::string(value) + " ignored");
        } else if (key == "bits") {
            long bits = ToLong(value, 0);
            if (bits == 8 || bits == 24 || bits == 32)
                mode.bits = int(bits);
            else
                out.warnings.push_back("OutputDevice option bits=" + std::string(value) + " ignored");
        } else if (key == "totalsize") {
            long size = ToLong(value, 0);
            if (size > 0)
                mode.totalsize = size;
            else
                out.warnings.push_back("OutputDevice option totalsize=" + std::string(value) + " ignored");
        } else if (key == "format") {
            if (value == "tiff" || value == "tifflzw")
                mode.lzw = value == "tifflzw";
            else
                out.warnings.push_back("OutputDevice option format=" + std::string(value) + " ignored");
        } else if (key == "filename") {
            // Within one string the last filename= wins; OnOutputDevice is what holds an open job
            // to its first name.
            out.filename = std::string(value);
        } else {
            out.warnings.push_back("OutputDevice option " + std::string(opt) + " ignored");
        }
    }
    // This waits until the options are read, since bits= may stand anywhere among them.
    // "fileband;bits=8" gives model 8, but "prbandsep;bits=8" gives model 32, because there bits
    // describes one plate and not the whole CMYK raster.
    mode.model = mode.kind == Kind::BandSep ? 32 : mode.bits;
    return out;
}

// OnFlags takes the 0 as a sign to keep the current model.
int BitsForColorModel(std::string_view model) {
    if (model == "DeviceGray")
        return 8;
    if (model == "DeviceRGB")
        return 24;
    if (model == "DeviceCMYK")
        return 32;
    return 0;
}

// Depths other than 8 and 32 fall to the RGB device. RawSuffixForBits must branch the same way,
// since DeviceCode pairs the two for one output file.
const char* RawDeviceForBits(int bits) {
    return bits == 8 ? "pgmraw" : bits == 32 ? "pamcmyk32" : "ppmraw";
}
// These names must keep their "tiff" start: IsDirectTiff recognises the direct route by it.
const char* TiffDeviceForBits(int bits) {
    return bits == 8 ? "tiffgray" : bits == 32 ? "tiff32nc" : "tiff24nc";
}
const char* RawSuffixForBits(int bits) {
    return bits == 8 ? "pgm" : bits == 32 ? "pam" : "ppm";
}

} // namespace jaws::worker
