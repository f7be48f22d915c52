// Output naming; see naming.h.
#include "naming.h"

#include "pstext.h"
#include "qp/runtime.h"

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

// A page number as the interpreter writes it into the pattern: decimal, no leading zero.
bool IsPageNumber(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
           (text.size() == 1 || text.front() != '0');
}

// The existing files a TIFF pattern could write, over every page number. The folder is listed
// once: auto-rename tries its names in the same folder.
class PageFamily {
public:
    explicit PageFamily(const NamingServices& services) : m_Services(services) {}

    // An existing file of the pattern's page family: page 0 first (an access-denied file counts,
    // as the probe tells), then any other page in the folder. Names compare without regard to
    // case, as the platform resolves them.
    std::optional<std::string> Existing(const std::string& pattern) {
        const std::string first = FirstPageName(pattern);
        if (Exists(m_Services, first))
            return first;
        const std::size_t start = LastComponentStart(pattern);
        const auto at = pattern.rfind("%d");
        if (at == std::string::npos || at < start)
            return std::nullopt;
        const std::string folder = start > 1 ? pattern.substr(0, start - 1) : start == 1 ? "/" : ".";
        const std::string_view name(pattern);
        const std::string_view prefix = name.substr(start, at - start);
        const std::string_view suffix = name.substr(at + 2);
        for (const std::string& file : Names(folder)) {
            if (file.size() <= prefix.size() + suffix.size())
                continue;
            const std::string_view candidate(file);
            const std::string_view number =
                candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
            if (qp::EqualNoCase(candidate.substr(0, prefix.size()), prefix) &&
                qp::EqualNoCase(candidate.substr(candidate.size() - suffix.size()), suffix) &&
                IsPageNumber(number))
                return pattern.substr(0, start) + file;
        }
        return std::nullopt;
    }

private:
    const std::vector<std::string>& Names(const std::string& folder) {
        if (!m_Listed || m_Folder != folder) {
            m_Folder = folder;
            m_Names = m_Services.list ? m_Services.list(folder) : plat::ListNames(folder);
            m_Listed = true;
        }
        return m_Names;
    }

    const NamingServices& m_Services;
    bool m_Listed = false;
    std::string m_Folder;
    std::vector<std::string> m_Names;
};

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
        PageFamily family(services);
        for (int attempt = 0;; ++attempt) {
            if (attempt == kMaxRenameAttempts) {
                result.failure = "no free output name";
                return result;
            }
            std::optional<std::string> existing;
            if (tiff)
                existing = family.Existing(pattern);
            else if (const std::string path = WithoutOsPrefix(pattern); Exists(services, path))
                existing = path;
            if (!existing)
                break;
            if (request.existsPolicy == 0) {
                // Asked once for the job: the name the user chooses is taken for all its pages.
                const auto chosen = Prompt(services, *existing, request.format);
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
            pattern = tiff ? Slashes(NextTiffName(FirstPageName(pattern)))
                           : std::string(kOsPrefix) + Slashes(NextPdfName(*existing));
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
