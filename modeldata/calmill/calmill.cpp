// The calibration module. One call makes sure that a calibrated copy of the model's table file
// exists in the calibration folder for the printer's calibration values, and names it. The
// whole call runs under the index's exclusive lock, so that calls of several processes on one
// folder follow each other; copies and the index are written under a temporary name and
// renamed into place, so that nobody ever reads half a file, and a copy is listed only once it
// is whole. Nothing is kept between calls.
#include "adjust.h"
#include "calindex.h"
#include "calmill_api.h"
#include "qp/files.h"
#include "qp/runtime.h"
#include "tablefile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>

namespace calmill {

namespace {

using dmp::cal::IndexEntry;

constexpr std::int16_t Ok = 0;
constexpr std::int16_t NoMemory = -108;
constexpr std::int16_t BadParameter = -128;
constexpr std::int16_t FileError = -138;

constexpr std::int16_t SupportedKind = 3;
constexpr std::int16_t SkipLevel = 8;
constexpr std::array<std::int16_t, 5> KnownLevels = {0, -5, -3, 3, 5};
// Kind 3 calibrates these inks, list entry i on plane slot i.
constexpr std::array<int, 6> KindInks = {InkC, InkM, InkY, InkK, InkLC, InkLM};
constexpr std::size_t IdBytes = 32;

enum class Mode { Reuse, NewIndex, NewLine, Rebuild };

std::string Field(const char* names, std::size_t at) {
    return std::string(names + at, strnlen(names + at, CAL_NAME_FIELD));
}

void SetResult(char* names, const std::string& name) {
    std::memset(names + CAL_RESULT_NAME, 0, CAL_NAME_FIELD);
    std::memcpy(names + CAL_RESULT_NAME, name.data(), std::min(name.size(), CAL_NAME_FIELD - 1));
}

std::u16string WindowsPath(const std::u16string& folder, const std::string& name) {
    std::u16string path = folder + u"\\";
    for (unsigned char c : name)
        path.push_back(char16_t(c));
    return path;
}

std::filesystem::path HostPath(const std::u16string& folder, const std::string& name) {
    return qp::MapPathW(WindowsPath(folder, name));
}

// The first 32 bytes of a table file's id text, zero-filled.
std::optional<std::string> IdText(const std::u16string& folder, const std::string& name) {
    dmp::TableFile file;
    std::string text;
    if (file.Open(folder.c_str(), name.c_str()) != Ok || file.ReadId(text, IdBytes) != Ok)
        return std::nullopt;
    text.resize(IdBytes, '\0');
    return text;
}

struct Call {
    const CalibrationRequest& request;
    std::array<std::int16_t, 6> levels{};
    std::string base, module, indexName;
    std::u16string baseFolder, folder;

    std::string indexText;
    std::vector<IndexEntry> entries;
    Mode mode = Mode::NewIndex;
    std::string name;
    std::optional<std::size_t> replaced; // the entry whose copy and line the new one takes

    bool Matches(const IndexEntry& e) const {
        return e.model == request.model && e.value3 == request.value3 && e.value1 == request.value1 &&
               e.value2 == request.value2 && dmp::cal::IsCopyName(e.name, base);
    }

    void ReadIndex() {
        std::string text;
        if (!qp::ReadWholeHostFile(HostPath(folder, indexName), text) || text.empty())
            return;
        std::vector<IndexEntry> parsed;
        for (std::string_view line : dmp::cal::IndexLines(text)) {
            auto e = dmp::cal::ParseIndexLine(line);
            if (!e)
                return; // an index with a malformed line is replaced
            e->line = std::int16_t(parsed.size() + 1);
            parsed.push_back(std::move(*e));
        }
        if (parsed.empty())
            return;
        indexText = std::move(text);
        entries = std::move(parsed);
        mode = Mode::NewLine;
    }

    // The lower-case base name with a free variant at its varying position; when all are
    // listed, the variant of the earliest line is taken over.
    void MakeName() {
        name = qp::ToLower(base);
        const std::size_t at = std::size_t(dmp::cal::VaryingPosition(base));
        std::string taken = name.substr(at, 1); // never the base file's own name
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (dmp::cal::IsCopyName(entries[i].name, base)) {
                candidates.push_back(i);
                taken += qp::ToLower(entries[i].name.substr(at, 1));
            }
        for (char c : dmp::cal::Variants)
            if (taken.find(c) == std::string::npos) {
                name[at] = c;
                return;
            }
        const auto oldest =
            *std::min_element(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
                return entries[a].line < entries[b].line;
            });
        replaced = oldest;
        name[at] = qp::ToLower(entries[oldest].name.substr(at, 1))[0];
    }

    void DecideMode() {
        ReadIndex();
        const auto found =
            std::find_if(entries.begin(), entries.end(), [&](const IndexEntry& e) { return Matches(e); });
        if (found != entries.end()) {
            name = found->name;
            const auto mine = IdText(baseFolder, base), copy = IdText(folder, name);
            mode = mine && copy && *mine == *copy ? Mode::Reuse : Mode::Rebuild;
            return;
        }
        MakeName();
    }

    std::string IndexWithout(std::size_t skipped) const {
        std::string text;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (i != skipped)
                text += dmp::cal::FormatIndexLine(entries[i]);
        return text;
    }

    bool WriteIndex(const std::string& text) const {
        return qp::WriteHostFileAtomic(HostPath(folder, indexName), text);
    }

    std::int16_t MakeCopy() const {
        std::string bytes;
        if (!qp::ReadWholeHostFile(HostPath(baseFolder, base), bytes) || bytes.empty())
            return FileError;
        std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
        bytes.clear();
        if (AdjustHalftoneSections(image, levels) != Ok)
            return FileError;
        const std::string_view contents(reinterpret_cast<const char*>(image.data()), image.size());
        return qp::WriteHostFileAtomic(HostPath(folder, name), contents) ? Ok : FileError;
    }

    std::int16_t Run() {
        std::error_code ec;
        const std::filesystem::path host = qp::MapPathW(folder);
        if (host.empty() || (std::filesystem::create_directories(host, ec), ec))
            return FileError;
        const dmp::cal::IndexLock lock(folder, indexName, dmp::cal::IndexLock::Exclusive);
        if (!lock.Held())
            return FileError;
        DecideMode();
        if (mode == Mode::Reuse)
            return Ok;
        // A copy that takes over another's name loses that line first, so that no line ever
        // names a copy made for other values.
        if (replaced && !WriteIndex(IndexWithout(*replaced)))
            return FileError;
        if (const std::int16_t r = MakeCopy(); r != Ok || mode == Mode::Rebuild)
            return r;
        std::string text;
        if (replaced)
            text = IndexWithout(*replaced);
        else if (mode == Mode::NewLine)
            text = indexText.substr(0, indexText.find('\0'));
        if (!text.empty() && text.back() != '\n' && text.back() != '\r')
            text += "\r\n";
        const IndexEntry line{0, request.model, request.value3, request.value1, request.value2, name};
        return WriteIndex(text + dmp::cal::FormatIndexLine(line)) ? Ok : FileError;
    }
};

std::int16_t Calibrate(const CalibrationRequest* request, char* names, const InkCorrections* inks,
                       const char16_t* baseFolder, const char16_t* calibrationFolder) {
    const std::string base = Field(names, CAL_BASE_NAME);
    SetResult(names, base);
    if (!request || !inks || request->kind != SupportedKind)
        return BadParameter;
    Call call{*request};
    bool skip = false;
    for (std::size_t i = 0; i < KindInks.size(); ++i) {
        const std::int16_t level = inks->level[KindInks[i]];
        if (level == SkipLevel)
            skip = true;
        else if (std::find(KnownLevels.begin(), KnownLevels.end(), level) == KnownLevels.end())
            return BadParameter;
        call.levels[i] = level;
    }
    if (skip)
        return Ok;
    call.base = base;
    call.module = Field(names, CAL_MODULE_NAME);
    if (!dmp::cal::IsPlainName(base) || dmp::cal::VaryingPosition(base) < 0 ||
        !dmp::cal::IsPlainName(call.module) || !baseFolder || !*baseFolder || !calibrationFolder ||
        !*calibrationFolder)
        return BadParameter;
    call.baseFolder = baseFolder;
    call.folder = calibrationFolder;
    call.indexName = dmp::cal::IndexFileName(call.module, request->model);
    const std::int16_t r = call.Run();
    if (r == Ok)
        SetResult(names, call.name);
    return r;
}

} // namespace

} // namespace calmill

extern "C" __attribute__((visibility("default"))) std::int16_t
HXCalibration(const CalibrationRequest* request, char* names, const InkCorrections* inks,
              const char16_t* baseFolder, const char16_t* calibrationFolder) {
    if (!names)
        return calmill::BadParameter;
    try {
        return calmill::Calibrate(request, names, inks, baseFolder, calibrationFolder);
    } catch (const std::bad_alloc&) {
        return calmill::NoMemory;
    }
}
