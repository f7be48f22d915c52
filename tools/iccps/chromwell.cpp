// ICC profiles to PostScript resources.
//
// The colour system hands out a profile's rendering dictionary and colour-space arrays as
// PostScript text; the interpreter's resource loader wants a procedure-free sequence of key,
// value and "def" lines inside "10 dict dup begin ... end" with a PQR space of range 0..1.4, so
// the dictionary text is rewritten. Each result is written as a resource file under the current
// folder: RESOURCE\ColRend\<NAME> or RESOURCE\ColSpace\<NAME>, the name upper-cased.
//
// Files are written to a new name and renamed into place, so a failure never leaves a partly
// written resource for the interpreter to find; the text is patched in a growable string, so
// no dictionary is too large for the patches.
#include "chromwell.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/mscms.h"
#include "qp/runtime.h"
#include "qp/trace.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace chromwell {
namespace {

constexpr std::size_t kMaxName = 259;

constexpr const char* kOpenDictionary = "\r\n10 dict dup begin \r\n";
constexpr const char* kAbsolutePQR =
    " def \r\n/RangePQR  [0.0 1.4 0.0 1.4 0.0 1.4] def \r\n/MatrixPQR [1 0 0 0 1 0 0 0 1] def \r\n"
    "/TransformPQR [ {4 index 0 get div 2 index 0 get mul 4 {exch pop} repeat} bind \r\n"
    "                {4 index 1 get div 2 index 1 get mul 4 {exch pop} repeat} bind \r\n"
    "                {4 index 2 get div 2 index 2 get mul 4 {exch pop} repeat} bind ] def \r\n"
    "/MatrixLMN [ MatrixLMN {1.4 div}forall ] def\r\nend \r\n";
constexpr const char* kPlainPQR = " def \r\n /RangePQR  [0.0 1.4  0.0 1.4  0.0 1.4] def \r\n/MatrixPQR [ 1 0 "
                                  "0  0 1 0  0 0 1 ] def \r\nend \r\n";
constexpr const char* kSecondClose = " def \r\n end \r\n";

// Replaces the first occurrence of `what` at or after `start`; the position after the
// replacement, or nullopt when there was none.
std::optional<std::size_t> ReplaceFirst(std::string& text, std::size_t start, std::string_view what,
                                        std::string_view with) {
    std::size_t at = text.find(what, start);
    if (at == std::string::npos)
        return std::nullopt;
    text.replace(at, what.size(), with);
    return at + with.size();
}

// A resource name is one plain file name: it must not reach outside its RESOURCE folder.
std::optional<std::string> ResourceName(const char* name) {
    if (!name || !*name)
        return std::nullopt;
    const std::string_view given(name);
    if (given.size() > kMaxName || given == "." || given == ".." ||
        given.find_first_of("\\/:") != std::string_view::npos)
        return std::nullopt;
    return qp::ToUpper(given);
}

struct Profile {
    qp::HPROFILE handle = nullptr;
    explicit Profile(const char* name) : handle(OpenProf(name)) {}
    ~Profile() {
        if (handle)
            qp::CloseColorProfile(handle);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
};

// The colour system's text in a zero-filled buffer, as it reports it; empty on failure.
template <class Fetch> std::string FetchText(Fetch fetch) {
    qp::DWORD size = 0;
    qp::BOOL binary = qp::FALSE;
    if (!fetch(nullptr, &size, &binary) || size == 0)
        return {};
    std::vector<qp::BYTE> buffer(size + 10000, 0);
    if (!fetch(buffer.data(), &size, &binary))
        return {};
    return std::string(reinterpret_cast<const char*>(buffer.data()), size);
}

bool WriteResource(const char* folder, const std::string& name, const std::string& contents) {
    return qp::WriteFileAtomic(std::string("RESOURCE\\") + folder + "\\" + name, contents);
}

void TraceHeader(qp::HPROFILE profile) {
    qp::PROFILEHEADER header{};
    if (!qp::GetColorProfileHeader(profile, &header))
        return;
    qp::OutputDebugStringA(
        qp::fmt("Chromwell: profile size %u class %08x data %08x connection %08x intent %u\n", header.phSize,
                header.phClass, header.phDataColorSpace, header.phConnectionSpace, header.phRenderingIntent)
            .c_str());
}

} // namespace

qp::DWORD MapIntent(int intent) {
    static constexpr qp::DWORD kIntents[] = {
        qp::INTENT_PERCEPTUAL,
        qp::INTENT_SATURATION,
        qp::INTENT_SATURATION,
        qp::INTENT_RELATIVE_COLORIMETRIC,
        qp::INTENT_ABSOLUTE_COLORIMETRIC,
    };
    if (intent >= 0 && intent <= 4)
        return kIntents[intent];
    return static_cast<qp::DWORD>(intent);
}

std::string PatchRenderingDictionary(std::string_view source, qp::DWORD mappedIntent) {
    std::string text(source);
    std::size_t from = 0;
    if (auto after = ReplaceFirst(text, 0, "<<", kOpenDictionary))
        from = *after;
    for (std::size_t at = from; (at = text.find("\r\n/", at)) != std::string::npos;) {
        text.replace(at, 3, " def\r\n/");
        at += 7;
    }
    auto closed = ReplaceFirst(text, from, ">>",
                               mappedIntent == qp::INTENT_ABSOLUTE_COLORIMETRIC ? kAbsolutePQR : kPlainPQR);
    if (closed)
        ReplaceFirst(text, *closed, ">>", kSecondClose);
    return text;
}

qp::HPROFILE OpenProf(const char* name) {
    if (!name)
        return nullptr;
    std::string path(name);
    static const char* const kExtensions[] = {".icm", ".ICM", ".icc", ".ICC"};
    bool hasExtension = std::any_of(std::begin(kExtensions), std::end(kExtensions),
                                    [&](const char* ext) { return path.find(ext) != std::string::npos; });
    if (!hasExtension)
        path += ".ICM";
    if (path.size() > kMaxName)
        return nullptr;
    qp::PROFILE profile{qp::PROFILE_FILENAME, path.data(), static_cast<qp::DWORD>(path.size() + 1)};
    return qp::OpenColorProfileA(&profile, qp::PROFILE_READ, qp::FILE_SHARE_READ, qp::OPEN_EXISTING);
}

int GetProfileInfo(const char* name, char* colorSpace) {
    Profile profile(name);
    if (!profile.handle)
        return 0;
    qp::PROFILEHEADER header{};
    // A header that cannot be read gives no colour space, and callers must not take the
    // untouched buffer for one.
    if (!qp::GetColorProfileHeader(profile.handle, &header))
        return 0;
    if (colorSpace) {
        qp::DWORD space = header.phDataColorSpace;
        colorSpace[0] = static_cast<char>(space >> 24);
        colorSpace[1] = static_cast<char>(space >> 16);
        colorSpace[2] = static_cast<char>(space >> 8);
        colorSpace[3] = static_cast<char>(space);
        colorSpace[4] = '\0';
        colorSpace[5] = '\0';
    }
    return 1;
}

int MakeCRD(const char* path, int intent, const char* name) {
    auto resource = ResourceName(name);
    if (!resource || !path)
        return 0;
    Profile profile(path);
    if (!profile.handle)
        return 0;
    qp::DWORD mapped = MapIntent(intent);
    std::string text = FetchText([&](qp::BYTE* buffer, qp::DWORD* size, qp::BOOL* binary) {
        return qp::GetPS2ColorRenderingDictionary(profile.handle, mapped, buffer, size, binary);
    });
    if (text.empty())
        return 0;
    std::string contents = "%%BeginResource: colorrendering " + *resource + "\n";
    contents += PatchRenderingDictionary(text, mapped);
    contents += "\n\nsetcolorrendering currentcolorrendering\n/" + *resource +
                " exch /ColorRendering defineresource pop\n\n%%EndResource\n\n";
    return WriteResource("ColRend", *resource, contents) ? 1 : 0;
}

int MakeColorSpace(const char* path, int intent, int kind, const char* name) {
    auto resource = ResourceName(name);
    if (!resource || !path)
        return 0;
    Profile profile(path);
    if (!profile.handle)
        return 0;
    TraceHeader(profile.handle);
    qp::DWORD mapped = MapIntent(intent);
    qp::DWORD type = static_cast<qp::DWORD>(kind) + 1; // kinds 0..7 are the array types 1..8

    struct Attempt {
        qp::DWORD type;
        qp::DWORD intent;
    };
    std::vector<Attempt> attempts{{type, mapped}};
    if (kind == 2)
        attempts.insert(attempts.end(), {{qp::CSA_RGB, mapped}, {qp::CSA_RGB, 0}, {qp::CSA_DEF, 0}});
    else if (kind == 3)
        attempts.insert(attempts.end(), {{qp::CSA_CMYK, mapped}, {qp::CSA_CMYK, 0}});

    std::string text;
    for (const Attempt& attempt : attempts) {
        text = FetchText([&](qp::BYTE* buffer, qp::DWORD* size, qp::BOOL* binary) {
            return qp::GetPS2ColorSpaceArray(profile.handle, attempt.intent, attempt.type, buffer, size,
                                             binary);
        });
        if (!text.empty())
            break;
    }
    if (text.empty())
        return 0;

    // The trailer follows the kind asked for, also when a fallback array was written.
    bool defg = kind == 3 || kind == 6;
    std::string contents = text;
    contents += defg ? "\nSupportDEFG? {setcolorspace currentcolorspace \n/"
                     : "\nsetcolorspace currentcolorspace \n/";
    contents += *resource;
    contents += defg ? " exch /ColorSpace defineresource pop}if\n" : " exch /ColorSpace defineresource pop\n";
    return WriteResource("ColSpace", *resource, contents) ? 1 : 0;
}

int GetColorFolder(char* buffer, qp::DWORD* size) {
    return qp::GetColorDirectoryA(nullptr, buffer, size);
}

} // namespace chromwell
