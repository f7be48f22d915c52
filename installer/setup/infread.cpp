// The installer's INF reading: the model lookup every export starts from, the field reader
// that resolves "%key%" through [Strings], and the lists of files the setup program copies.
//
// The profile functions read an INF raw, as they read an INI file; values that name sections
// or files are then cut into fields. Every list is a multi-string (names each terminated, then
// an empty name) and stays within the size it is given.
#include "infread.h"
#include "setwright.h"

#include "qp/files.h"
#include "qp/profile.h"
#include "qp/runtime.h"
#include "qp/setupapi.h"
#include "qp/version.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace qp;

namespace setwright {
namespace {

// Follows an INF's chained sections to answer the installer's questions. A lookup goes from
// [Manufacturer] to a models section, from the model's quoted line there to an install section,
// and from that to its CopyFiles items or its data section. The profile-based exports read through
// ReadValue and SectionLines, cut with FieldReader and gather names in a ListWriter. FilesOnDisk
// then filters a gathered list by the disk numbers in [SourceDisksFiles]. Two exports near the end
// walk the INF through the Setup API instead. Nothing is kept between calls, but some exports
// assume a caller's buffer of a fixed size, set by the constants below.
constexpr std::size_t kShortName = 50;
constexpr std::size_t kStringsValue = 260;
constexpr std::size_t kValueText = 512;
constexpr std::size_t kProviderText = 1024;
constexpr std::size_t kCopyValue = 2048;
constexpr std::size_t kSectionRead = 2048;
// FilesOnDisk allocates this much for the full list, and GetAllCopyLMFiles and DLL_GetDisksNames
// assume the caller's buffer is this large. Raising it means raising the buffers of those callers
// too.
constexpr std::size_t kModelList = 5120;
constexpr std::size_t kDiskFilesRead = 7800;
constexpr std::size_t kDiskFileValue = 266;
constexpr std::size_t kColorRead = 1024;
constexpr std::size_t kLmDataSection = 100;
constexpr std::size_t kLmValue = 500;
constexpr std::size_t kMinimumCatalog = 2000;
constexpr const char* kDefaultDiskLabel = "Mervan Hexaflow Printer Driver Install Disk";
constexpr const char* kColorSection = "COLOR_PROFILE";
constexpr const char* kLanguageMonitorItem = "QZTLMON";

// Appends names to a caller's multi-string without passing its size.
class ListWriter {
public:
    ListWriter(char* buffer, std::size_t size) : m_Buffer(buffer), m_Size(size) {
        // The list starts out empty, so a caller that returns early still leaves a readable
        // multi-string behind.
        if (m_Buffer && m_Size)
            m_Buffer[0] = '\0';
    }
    // False when the name and its terminator, with the list's final one, would not fit.
    bool Add(std::string_view name) {
        // The 2 counts the name's terminator and the final empty name. "a.dll" needs 5 + 2 = 7
        // bytes, so it fits a buffer of 7 and is refused by one of 6, which leaves the list as it
        // was.
        if (!m_Buffer || m_Used + name.size() + 2 > m_Size)
            return false;
        std::memcpy(m_Buffer + m_Used, name.data(), name.size());
        m_Used += name.size();
        m_Buffer[m_Used++] = '\0';
        // Ends the list after each name without moving m_Used, so the next Add writes over this
        // byte.
        m_Buffer[m_Used] = '\0';
        ++m_Count;
        return true;
    }
    int Count() const { return m_Count; }
    std::size_t Room() const { return m_Size > m_Used ? m_Size - m_Used : 0; }

private:
    char* m_Buffer;
    std::size_t m_Size;
    // Offset of the final empty name, which is where the next name goes.
    std::size_t m_Used = 0;
    int m_Count = 0;
};

std::vector<std::string> Names(const char* list) {
    std::vector<std::string> names;
    // Stops at the first empty name, so no string in the result is empty and callers may read
    // front() without a test. The list must end with an empty name or the walk runs on.
    for (const char* at = list; *at; at += std::strlen(at) + 1)
        names.emplace_back(at);
    return names;
}

// Copies the text with its terminator, or returns false and leaves the buffer untouched when both
// do not fit. Nothing is cut short.
bool CopyIfShorter(const std::string& text, char* buffer, std::size_t size) {
    if (text.size() >= size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// The profile functions see the quotes around a model's name as part of the key, so the lookup has
// to carry them as well.
std::string Quoted(const char* model) {
    return std::string("\"") + model + "\"";
}

// The list of one model's files (`lists` is GetAllCopyDllFiles or GetAllCopyLMFiles) on one disk.
template <class Lister>
int FilesOnDisk(int disk, const char* modelsSection, const char* model, char* buffer, std::size_t size,
                const char* inf, Lister lister) {
    ListWriter out(buffer, size);
    if (!modelsSection || !model || !inf)
        return 0;
    std::vector<char> all(kModelList, '\0');
    // The listers can succeed with an empty list, hence the second test. Both write up to
    // kModelList bytes, the size allocated above.
    if (!lister(modelsSection, Quoted(model).c_str(), all.data(), inf) || all[0] == '\0')
        return 0;
    for (const std::string& file : Names(all.data())) {
        if (out.Room() == 0)
            break;
        if (file.front() == ';')
            continue;
        // The value starts with a disk number and may go on with a folder: "2,i386" puts the file
        // on disk 2 in i386.
        const std::string where = ReadValue(inf, "SourceDisksFiles", file.c_str(), 1024);
        // One file without an entry fails the whole call with 0, although names added before it
        // stay in the buffer.
        if (!Found(where))
            return 0;
        FieldReader fields(where, inf);
        const auto number = fields.Next();
        if (!number || std::strtol(number->c_str(), nullptr, 10) != disk)
            continue;
        const auto folder = fields.Next();
        // With "2,i386" and a.dll this adds "i386\a.dll". With "2" or "2,,5" the folder is missing
        // or empty and the bare name is added.
        out.Add(folder && !folder->empty() ? *folder + "\\" + file : file);
    }
    return out.Count();
}

} // namespace

// Reads the section in one call and splits the multi-string it returns. A section that does not
// fit is cut, and the caller has to compare `read` with size - 2 to notice.
std::vector<std::string> SectionLines(const char* file, const char* section, std::size_t size, DWORD& read) {
    std::string buffer(size, '\0');
    read = GetPrivateProfileSectionA(section, buffer.data(), static_cast<DWORD>(size), file);
    std::vector<std::string> lines;
    for (const char* at = buffer.c_str(); at < buffer.c_str() + read && *at; at += std::strlen(at) + 1)
        lines.emplace_back(at);
    return lines;
}

// The length the call returns leaves out the terminator, so the resize trims the string to the
// text itself. A longer value is cut silently.
std::string ReadValue(const char* file, const char* section, const char* key, std::size_t size,
                      const char* fallback) {
    std::string value(size, '\0');
    const DWORD n =
        GetPrivateProfileStringA(section, key, fallback, value.data(), static_cast<DWORD>(size), file);
    value.resize(n);
    return value;
}

// A key that is present with an empty value counts as found. The read must have had room for the
// marker's 13 characters and a terminator, because a marker cut short no longer compares equal.
bool Found(const std::string& value) {
    return value != kNotFound;
}

// Returns nothing once only blanks or the end remain, so "a," gives one field while ",b" gives an
// empty field and then "b". Blanks after a field's text are kept.
std::optional<std::string> FieldReader::Next(char delimiter) {
    while (m_At < m_Text.size() && (m_Text[m_At] == ' ' || m_Text[m_At] == '\t'))
        ++m_At;
    if (m_At >= m_Text.size())
        return std::nullopt;
    if (m_Text[m_At] == '%') {
        const std::size_t close = m_Text.find('%', m_At + 1);
        if (close != std::string::npos) {
            const std::string key = m_Text.substr(m_At + 1, close - m_At - 1);
            const std::string value = ReadValue(m_Inf.c_str(), "Strings", key.c_str(), kStringsValue, "");
            // The value goes into the text itself, so a delimiter inside it cuts fields too: with
            // X = "a,b", the text "%X%,2" reads as "a", "b", "2". An unknown key leaves an empty
            // string, which comes back as an empty field and not as the end.
            m_Text.replace(m_At, close - m_At + 1, value);
        }
    }
    const std::size_t end = std::min(m_Text.find(delimiter, m_At), m_Text.size());
    std::string field = m_Text.substr(m_At, end - m_At);
    // Steps over the delimiter, or stays at the end of the text so that the next call returns
    // nothing.
    m_At = end < m_Text.size() ? end + 1 : end;
    return field;
}

bool IsDecorationForThisWindows(std::string_view decoration) {
    std::vector<std::string> parts;
    // The <= lets the part after the last dot be taken even when it is empty; at then becomes size
    // + 1 and ends the loop.
    for (std::size_t at = 0; at <= decoration.size();) {
        const std::size_t dot = std::min(decoration.find('.', at), decoration.size());
        parts.emplace_back(decoration.substr(at, dot - at));
        at = dot + 1;
    }
    if (parts.size() < 3 || (parts[0] != "NT" && parts[0] != "NTx86"))
        return false;
    const auto number = [](const std::string& s) -> long {
        // Text that is empty or not all digits becomes -1, which equals no version number, whereas
        // strtol alone would read it as 0 or as its leading digits.
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::strtol(s.c_str(), nullptr, 10);
    };
    const MachineVersion v = CurrentVersion();
    return number(parts[1]) == static_cast<long>(v.major) && number(parts[2]) == static_cast<long>(v.minor);
}

// Goes down the chain one section at a time and returns at the stage the code asks for, so a
// deeper item needs the earlier ones to be found. `size` is the limit of the reads as well as of
// the buffer. `model` is needed for the install and data sections only.
bool FindInfModelSection(const char* inf, const char* model, int code, char* buffer, std::size_t size) {
    if (!inf || !buffer || size == 0)
        return false;
    // Read for each code, so an INF without a Provider fails even when the caller wants a section
    // name.
    const std::string provider = ReadValue(inf, "Version", "Provider", size);
    if (!Found(provider))
        return false;
    if (code == kProvider)
        return CopyIfShorter(provider, buffer, size);
    std::string keys(size, '\0');
    // With a null key the call returns the names of the section's keys as a multi-string. The
    // c_str() below takes the first, so later manufacturers are not looked at.
    const DWORD n =
        GetPrivateProfileStringA("Manufacturer", nullptr, "", keys.data(), static_cast<DWORD>(size), inf);
    if (n == 0 || keys[0] == '\0')
        return false;
    const std::string firstKey = keys.c_str();
    if (code == kManufacturerKey)
        return n < size && CopyIfShorter(firstKey, buffer, size);
    const std::string value = ReadValue(inf, "Manufacturer", firstKey.c_str(), size);
    if (!Found(value))
        return false;
    // The value is the models section's base name, optionally followed by decorations, as in
    // "HX,NTx86.5.1".
    const std::string base = value.substr(0, value.find(','));
    if (code == kModelsBase)
        return value.size() < size && CopyIfShorter(base, buffer, size);
    if (code != kModelsSection && code != kDataSection && code != kInstallSection)
        return false;
    if (base.size() >= kShortName)
        return false;
    std::string section = base;
    FieldReader fields(value, inf);
    // Skips the base name; the fields that follow are the decorations.
    fields.Next();
    // The first decoration that fits wins: "HX,NTx86.5.0,NTx86.5.1" on Windows 5.1 gives
    // "HX.NTx86.5.1". When none fits, the section stays the undecorated "HX".
    while (const auto decoration = fields.Next()) {
        if (decoration->size() >= kShortName || !IsDecorationForThisWindows(*decoration))
            continue;
        section = base + "." + *decoration;
        break;
    }
    // Written even when a deeper item is wanted; the later stages overwrite it.
    if (!CopyIfShorter(section, buffer, size))
        return false;
    if (code == kModelsSection)
        return true;
    if (!model)
        return false;
    const std::string install = ReadValue(inf, section.c_str(), Quoted(model).c_str(), size);
    if (!Found(install))
        return false;
    // The model's line is the install section and then hardware IDs, so the part before the first
    // comma is kept.
    const std::string installSection = install.substr(0, install.find(','));
    if (!CopyIfShorter(installSection, buffer, size))
        return false;
    if (code == kInstallSection)
        return true;
    const std::string data = ReadValue(inf, installSection.c_str(), "DataSection", size);
    if (!Found(data))
        return false;
    return CopyIfShorter(data.substr(0, data.find(',')), buffer, size);
}

} // namespace setwright

using namespace setwright;

// The comparisons are exact, including case. A missing value comes back as the marker and so fails
// them, and the profile read has already taken off quotes around the value.
int Is_Valid_InfFile(LPCSTR inf) {
    if (!inf)
        return 0;
    return ReadValue(inf, "Version", "Signature", kValueText) == "$Windows NT$" &&
                   ReadValue(inf, "Version", "Class", kValueText) == "Printer"
               ? 1
               : 0;
}

// The buffer must hold kProviderText bytes, as no size is passed.
int DLL_GetProvider(LPCSTR inf, LPSTR buffer) {
    if (!inf || !buffer)
        return 0;
    const std::string provider = ReadValue(inf, "Version", "Provider", kProviderText);
    if (!Found(provider))
        return 0;
    FieldReader fields(provider, inf);
    // The text holds no '\0', so that delimiter makes the whole of it one field and a comma in a
    // company name survives.
    const std::string resolved = fields.Next('\0').value_or("");
    // A resolved %key% can make the text longer than the first read allowed, so it is cut to 1023
    // characters. The next line then ends it, replacing the extra byte copied when it was cut.
    std::memcpy(buffer, resolved.c_str(), std::min(resolved.size(), kProviderText - 1) + 1);
    buffer[std::min(resolved.size(), kProviderText - 1)] = '\0';
    return 1;
}

// The buffer must hold kProviderText bytes. It is emptied first, so a missing entry or a null INF
// leaves an empty string along with the 0.
int DLL_GetCatFile(LPSTR buffer, LPCSTR inf) {
    if (!buffer)
        return 0;
    buffer[0] = '\0';
    const std::string catalog = inf ? ReadValue(inf, "Version", "CatalogFile", kProviderText) : kNotFound;
    if (!Found(catalog))
        return 0;
    std::memcpy(buffer, catalog.c_str(), catalog.size() + 1);
    return 1;
}

BOOL DLL_IsValidCatFile(LPCSTR inf) {
    char catalog[kProviderText];
    // The name must be a bare file name, because it is looked up next to the INF; anything with a
    // path or drive is refused.
    if (!inf || !DLL_GetCatFile(catalog, inf) || !catalog[0] || std::strpbrk(catalog, "\\/:"))
        return FALSE;
    std::string folder(inf);
    // Keeps the trailing backslash, which DLL_GetFileSize needs. For an INF given without a
    // folder, npos + 1 is 0 and the folder becomes empty.
    folder = folder.substr(0, folder.find_last_of('\\') + 1);
    // The size is the whole test: the catalog must have at least 2000 bytes, and a missing one
    // counts as 0. Its contents and signature are not read.
    return DLL_GetFileSize(folder.c_str(), catalog) >= kMinimumCatalog ? TRUE : FALSE;
}

// Follows the model's entry to its install section and expands the CopyFiles items there. Returns
// 1 even when the list stays empty, and 0 when an entry is missing or something does not fit, in
// which case the buffer may hold part of the list.
int GetAllCopyDllFiles(LPCSTR section, LPCSTR key, LPSTR buffer, int size, LPCSTR inf, int skip,
                       int* colour) {
    ListWriter out(buffer, size > 0 ? static_cast<std::size_t>(size) : 0);
    if (!section || !key || !buffer || size <= 0 || !inf)
        return 0;
    const std::string entry = ReadValue(inf, section, key, kCopyValue);
    if (!Found(entry))
        return 0;
    const std::string install = FieldReader(entry, inf).Next().value_or("");
    const std::string copyFiles = ReadValue(inf, install.c_str(), "CopyFiles", kCopyValue);
    if (!Found(copyFiles))
        return 0;
    FieldReader fields(copyFiles, inf);
    // Drops the first `skip` items; running out of items early simply ends the loop.
    for (int i = 0; i < skip && fields.Next(); ++i) {
    }
    while (const auto field = fields.Next()) {
        // Colour profiles are reported through the flag and not listed. The flag is only ever set,
        // so the caller has to clear it beforehand.
        if (*field == kColorSection) {
            if (colour)
                *colour = 1;
        } else if (!field->empty() && field->front() == '@') {
            // "@a.dll" names a file directly, so the name without its "@" goes into the list.
            if (!out.Add(field->substr(1)))
                return 0;
        } else if (*field != kLanguageMonitorItem) {
            DWORD read = 0;
            const auto lines = SectionLines(inf, field->c_str(), kSectionRead, read);
            // A result of size - 2 means the section was cut, and a partial file list is refused.
            if (read >= kSectionRead - 2)
                return 0;
            for (const std::string& line : lines)
                if (!out.Add(line.substr(0, line.find(','))))
                    return 0;
        }
    }
    return 1;
}

// Goes through the data section to its LanguageMonitor value and lists the DLLs named there. The
// size argument is ignored: the buffer must hold kModelList bytes.
int GetAllCopyLMFiles(LPCSTR section, LPCSTR key, LPSTR buffer, int, LPCSTR inf, int) {
    ListWriter out(buffer, kModelList);
    if (!section || !key || !buffer || !inf)
        return 0;
    const std::string entry = ReadValue(inf, section, key, kCopyValue);
    if (!Found(entry))
        return 0;
    const std::string install = FieldReader(entry, inf).Next().value_or("");
    const std::string dataValue = ReadValue(inf, install.c_str(), "DataSection", kCopyValue);
    if (!Found(dataValue))
        return 0;
    std::string data = dataValue.substr(0, dataValue.find(','));
    // Resolves "%key%" by hand: for "%D%" the closing sign is at 2, so substr(1, 1) gives "D".
    if (!data.empty() && data.front() == '%')
        data = ReadValue(inf, "Strings", data.substr(1, data.find('%', 1) - 1).c_str(), kLmDataSection, "");
    std::string monitor = ReadValue(inf, data.c_str(), "LanguageMonitor", kLmValue);
    if (!Found(monitor))
        return 0;
    if (!monitor.empty() && monitor.front() == '%')
        monitor =
            ReadValue(inf, "Strings", monitor.substr(1, monitor.find('%', 1) - 1).c_str(), kLmValue, "");
    // "Monitor,hxlm.dll,hxlm.hlp" adds "hxlm.dll" alone, since fields without a dll extension, in
    // either case, are passed over.
    for (std::size_t at = 0; at <= monitor.size();) {
        const std::size_t comma = std::min(monitor.find(',', at), monitor.size());
        const std::string field = monitor.substr(at, comma - at);
        const std::size_t dot = field.rfind('.');
        if (dot != std::string::npos && EqualNoCase(field.substr(dot + 1), "dll"))
            out.Add(field.substr(field.find_first_not_of(' ')));
        at = comma + 1;
    }
    return 1;
}

int DLL_GetCopyDllFiles(int disk, LPCSTR modelsSection, LPCSTR model, LPSTR buffer, int size, LPCSTR inf,
                        int* colour) {
    return FilesOnDisk(disk, modelsSection, model, buffer, size > 0 ? size : 0, inf,
                       [&](const char* s, const char* k, char* all, const char* i) {
                           // The lister gets the full kModelList buffer, not the caller's size,
                           // since the list is filtered by disk afterwards.
                           return GetAllCopyDllFiles(s, k, all, static_cast<int>(kModelList), i, 0, colour);
                       });
}

int DLL_GetCopyLMFiles(int disk, LPCSTR modelsSection, LPCSTR model, LPSTR buffer, int size, LPCSTR inf) {
    return FilesOnDisk(disk, modelsSection, model, buffer, size > 0 ? size : 0, inf,
                       [](const char* s, const char* k, char* all, const char* i) {
                           // Both zeros stand for parameters that GetAllCopyLMFiles ignores.
                           return GetAllCopyLMFiles(s, k, all, 0, i, 0);
                       });
}

int DLL_GetCopyColorProfiles(LPSTR buffer, int, LPCSTR inf) {
    // The size argument is ignored, so the caller's buffer must hold kColorRead bytes.
    ListWriter out(buffer, kColorRead);
    if (!buffer || !inf)
        return 0;
    DWORD read = 0;
    const auto lines = SectionLines(inf, kColorSection, kColorRead, read);
    if (read >= kColorRead - 2)
        return 0;
    for (const std::string& line : lines) {
        if (line.front() == ';')
            continue;
        if (const auto field = FieldReader(line, inf).Next(); field && !field->empty())
            out.Add(*field);
    }
    return out.Count();
}

int DLL_GetFDAllName(int disk, LPSTR buffer, int size, int, LPCSTR inf) {
    ListWriter out(buffer, size > 0 ? static_cast<std::size_t>(size) : 0);
    if (!buffer || size <= 0 || !inf)
        return 0;
    DWORD read = 0;
    const auto lines = SectionLines(inf, "SourceDisksFiles", kDiskFilesRead, read);
    // An empty section gives 0, and so does one whose text is as long as the caller's buffer or
    // longer.
    if (read == 0 || read >= static_cast<DWORD>(size))
        return 0;
    for (const std::string& line : lines) {
        if (line.front() == ';')
            continue;
        std::string key;
        // Takes the blanks out of the key part, so "a.dll = 1" is looked up again as "a.dll".
        for (char c : line.substr(0, line.find('=')))
            if (c != ' ' && c != '\t')
                key += c;
        const std::string value = ReadValue(inf, "SourceDisksFiles", key.c_str(), kDiskFileValue, "");
        const std::size_t comma = value.find(',');
        if (comma != std::string::npos) {
            if (std::strtol(value.substr(0, comma).c_str(), nullptr, 10) != disk)
                continue;
            const std::string folder =
                value.substr(value.find_first_not_of(' ', comma + 1) == std::string::npos
                                 ? value.size()
                                 : value.find_first_not_of(' ', comma + 1));
            out.Add(folder + "\\" + key);
        } else if (value == std::to_string(disk)) {
            // A value without a comma is compared as text, so "1" matches disk 1 and "01" does
            // not.
            out.Add(key);
        }
    }
    return out.Count();
}

// Entries are numbered from 1 and the first gap ends the walk: with 1, 2 and 4 present the result
// is 2. That count covers the disks found even when `disk` picks out one label; 0 asks for all
// labels. The buffer must hold kModelList bytes.
int DLL_GetDisksNames(int disk, LPSTR buffer, int, LPCSTR inf) {
    ListWriter out(buffer, kModelList);
    if (!buffer || !inf)
        return 0;
    int n = 1;
    for (;; ++n) {
        const std::string value = ReadValue(inf, "SourceDisksNames.x86", std::to_string(n).c_str(), 1024);
        if (!Found(value))
            break;
        if (disk != 0 && disk != n)
            continue;
        const std::string label = FieldReader(value, inf).Next().value_or("");
        // An empty label would end the multi-string early, so the default takes its place.
        out.Add(label.empty() ? kDefaultDiskLabel : label);
    }
    return n - 1;
}

namespace {

// The text of a line with the Setup API's size protocol, empty when the line has none.
std::string LineText(const INFCONTEXT& line) {
    DWORD needed = 0;
    // The first call has no buffer and only asks for the size, which includes the terminator; the
    // resize below takes that terminator off again.
    SetupGetLineTextA(&line, nullptr, nullptr, nullptr, nullptr, 0, &needed);
    std::string text(needed, '\0');
    if (!needed || !SetupGetLineTextA(&line, nullptr, nullptr, nullptr, text.data(), needed, &needed))
        return {};
    text.resize(needed - 1);
    return text;
}

// The first line of a section's first field.
std::optional<std::string> FirstField(HINF inf, const std::string& section) {
    INFCONTEXT line;
    if (!SetupFindFirstLineA(inf, section.c_str(), nullptr, &line))
        return std::nullopt;
    char field[MAX_PATH];
    DWORD needed = 0;
    // Field 0 is the key, so field 1 is the first value after it: a line "HX" = INST,ID gives
    // INST. A value of MAX_PATH characters or more fails the call and gives nothing.
    if (!SetupGetStringFieldA(&line, 1, field, sizeof field, &needed))
        return std::nullopt;
    return std::string(field);
}

struct InfHandleGuard {
    HINF inf;
    ~InfHandleGuard() {
        // The guard is built before the handle is tested, so it may hold the invalid value, which
        // must not be closed.
        if (inf != INVALID_INF_HANDLE)
            SetupCloseInfFile(inf);
    }
};

} // namespace

// Takes the first entry at each step from [Manufacturer] down to the file section and writes that
// section's first line. The buffer must hold MAX_PATH bytes.
int DLL_GetCopyFileNameFromInf(LPCSTR infPath, LPSTR buffer) {
    if (!infPath || !buffer)
        return 0;
    InfHandleGuard inf{SetupOpenInfFileA(infPath, nullptr, INF_STYLE_WIN4, nullptr)};
    if (inf.inf == INVALID_INF_HANDLE)
        return 0;
    const auto models = FirstField(inf.inf, "Manufacturer");
    const auto install = models ? FirstField(inf.inf, *models) : std::nullopt;
    if (!install)
        return 0;
    INFCONTEXT line;
    std::string section = *install;
    // An install section that has no lines under its plain name is tried once more with ".NTx86"
    // added.
    if (!SetupFindFirstLineA(inf.inf, section.c_str(), nullptr, &line)) {
        section += ".NTx86";
        if (!SetupFindFirstLineA(inf.inf, section.c_str(), nullptr, &line))
            return 0;
    }
    // Whatever key the install section's first line has, its first value is taken as the file
    // section's name.
    const auto files = FirstField(inf.inf, section);
    INFCONTEXT fileLine;
    if (!files || !SetupFindFirstLineA(inf.inf, files->c_str(), nullptr, &fileLine))
        return 0;
    const std::string name = LineText(fileLine);
    if (name.empty() || name.size() >= MAX_PATH)
        return 0;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 1;
}

// Reads the first two lines of the first manufacturer's models section, one for each output. Both
// buffers must hold MAX_PATH bytes, and a failure on the second line leaves the first already
// written.
int DLL_Get1394DeviceID(LPCSTR infPath, LPSTR first, LPSTR second) {
    if (!infPath || !first || !second)
        return 0;
    InfHandleGuard inf{SetupOpenInfFileA(infPath, nullptr, INF_STYLE_WIN4, nullptr)};
    if (inf.inf == INVALID_INF_HANDLE)
        return 0;
    const auto models = FirstField(inf.inf, "Manufacturer");
    INFCONTEXT line;
    if (!models || !SetupFindFirstLineA(inf.inf, models->c_str(), nullptr, &line))
        return 0;
    char* const out[] = {first, second};
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && !SetupFindNextLine(&line, &line))
            return 0;
        const std::string text = LineText(line);
        const std::size_t comma = text.find(',');
        // size - comma is the text after the comma plus its terminator: for "INST,ABC" it is 8 - 4
        // = 4 bytes, the count the copy below uses.
        if (comma == std::string::npos || text.size() - comma > MAX_PATH)
            return 0;
        std::memcpy(out[i], text.c_str() + comma + 1, text.size() - comma);
    }
    return 1;
}

int DLL_GetDriverCversionFromIni(LPCSTR ini) {
    return ini ? static_cast<int>(GetPrivateProfileIntA("Environment", "cVersion", 0, ini)) : 0;
}

int DLL_UpdateInfCacheFile() {
    // The result is not looked at, so a cache file that is absent or cannot be deleted still gives
    // 1.
    DeleteFileA((WindowsDirectory() + "\\inf\\infcache.1").c_str());
    return 1;
}

// Joins the folder to the last part of the file's path without adding a separator, so a folder
// must end with a backslash. Returns the low 32 bits of the size, and 0 when nothing is found.
std::uint32_t DLL_GetFileSize(LPCSTR folder, LPCSTR file) {
    if (!folder || !file)
        return 0;
    const char* name = std::strrchr(file, '\\');
    const std::string path = std::string(folder) + (name ? name + 1 : file);
    // The second candidate is the compressed name used on install disks: "a.dll" becomes "a.dl_".
    // The plain file wins when both exist.
    for (const std::string& candidate : {path, path.substr(0, path.size() - 1) + "_"}) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!path.empty() && GetFileAttributesExA(candidate.c_str(), GetFileExInfoStandard, &data) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return data.nFileSizeLow;
    }
    return 0;
}
