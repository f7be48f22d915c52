// INF handles and their line functions over the INF view of the profile layer (one parser for
// both), directory ids and the destination folders of copy sections.
//
// An INF handle keeps the parsed lines of every section, indexed by section and line, so a
// context is two numbers into that table. Directory ids resolve to Windows paths; the printer
// ids start at the spooler's folders until the installer sets them.
#include "qp/setupapi.h"

#include "machine_internal.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/profile.h"
#include "qp/runtime.h"
#include "qp/spoolinst.h"
#include "qp/spoolsetup.h"
#include "setupapi_inf_internal.h"
#include "setupapi_internal.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace qp {

// Once SetupOpenInfFileA has filled it, only directoryIds changes, so the section and line numbers
// held in an INFCONTEXT stay valid until the handle is closed.
struct InfHandle {
    InfFile file;
    std::vector<std::string> sections;         // names, in file order
    // lines[i] holds the lines of sections[i]; a context's Section indexes both vectors, so they
    // must grow together.
    std::vector<std::vector<InfLine>> lines;   // per section
    // Holds ids from 0x8000 up, with normalized paths; DirectoryOf looks here before its standard
    // folders.
    std::map<DWORD, std::string> directoryIds; // set by the installer
};

namespace setupapi {
namespace {

// Level 1 returns the folder as plain text, and the two null arguments ask for the local machine
// and its own environment. A failed query gives an empty string.
std::string SpoolerFolder(BOOL (*query)(LPSTR, LPSTR, DWORD, LPBYTE, DWORD, LPDWORD)) {
    char buffer[MAX_PATH] = {};
    DWORD needed = 0;
    return query(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(buffer), sizeof buffer, &needed) ? buffer : "";
}

bool ValidHandle(HINF inf) {
    return inf && inf != INVALID_INF_HANDLE;
}

// Turns a context into its line. Null means failure with the last error set: ERROR_INVALID_HANDLE
// for a null context or a bad handle, ERROR_INVALID_PARAMETER for numbers outside the table.
const InfLine* LineAt(const INFCONTEXT* context) {
    if (!context || !ValidHandle(context->Inf)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const HINF inf = context->Inf;
    // The section is tested first, because the line test indexes with it.
    if (context->Section >= inf->lines.size() || context->Line >= inf->lines[context->Section].size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &inf->lines[context->Section][context->Line];
}

// The first line at or after `from` in the context's section whose key matches (any key when
// `key` is null).
BOOL FindFrom(HINF inf, UINT section, UINT from, LPCSTR key, INFCONTEXT* out) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The section number is not tested here: callers take it from their loop over the sections or
    // from a context that passed LineAt.
    const auto& lines = inf->lines[section];
    for (UINT at = from; at < lines.size(); ++at) {
        if (key && !EqualNoCase(lines[at].key, key))
            continue;
        *out = {inf, inf, section, at};
        return TRUE;
    }
    // `out` is left untouched when nothing matches.
    SetLastError(ERROR_LINE_NOT_FOUND);
    return FALSE;
}

// Joins the fields alone, without the key: the fields a and b give "a,b", and no fields give an
// empty text.
std::string Joined(const std::vector<std::string>& fields) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i)
        text += (i ? "," : "") + fields[i];
    return text;
}

} // namespace

// A folder set on the handle wins, which lets an installer replace the printer folders below. A
// null handle is accepted and sees just the standard ids.
std::optional<std::string> DirectoryOf(HINF inf, DWORD id) {
    if (ValidHandle(inf))
        if (const auto set = inf->directoryIds.find(id); set != inf->directoryIds.end())
            return set->second;
    switch (id) {
    case DIRID_WINDOWS:
        return WindowsDirectory();
    case DIRID_SYSTEM:
        return SystemDirectory();
    case DIRID_DRIVERS:
        return SystemDirectory() + "\\DRIVERS";
    case DIRID_INF:
        return machine::Layout().inf;
    case DIRID_PRINTER_DRIVER:
        return SpoolerFolder(GetPrinterDriverDirectoryA);
    case DIRID_PRINT_PROCESSOR:
        return SpoolerFolder(GetPrintProcessorDirectoryA);
    case DIRID_PRINTER_SYSTEM:
        return SystemDirectory();
    case DIRID_PRINTER_COLOR:
        return machine::Layout().color;
    default:
        return std::nullopt;
    }
}

// Looks the section up as a key of DestinationDirs, then falls back to DefaultDestDir. The fields
// are a directory id and an optional subfolder: with Windows in C:\WINDOWS, "10,Temp" gives
// C:\WINDOWS\Temp.
std::optional<std::string> TargetFolder(HINF inf, std::string_view section) {
    auto line = inf->file.Find("DestinationDirs", section);
    if (!line)
        line = inf->file.Find("DestinationDirs", "DefaultDestDir");
    if (!line || line->fields.empty()) {
        SetLastError(ERROR_LINE_NOT_FOUND);
        return std::nullopt;
    }
    char* end = nullptr;
    const DWORD id = std::strtoul(line->fields[0].c_str(), &end, 10);
    // The id must be decimal to its last character: "10x" stops at the x, gives nullopt and ends
    // in ERROR_INVALID_DATA.
    auto folder = *end == '\0' ? DirectoryOf(inf, id) : std::nullopt;
    const std::string sub = line->fields.size() > 1 ? line->fields[1] : std::string();
    // The subfolder is text from the INF, so this test keeps the result below the folder of its
    // id.
    if (!folder || !PlainRelativePath(sub)) {
        SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    return sub.empty() ? *folder : *folder + "\\" + sub;
}

bool PlainRelativePath(std::string_view path) {
    if (path.find(':') != std::string_view::npos || path.find('/') != std::string_view::npos ||
        (!path.empty() && path.front() == '\\'))
        return false;
    for (std::size_t at = 0; at <= path.size();) {
        // For the last part find gives npos, so `cut` becomes the path's size; `at` then passes
        // the end and the loop stops.
        const std::size_t cut = std::min(path.find('\\', at), path.size());
        const std::string_view part = path.substr(at, cut - at);
        // An empty part is refused only when a backslash follows it: "a\\b" with two backslashes
        // fails, while an empty path or one ending in a single backslash passes.
        if (part == ".." || part == "." || (part.empty() && cut < path.size()))
            return false;
        at = cut + 1;
    }
    return true;
}

const InfFile& FileOf(HINF inf) {
    return inf->file;
}

} // namespace setupapi

HINF SetupOpenInfFileA(LPCSTR fileName, LPCSTR className, DWORD style, UINT* errorLine) {
    if (errorLine)
        *errorLine = 0;
    // A nonzero value is the error this call must fail with, before the file is touched.
    if (const DWORD error = fault::Take("setupapi.SetupOpenInfFile")) {
        SetLastError(error);
        return INVALID_INF_HANDLE;
    }
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_INF_HANDLE;
    }
    std::string path = fileName;
    // A bare name is looked for in the INF folder; a name with a slash, backslash or colon is used
    // as given.
    if (path.find_first_of("\\/:") == std::string::npos)
        path = machine::Layout().inf + "\\" + path;
    // Owned here so that each failed return below frees it; release() at the end hands it to the
    // caller, who gives it back through SetupCloseInfFile.
    auto inf = std::make_unique<InfHandle>();
    if (!inf->file.Load(path))
        return INVALID_INF_HANDLE;
    // A missing Version line, or one without fields, reads as empty text and so fails whichever of
    // the two checks below applies.
    const auto version = [&](std::string_view key) {
        const auto line = inf->file.Find("Version", key);
        return line && !line->fields.empty() ? line->fields.front() : std::string();
    };
    if ((style & INF_STYLE_WIN4) && version("Signature").empty()) {
        SetLastError(ERROR_WRONG_INF_STYLE);
        return INVALID_INF_HANDLE;
    }
    if (className && *className && !EqualNoCase(version("Class"), className)) {
        SetLastError(ERROR_CLASS_MISMATCH);
        return INVALID_INF_HANDLE;
    }
    inf->sections = inf->file.Sections();
    for (const std::string& section : inf->sections)
        inf->lines.push_back(inf->file.Lines(section));
    return inf.release();
}

// Frees the parsed lines too. Contexts keep the raw handle, so none found through it may be used
// afterwards.
void SetupCloseInfFile(HINF inf) {
    if (setupapi::ValidHandle(inf))
        delete inf;
}

BOOL SetupFindFirstLineA(HINF inf, LPCSTR section, LPCSTR key, INFCONTEXT* context) {
    if (!setupapi::ValidHandle(inf) || !section) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Section names compare without case, and the first match ends the search even when it holds
    // no line with the key.
    for (UINT s = 0; s < inf->sections.size(); ++s)
        if (EqualNoCase(inf->sections[s], section))
            return setupapi::FindFrom(inf, s, 0, key, context);
    SetLastError(ERROR_LINE_NOT_FOUND);
    return FALSE;
}

BOOL SetupFindNextLine(const INFCONTEXT* in, INFCONTEXT* out) {
    if (!setupapi::LineAt(in))
        return FALSE;
    // The arguments are read before `out` is written, so both pointers may name the same context.
    // From the last line this gives ERROR_LINE_NOT_FOUND.
    return setupapi::FindFrom(in->Inf, in->Section, in->Line + 1, nullptr, out);
}

BOOL SetupFindNextMatchLineA(const INFCONTEXT* in, LPCSTR key, INFCONTEXT* out) {
    if (!setupapi::LineAt(in))
        return FALSE;
    return setupapi::FindFrom(in->Inf, in->Section, in->Line + 1, key, out);
}

BOOL SetupGetLineTextA(const INFCONTEXT* context, HINF inf, LPCSTR section, LPCSTR key, LPSTR buffer,
                       DWORD size, DWORD* required) {
    INFCONTEXT found;
    // A given context decides the line, and the handle, section and key are then ignored; without
    // one, the first matching line is taken.
    if (!context) {
        if (!SetupFindFirstLineA(inf, section, key, &found))
            return FALSE;
        context = &found;
    }
    const InfLine* line = setupapi::LineAt(context);
    return line && setupapi::CopyText(setupapi::Joined(line->fields), buffer, size, required) ? TRUE : FALSE;
}

BOOL SetupGetStringFieldA(const INFCONTEXT* context, DWORD index, LPSTR buffer, DWORD size, DWORD* required) {
    const InfLine* line = setupapi::LineAt(context);
    if (!line)
        return FALSE;
    // Fields count from 1 and index 0 is the key, so a line with three fields accepts 0 to 3 and
    // refuses 4.
    if (index > line->fields.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string& text = index == 0 ? line->key : line->fields[index - 1];
    return setupapi::CopyText(text, buffer, size, required) ? TRUE : FALSE;
}

// The key is not counted. Zero can mean a line without fields or a bad context; only the latter
// sets the last error.
DWORD SetupGetFieldCount(const INFCONTEXT* context) {
    const InfLine* line = setupapi::LineAt(context);
    return line ? static_cast<DWORD>(line->fields.size()) : 0;
}

BOOL SetupSetDirectoryIdA(HINF inf, DWORD id, LPCSTR path) {
    if (!setupapi::ValidHandle(inf)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    constexpr DWORD kFirstUserId = 0x8000;
    // Lower ids are refused, so an installer cannot redirect standard folders such as the Windows
    // directory.
    if (id < kFirstUserId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null or empty path drops the setting, and DirectoryOf falls back to its standard folder if
    // the id has one.
    if (!path || !*path) {
        inf->directoryIds.erase(id);
        return TRUE;
    }
    DWORD error = 0;
    // Runs before the map changes, so a refused path leaves an earlier setting in place.
    const std::string normal = NormalizeWindowsPath(path, &error);
    if (normal.empty()) {
        SetLastError(error ? error : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    inf->directoryIds[id] = normal;
    return TRUE;
}

BOOL SetupGetTargetPathA(HINF inf, const INFCONTEXT* context, LPCSTR section, LPSTR buffer, DWORD size,
                         DWORD* required) {
    // A valid context overrides both the handle and the section passed in; the section text stays
    // owned by the handle.
    if (context && setupapi::LineAt(context)) {
        inf = context->Inf;
        section = inf->sections[context->Section].c_str();
    } else if (context || !setupapi::ValidHandle(inf)) {
        // Replaces the error LineAt may have set, so a context with numbers out of range also
        // reports an invalid handle.
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto folder = setupapi::TargetFolder(inf, section ? section : "DefaultDestDir");
    return folder && setupapi::CopyText(*folder, buffer, size, required) ? TRUE : FALSE;
}

} // namespace qp
