// Colour management over LittleCMS.
//
// LittleCMS writes one PostScript object per profile and request, with LF line ends, comments and
// (for a rendering dictionary) a resource definition around the dictionary. Callers of this layer
// patch the text as they would the system's own, so the text is brought into that shape here:
// CR LF line ends; a rendering dictionary reduced to the dictionary itself, its comment lines
// dropped, its first key joined to the "<<" and a MatrixLMN present (identity, the default);
// colour-space arrays answered only for the array types the produced array satisfies.
#include "qp/mscms.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/version.h"

#include <lcms2.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qp {
namespace {

// Shared ownership decides when the LittleCMS handle closes: the destructor runs once the last
// shared_ptr goes, so an object returned by Lookup stays usable for the whole call that holds it.
struct ColorProfile : KernelObject {
    std::string bytes; // kept for the header, which LittleCMS does not hand out raw
    cmsHPROFILE lcms = nullptr;
    ~ColorProfile() override {
        // Null when opening failed or the data was too short; such an object is destroyed without
        // ever reaching the handle table.
        if (lcms)
            cmsCloseProfile(lcms);
    }
};

// Yields null when the handle is not a ColorProfile; the callers then return FALSE without setting
// an error code themselves.
std::shared_ptr<ColorProfile> Lookup(HPROFILE h) {
    return LookupHandleAs<ColorProfile>(h);
}

// The caller must ensure that offset + 4 bytes exist; here the 128-byte minimum enforced when a
// profile is opened provides that. Bytes 00 00 02 0C give 524.
DWORD BigEndian32(const std::string& bytes, std::size_t offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    // Each byte is widened to DWORD before the shift, since a byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}

std::string ColorDirectory() {
    return SystemDirectory() + (IsWin9x() ? "\\COLOR" : "\\spool\\drivers\\color");
}

// A colon counts as a path character too, so a drive-relative name such as "C:a.icm" is not looked
// up in the colour directory.
bool IsBareName(std::string_view name) {
    return name.find_first_of("\\/:") == std::string_view::npos;
}

// Text that already has CR LF comes through unchanged, because the old CR is dropped before a new
// one is written. A CR without an LF disappears.
std::string ToCrLf(std::string_view text) {
    std::string out;
    // The extra sixteenth is only an allowance for the added CRs; the string still grows if there
    // are more lines.
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r')
            continue; // re-added before every LF
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// A rendering table with one output component (a gray output profile) is refused by PostScript
// interpreters, which take three or four: each gray value becomes three equal components.
void WidenGrayRenderTable(std::string& text) {
    // Matched character for character, including the two spaces, so a table with three or four
    // components does not match and is left alone.
    static constexpr std::string_view kGrayTail = "]  1 {} bind ]";
    std::size_t table = text.find("/RenderTable [");
    std::size_t tail = table == std::string::npos ? std::string::npos : text.find(kGrayTail, table);
    if (tail == std::string::npos)
        return;
    static constexpr char kHex[] = "0123456789abcdef";
    // The result is built in a separate string and swapped in at the end, so an early return
    // leaves the caller's text untouched.
    std::string out = text.substr(0, table);
    std::size_t pos = table;
    // Each pass copies what lies before one hex string, then rewrites that string. Brackets and
    // spacing between the strings are kept as they were.
    while (pos < tail) {
        std::size_t open = text.find('<', pos);
        if (open == std::string::npos || open >= tail) {
            out.append(text, pos, tail - pos);
            break;
        }
        std::size_t close = text.find('>', open);
        if (close == std::string::npos || close > tail)
            return; // not the shape LittleCMS writes: leave the text as it is
        out.append(text, pos, open - pos);
        out += '<';
        int nibbles = 0, value = 0, column = 0;
        for (std::size_t i = open + 1; i < close; ++i) {
            char c = text[i];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            // Line breaks and blanks inside the hex string are skipped here; new breaks are put in
            // below.
            if (digit < 0)
                continue;
            value = value * 16 + digit;
            // Two digits make one table byte, written out three times: "8f" becomes "8f8f8f".
            if (++nibbles == 2) {
                for (int copy = 0; copy < 3; ++copy) {
                    out += kHex[value >> 4];
                    out += kHex[value & 15];
                }
                // Breaks the line after ten input bytes, that is 60 output digits. White space
                // inside a PostScript hex string is ignored, so the data does not change.
                if (++column % 10 == 0)
                    out += '\n';
                nibbles = value = 0;
            }
        }
        out += '>';
        pos = close + 1;
    }
    // The component count must agree with the tripled data, and an interpreter expects one
    // procedure per component, so the identity procedure is duplicated twice to make three.
    out += "]  3 {} bind dup dup ]";
    out.append(text, tail + kGrayTail.size(), std::string::npos);
    text = std::move(out);
}

// LittleCMS leaves out the procedure of a linear curve but still loads it by name: define the
// identity for every such name before its first use.
void DefineSkippedCurves(std::string& text) {
    // Visits the names in text order, both where they are defined and where they are loaded; only
    // a name followed by " load" can lead to an insertion.
    for (std::size_t use = 0; (use = text.find("/lcms2gammaproc", use)) != std::string::npos;) {
        std::size_t nameEnd = text.find_first_of(" \r\n", use);
        if (nameEnd == std::string::npos)
            break;
        std::string name = text.substr(use, nameEnd - use);
        bool loaded = text.compare(nameEnd, 5, " load") == 0;
        // The space after the name keeps "/lcms2gammaproc1" from matching "/lcms2gammaproc10". A
        // name counts as defined if it is followed by a procedure body or by another name it is an
        // alias of.
        std::size_t defined = text.find(name + " {");
        std::size_t aliased = text.find(name + " /");
        // Position matters, not mere presence: a definition further down would come too late for
        // the interpreter, which runs the text from top to bottom.
        auto before = [&](std::size_t at) { return at != std::string::npos && at < use; };
        if (loaded && !before(defined) && !before(aliased)) {
            // The definition goes at the start of the line holding the load. It leaves nothing on
            // the operand stack, so it adds no element even if an array is being built at that
            // point.
            std::size_t line = text.rfind('\n', use);
            line = line == std::string::npos ? 0 : line + 1;
            std::string definition = name + " { } bind def\n";
            text.insert(line, definition);
            use += definition.size();
        }
        use = nameEnd;
    }
}

// The dictionary between the first "<<" and the ">>" that closes it, comments dropped.
std::string RenderingDictionaryText(std::string_view lcmsText) {
    std::string lines;
    std::size_t pos = 0;
    while (pos < lcmsText.size()) {
        std::size_t end = lcmsText.find('\n', pos);
        if (end == std::string_view::npos)
            end = lcmsText.size();
        std::string_view line = lcmsText.substr(pos, end - pos);
        // Line ends are reduced to LF here so that the steps below need to handle one form only;
        // ToCrLf restores the CRs at the very end.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos = end + 1;
        // Blank lines go along with the comment lines. A comment that follows other text on its
        // line is kept.
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '%')
            continue;
        lines.append(line);
        lines += '\n';
    }
    std::size_t open = lines.find("<<");
    if (open == std::string::npos)
        return {};
    // Nesting depth over "<<" / ">>"; hex strings never hold two angle brackets in a row.
    int depth = 0;
    std::size_t close = std::string::npos;
    for (std::size_t i = open; i + 1 < lines.size(); ++i) {
        if (lines[i] == '<' && lines[i + 1] == '<') {
            ++depth;
            // Steps over the second bracket, so that a pair is counted once. With "<< /A << >> >>"
            // the depth goes 1, 2, 1, 0 and the last pair is the one that closes.
            ++i;
        } else if (lines[i] == '>' && lines[i + 1] == '>') {
            if (--depth == 0) {
                close = i;
                break;
            }
            ++i;
        }
    }
    if (close == std::string::npos)
        return {};
    // Takes only what lies between the outer brackets. They are added again below, directly
    // against the first key.
    std::string body = lines.substr(open + 2, close - open - 2);
    std::size_t key = body.find_first_not_of(" \t\n");
    body.erase(0, key == std::string::npos ? body.size() : key);
    while (!body.empty() && (body.back() == '\n' || body.back() == ' '))
        body.pop_back();
    if (body.find("/MatrixLMN") == std::string::npos)
        body += "\n/MatrixLMN [1 0 0 0 1 0 0 0 1]";
    // Runs while the text still has plain LFs, so the line breaks it puts into the hex data are
    // converted together with the rest.
    WidenGrayRenderTable(body);
    return ToCrLf("<<" + body + "\n>>\n");
}

enum class ArrayKind { None, A, ABC, DEF, DEFG };

// Sorts the array by the first family name in the list that occurs anywhere in the text.
// "/CIEBasedA" has to stay last, since it is also a prefix of "/CIEBasedABC".
ArrayKind KindOf(std::string_view text) {
    // Longest names first: "/CIEBasedDEF" is a prefix of "/CIEBasedDEFG".
    static const std::pair<const char*, ArrayKind> kinds[] = {
        {"/CIEBasedDEFG", ArrayKind::DEFG},
        {"/CIEBasedDEF", ArrayKind::DEF},
        {"/CIEBasedABC", ArrayKind::ABC},
        {"/CIEBasedA", ArrayKind::A},
    };
    for (const auto& [name, kind] : kinds)
        if (text.find(name) != std::string_view::npos)
            return kind;
    return ArrayKind::None;
}

// Tests whether the produced array can answer the requested type. An unknown request type yields
// false, which the caller turns into ERROR_INVALID_PARAMETER.
bool Satisfies(DWORD csaType, ArrayKind kind, cmsColorSpaceSignature space) {
    switch (csaType) {
    case CSA_A:
    case CSA_GRAY:
        return kind == ArrayKind::A;
    case CSA_ABC:
        return kind == ArrayKind::ABC;
    case CSA_RGB:
        // An ABC array can describe RGB or Lab, so for these two requests the profile's own colour
        // space must match as well.
        return kind == ArrayKind::ABC && space == cmsSigRgbData;
    case CSA_Lab:
        return kind == ArrayKind::ABC && space == cmsSigLabData;
    case CSA_DEF:
        return kind == ArrayKind::DEF;
    case CSA_DEFG:
    case CSA_CMYK:
        return kind == ArrayKind::DEFG;
    default:
        return false;
    }
}

// Copies the text out under the size protocol: a null buffer asks for the size.
BOOL Deliver(const std::string& text, BYTE* buffer, DWORD* size, BOOL* binary) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The output is PostScript text, so the flag is cleared even when only the size is asked for
    // or the buffer is too small.
    if (binary)
        *binary = FALSE;
    // Counts the text alone, without a terminating NUL; none is written to the buffer either.
    DWORD needed = static_cast<DWORD>(text.size());
    if (!buffer) {
        *size = needed;
        return TRUE;
    }
    // On entry *size is the buffer's capacity. With 400 given and 500 needed, nothing is copied,
    // *size becomes 500 and the call fails, so the caller can retry.
    if (*size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.data(), needed);
    *size = needed;
    return TRUE;
}

// Works for both the rendering dictionary and the space array, as the two LittleCMS functions
// share this signature. The first call has no buffer and returns the size, the second fills the
// text.
std::string LcmsText(cmsUInt32Number (*make)(cmsContext, cmsHPROFILE, cmsUInt32Number, cmsUInt32Number, void*,
                                             cmsUInt32Number),
                     cmsHPROFILE profile, DWORD intent) {
    cmsUInt32Number needed = make(nullptr, profile, intent, 0, nullptr, 0);
    if (needed == 0)
        return {};
    std::string text(needed, '\0');
    cmsUInt32Number used = make(nullptr, profile, intent, 0, text.data(), needed);
    // Cuts the text to what was really written. If the second call returns 0 the result is empty,
    // which callers treat like a failed size query.
    text.resize(used);
    return text;
}

} // namespace

HPROFILE OpenColorProfileA(const PROFILE* profile, DWORD access, DWORD share, DWORD creation) {
    if (!profile || !profile->pProfileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ColorProfile>();
    if (profile->dwType == PROFILE_FILENAME) {
        std::string name = static_cast<const char*>(profile->pProfileData);
        // A name without a path refers to an installed profile; any other name is used as given.
        if (IsBareName(name))
            name = ColorDirectory() + "\\" + name;
        if (!ReadWholeFile(name, object->bytes)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
    } else if (profile->dwType == PROFILE_MEMBUFFER) {
        object->bytes.assign(static_cast<const char*>(profile->pProfileData), profile->cbDataSize);
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An ICC header is 128 bytes long. Rejecting shorter data here is what lets
    // GetColorProfileHeader read its fixed offsets without checking the length again.
    if (object->bytes.size() >= 128)
        object->lcms =
            cmsOpenProfileFromMem(object->bytes.data(), static_cast<cmsUInt32Number>(object->bytes.size()));
    if (!object->lcms) {
        SetLastError(ERROR_INVALID_PROFILE);
        return nullptr;
    }
    return InsertHandle(object);
}

BOOL CloseColorProfile(HPROFILE profile) {
    // Confirms that the handle is a colour profile before the general CloseHandle, so that this
    // call does not close some other kind of object.
    if (!Lookup(profile))
        return FALSE;
    return CloseHandle(profile);
}

BOOL GetColorProfileHeader(HPROFILE profile, PROFILEHEADER* header) {
    auto object = Lookup(profile);
    if (!object)
        return FALSE;
    if (!header) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string& b = object->bytes;
    std::memset(header, 0, sizeof *header);
    // Bytes 0..67 are big-endian 32-bit fields in the order of the record (the 12-byte date
    // read as three words), up to and including the rendering intent.
    DWORD words[17];
    for (std::size_t i = 0; i < 17; ++i)
        words[i] = BigEndian32(b, i * 4);
    // The 17 words cover 68 bytes and go in as one block. The assertion below stops the build if
    // the record's layout no longer puts the illuminant right after them.
    std::memcpy(header, words, sizeof words);
    static_assert(offsetof(PROFILEHEADER, phIlluminant) == sizeof words);
    // The values stay in the file's 16.16 fixed-point form: 0x0000F6D6 is 63190, or about 0.9642
    // after division by 65536.
    header->phIlluminant.ciexyzX = static_cast<LONG>(BigEndian32(b, 68));
    header->phIlluminant.ciexyzY = static_cast<LONG>(BigEndian32(b, 72));
    header->phIlluminant.ciexyzZ = static_cast<LONG>(BigEndian32(b, 76));
    header->phCreator = BigEndian32(b, 80);
    // Copied as raw bytes without swapping, since these have no 32-bit structure to convert.
    std::memcpy(header->phReserved, b.data() + 84, sizeof header->phReserved);
    return TRUE;
}

BOOL GetPS2ColorRenderingDictionary(HPROFILE profile, DWORD intent, BYTE* buffer, DWORD* size, BOOL* binary) {
    auto object = Lookup(profile);
    if (!object)
        return FALSE;
    // The text is generated in full even when only the size is wanted, because the reshaping
    // changes its length.
    std::string text = RenderingDictionaryText(LcmsText(cmsGetPostScriptCRD, object->lcms, intent));
    if (text.empty()) {
        SetLastError(ERROR_INVALID_PROFILE);
        return FALSE;
    }
    return Deliver(text, buffer, size, binary);
}

BOOL GetPS2ColorSpaceArray(HPROFILE profile, DWORD intent, DWORD csaType, BYTE* buffer, DWORD* size,
                           BOOL* binary) {
    auto object = Lookup(profile);
    if (!object)
        return FALSE;
    std::string text = LcmsText(cmsGetPostScriptCSA, object->lcms, intent);
    if (text.empty()) {
        SetLastError(ERROR_INVALID_PROFILE);
        return FALSE;
    }
    // Checked on the text LittleCMS produced, before any curve is added, so a request of the wrong
    // type fails without touching the buffer or the size.
    if (!Satisfies(csaType, KindOf(text), cmsGetColorSpace(object->lcms))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Must come before ToCrLf, so that the inserted definitions, which end in LF, receive their CR
    // too.
    DefineSkippedCurves(text);
    return Deliver(ToCrLf(text), buffer, size, binary);
}

BOOL GetColorDirectoryA(LPCSTR machine, LPSTR buffer, DWORD* size) {
    if (machine && *machine) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string folder = ColorDirectory();
    // Includes the terminating NUL, unlike Deliver: "C:\WINDOWS\COLOR" has 16 characters and needs
    // 17.
    DWORD needed = static_cast<DWORD>(folder.size() + 1);
    // Asking for the size with a null buffer fails with ERROR_INSUFFICIENT_BUFFER here, while
    // Deliver returns TRUE for the same question.
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, folder.c_str(), needed);
    *size = needed;
    return TRUE;
}

BOOL InstallColorProfileA(LPCSTR machine, LPCSTR profilePath) {
    if (machine && *machine) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    PROFILE source{PROFILE_FILENAME, const_cast<char*>(profilePath), 0};
    // Opening the file serves as validation: what LittleCMS cannot read as a profile is not copied
    // into the colour directory.
    HPROFILE check = profilePath ? OpenColorProfileA(&source, PROFILE_READ, 1, 3) : nullptr;
    if (!check)
        return FALSE;
    CloseColorProfile(check);
    std::string path = profilePath;
    std::size_t slash = path.find_last_of("\\/");
    std::string folder = ColorDirectory();
    // The result is ignored because the folder usually exists already; if it really is missing,
    // the copy below fails and its result is returned.
    CreateDirectoryA(folder.c_str(), nullptr);
    // Only the part after the last slash is kept, so "C:\in\a.icm" is stored as "a.icm". The FALSE
    // lets the copy replace a file of the same name.
    return CopyFileA(profilePath,
                     (folder + "\\" + path.substr(slash == std::string::npos ? 0 : slash + 1)).c_str(),
                     FALSE);
}

// The printer's associations are its driver data "ICMProfile", a multi-string of profile names
// in the order they were associated; a profile is named once.
BOOL AssociateColorProfileWithDeviceA(LPCSTR machine, LPCSTR profile, LPCSTR device) {
    if (machine && *machine) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!profile || !*profile || !device || !*device) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = profile;
    // Associations hold plain file names, so any path is cut off, and the profile must already be
    // present in the colour directory.
    name = name.substr(name.find_last_of("\\/") == std::string::npos ? 0 : name.find_last_of("\\/") + 1);
    if (GetFileAttributesA((ColorDirectory() + "\\" + name).c_str()) == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    HANDLE printer = nullptr;
    if (!OpenPrinterA(device, &printer, nullptr))
        return FALSE;
    std::vector<std::string> names;
    DWORD type = 0, need = 0;
    // Only asks for the size. If need stays 0 there is nothing to read and the list starts out
    // empty.
    GetPrinterDataA(printer, kIcmProfileValue, &type, nullptr, 0, &need);
    std::string bytes(need, '\0');
    if (need && GetPrinterDataA(printer, kIcmProfileValue, &type, reinterpret_cast<LPBYTE>(bytes.data()),
                                need, &need) == ERROR_SUCCESS)
        for (const char* p = bytes.c_str(); *p; p += std::strlen(p) + 1)
            names.emplace_back(p);
    bool known = false;
    for (const auto& present : names)
        known = known || EqualNoCase(present, name);
    if (!known)
        names.push_back(name);
    std::string list;
    for (const auto& item : names)
        list += item + '\0';
    list += '\0';
    const DWORD r = SetPrinterDataA(printer, kIcmProfileValue, REG_MULTI_SZ,
                                    reinterpret_cast<const BYTE*>(list.data()), DWORD(list.size()));
    ClosePrinter(printer);
    // Set after ClosePrinter, so that closing the handle cannot overwrite the result of the write.
    SetLastError(r);
    return r == ERROR_SUCCESS;
}

} // namespace qp
