// Output naming; see naming.h.
#include "naming.h"

#include "pstext.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quintrel::device {

namespace {

// Option separators of the output-device string, the format directive and the characters the
// interpreter's file layer refuses would all change what the name means.
constexpr std::string_view kAlwaysReplaced = "%;=";

std::string ReplaceControls(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '_';
    return text;
}

std::string Slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Cut at the last "." unless it is the first character.
std::string CutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 ? name.substr(0, dot) : name;
}

// The folder as the interpreter and the file probes must see it: the device's Windows text
// mapped to the host's path (a root-relative "\NRVL\TIFFOut" would otherwise read as a host
// absolute "/NRVL/TIFFOut"), with "(" and ")" replaced; empty where the machine has no place
// for it (a drive it lacks).
constexpr const char* kNoPlace = "output folder not on this machine";

std::string HostFolder(const std::string& folder) {
    std::string text = ReplaceChars(folder, "()");
    text = ReplaceChars(text, ";");
    if (text.empty())
        return ".";
    std::string host = plat::HostPath(text);
    if (host.empty())
        return host;
    std::error_code ec;
    std::filesystem::create_directories(host, ec); // the interpreter does not create folders
    return host;
}

std::size_t LastComponentStart(const std::string& path) {
    const auto sep = path.find_last_of("\\/");
    return sep == std::string::npos ? 0 : sep + 1;
}

bool Exists(const NamingServices& services, const std::string& path) {
    const plat::OpenStatus status = services.probe ? services.probe(path) : plat::TryOpenForRead(path);
    return status != plat::OpenStatus::NotFound;
}

std::optional<std::string> Prompt(const NamingServices& services, const std::string& firstFile,
                                  OutputFormat format) {
    plat::SaveDialogRequest request;
    request.owner = services.owner;
    const std::string shortName = firstFile.substr(LastComponentStart(firstFile));
    const std::string titleFormat =
        services.promptTitleFormat.empty() ? "%s exists, choose another name" : services.promptTitleFormat;
    const auto at = titleFormat.find("%s");
    request.title = at == std::string::npos
                        ? titleFormat
                        : titleFormat.substr(0, at) + shortName + titleFormat.substr(at + 2);
    request.filter = services.promptFilter;
    request.defaultExtension = format == OutputFormat::Tiff ? "*.TIF" : "*.PDF";
    const std::size_t start = LastComponentStart(firstFile);
    request.initialFolder = start > 0 ? firstFile.substr(0, start - 1) : std::string(".");
    if (services.prompt)
        return services.prompt(request);
    return plat::SaveFileDialog(request);
}

// The chosen name without the extension of its last component (a folder may hold dots).
std::string WithoutLastExtension(const std::string& path) {
    const std::size_t start = LastComponentStart(path);
    const auto dot = path.find('.', start);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

// "Report0.TIF" -> "Report#2-%d.TIF"; "Report#2-0.TIF" -> "Report#3-%d.TIF".
std::string NextTiffName(const std::string& firstFile) {
    const auto dot = firstFile.rfind('.');
    std::size_t cut = dot == std::string::npos ? firstFile.size() : dot;
    if (cut > 0)
        --cut; // the page number
    if (cut > 0 && firstFile[cut - 1] == '-')
        --cut;
    std::string name = firstFile.substr(0, cut);
    const std::size_t start = LastComponentStart(name);
    const auto hash = name.rfind('#');
    if (hash == std::string::npos || hash < start)
        return name + "#2-%d.TIF";
    const int number = ParseInt(std::string_view(name).substr(hash + 1));
    return name.substr(0, hash) + Format("#%d-%%d.TIF", number + 1);
}

// "Report.PDF" -> "Report#2.PDF"; "Report#2.PDF" -> "Report#3.PDF".
std::string NextPdfName(const std::string& path) {
    const std::size_t start = LastComponentStart(path);
    const auto dot = path.rfind('.');
    std::string name = dot != std::string::npos && dot >= start ? path.substr(0, dot) : path;
    const auto hash = name.rfind('#');
    if (hash == std::string::npos || hash < start)
        return name + "#2.PDF";
    const int number = ParseInt(std::string_view(name).substr(hash + 1));
    return name.substr(0, hash) + Format("#%d.PDF", number + 1);
}

constexpr std::string_view kOsPrefix = "%os%";

std::string WithoutOsPrefix(const std::string& path) {
    return path.rfind(kOsPrefix, 0) == 0 ? path.substr(kOsPrefix.size()) : path;
}

} // namespace

std::string SanitiseTitle(const std::string& title) {
    return ReplaceControls(ReplaceChars(ReplaceChars(title, "():\\/.,*?+"), kAlwaysReplaced));
}

std::string SanitiseFileName(const std::string& jobPath) {
    const auto sep = jobPath.find_last_of("\\:");
    const std::string name = sep == std::string::npos ? jobPath : jobPath.substr(sep + 1);
    return ReplaceControls(ReplaceChars(ReplaceChars(name, "(),*?+"), kAlwaysReplaced));
}

std::string FirstPageName(const std::string& pattern) {
    const auto at = pattern.rfind("%d");
    return at == std::string::npos ? pattern : pattern.substr(0, at) + "0" + pattern.substr(at + 2);
}

NamingResult BuildOutputName(const NamingRequest& request, const NamingServices& services) {
    NamingResult result;
    const bool tiff = request.format == OutputFormat::Tiff;
    result.userFileName = request.userFileName;
    const std::string folder = HostFolder(request.folder);
    if (folder.empty()) {
        result.failure = kNoPlace;
        return result;
    }
    const std::string base = tiff ? folder : std::string(kOsPrefix) + folder;

    std::string pattern;
    switch (request.source) {
    case 0:
    case 1: {
        const std::string name =
            request.source == 0 ? SanitiseTitle(request.title) : SanitiseFileName(request.jobPath);
        pattern = base + "/" + CutExtension(name) + (tiff ? "%d.TIF" : ".PDF");
        break;
    }
    case 2:
        if (result.userFileName.empty())
            result.userFileName = tiff ? "Output.TIF" : "Output.PDF";
        // Typed by the user, but it still ends up in the interpreter's page-numbered pattern:
        // a "%" there would be read as a directive like one from the job.
        pattern = base + "/" + ReplaceControls(ReplaceChars(Slashes(result.userFileName), kAlwaysReplaced)) +
                  (tiff ? "%d" : "");
        break;
    default:
        pattern = request.previousPattern; // no pattern of its own: the previous job's stays
        break;
    }

    if (request.existsPolicy != 2 && !pattern.empty()) {
        for (int attempt = 0;; ++attempt) {
            if (attempt == kMaxRenameAttempts) {
                result.failure = "no free output name";
                return result;
            }
            const std::string probePath = tiff ? FirstPageName(pattern) : WithoutOsPrefix(pattern);
            if (!Exists(services, probePath))
                break;
            if (request.existsPolicy == 0) {
                const auto chosen = Prompt(services, probePath, request.format);
                if (!chosen || chosen->empty()) {
                    result.failure = "cancelled";
                    return result;
                }
                // Typed into the dialog: the same replacement as a typed user name.
                const std::string stem =
                    ReplaceControls(ReplaceChars(Slashes(WithoutLastExtension(*chosen)), kAlwaysReplaced));
                const std::string host = stem.rfind('/', 0) == 0 ? stem : plat::HostPath(stem);
                if (host.empty()) {
                    result.failure = kNoPlace;
                    return result;
                }
                pattern = tiff ? host + "%d.TIF" : std::string(kOsPrefix) + host + ".PDF";
                break;
            }
            if (request.existsPolicy != 1)
                break;
            pattern = tiff ? Slashes(NextTiffName(probePath))
                           : std::string(kOsPrefix) + Slashes(NextPdfName(probePath));
        }
    }

    if (pattern.empty()) {
        result.failure = "no output name";
        return result;
    }
    // A cut pattern would lose its page number or extension: refuse instead.
    if (pattern.size() > kMaxPatternLength) {
        result.failure = "output name too long";
        return result;
    }
    result.ok = true;
    result.pattern = pattern;
    result.viewPath = tiff ? FirstPageName(pattern) : WithoutOsPrefix(pattern);
    return result;
}

} // namespace quintrel::device
