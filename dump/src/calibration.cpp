// Calibration binding: with calibration on and a calibration value stored with the printer,
// the job prints from a calibrated copy of the model's table file. The calibration module
// makes (or finds) the copy; this side then takes the copy's name from the index itself, under
// the index's shared lock, and checks that the copy belongs to the base table before the print
// modes are pointed at it. Every failure keeps the base table: calibration never fails a job.
#include "calindex.h"
#include "calmill_api.h"
#include "job.h"
#include "qp/files.h"
#include "qp/spool.h"
#include "sysdeps.h"
#include "tablefile.h"

#include <array>
#include <climits>
#include <cstring>
#include <optional>

namespace dmp {

namespace {

constexpr std::size_t IdBytes = 32;
constexpr std::u16string_view FolderRoot = u":\\HXPrinter\\QZT";
constexpr std::u16string_view InkStarts = u"CKLMY";

struct InkCode {
    std::u16string_view code;
    CalibrationInk ink;
};
// Two-letter codes first, so that LC is not read as C.
constexpr InkCode InkCodes[] = {{u"LC", InkLC}, {u"LM", InkLM}, {u"LY", InkLY}, {u"C", InkC},
                                {u"M", InkM},   {u"Y", InkY},   {u"K", InkK}};

struct Bundle {
    CalibrationRequest request{};
    std::array<char, CAL_NAME_BUFFER> names{};
    InkCorrections inks{};
    std::u16string folder, baseFolder, module;
};

std::vector<std::u16string_view> Fields(std::u16string_view text) {
    std::vector<std::u16string_view> fields;
    for (;;) {
        const std::size_t comma = text.find(u',');
        fields.push_back(text.substr(0, comma));
        if (comma == std::u16string_view::npos)
            return fields;
        text.remove_prefix(comma + 1);
    }
}

// Hexadecimal numerals as the 32-bit C library reads them: blanks, a sign, an optional "0x",
// digits up to the first other character; out-of-range values saturate.
std::int64_t Hex(std::u16string_view s, bool isSigned) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X'))
        i += 2;
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i];
        const int d = c >= u'0' && c <= u'9'   ? c - u'0'
                      : c >= u'a' && c <= u'f' ? c - u'a' + 10
                      : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                               : -1;
        if (d < 0)
            break;
        v = std::min<std::uint64_t>(v * 16 + std::uint64_t(d), std::uint64_t(UINT32_MAX) + 1);
    }
    if (!isSigned) {
        const std::uint32_t u = v > UINT32_MAX ? UINT32_MAX : std::uint32_t(v);
        return negative ? std::uint32_t(0u - u) : u;
    }
    const std::int64_t limit = negative ? -std::int64_t(INT32_MIN) : INT32_MAX;
    const std::int64_t magnitude = std::min<std::int64_t>(std::int64_t(v), limit);
    return negative ? -magnitude : magnitude;
}

// The request's value word of kinds 1 to 3; kinds 4 to 6 are not made here.
constexpr std::uint32_t CalibrationRequest::*KindWords[] = {
    nullptr, &CalibrationRequest::value1, &CalibrationRequest::value2, &CalibrationRequest::value3};

std::uint32_t* ValueWord(CalibrationRequest& r) {
    if (r.kind < 1 || std::size_t(r.kind) >= std::size(KindWords))
        return nullptr;
    return &(r.*KindWords[r.kind]);
}

bool ParseValue(std::u16string_view text, Bundle& b) {
    std::uint32_t* word = ValueWord(b.request);
    const std::vector<std::u16string_view> fields = Fields(text);
    if (!word || fields.size() < 2)
        return false;
    // Every field before the first ink field is a hexadecimal value; the last one counts.
    bool ended = false;
    for (std::size_t i = 0; i < fields.size() && !ended; ++i) {
        *word = std::uint32_t(Hex(fields[i], false));
        ended = i + 1 < fields.size() && !fields[i + 1].empty() &&
                InkStarts.find(fields[i + 1][0]) != std::u16string_view::npos;
    }
    if (!ended)
        return false;
    for (std::u16string_view f : fields)
        for (const InkCode& c : InkCodes)
            if (f.starts_with(c.code)) {
                b.inks.level[c.ink] = std::int16_t(Hex(f.substr(c.code.size()), true));
                break;
            }
    return true;
}

bool PutName(Bundle& b, std::size_t at, const std::u16string& name) {
    const std::string ansi = sys::Narrow(name);
    if (ansi.empty() || ansi.size() >= CAL_NAME_FIELD)
        return false;
    std::memcpy(b.names.data() + at, ansi.data(), ansi.size());
    return true;
}

std::u16string DriverName(DmpJob& job) {
    qp::DWORD need = 0;
    qp::GetPrinterDriverW(job.printer, nullptr, 1, nullptr, 0, &need);
    if (need < sizeof(qp::DRIVER_INFO_1W))
        return {};
    std::vector<std::uint8_t> info(need);
    if (!qp::GetPrinterDriverW(job.printer, nullptr, 1, info.data(), need, &need))
        return {};
    const auto* d = reinterpret_cast<const qp::DRIVER_INFO_1W*>(info.data());
    return d->pName ? std::u16string(d->pName) : std::u16string();
}

// The drive of the driver folder, ":\HXPrinter\QZT", the folder's first component, "\" and
// the printer's driver name.
std::u16string BuildCalibrationFolder(std::u16string_view driverFolder, std::u16string_view driverName) {
    const std::size_t root = driverFolder.find(u":\\");
    if (root == std::u16string_view::npos || driverName.empty())
        return {};
    const std::size_t next = driverFolder.find(u'\\', root + 2);
    if (next == std::u16string_view::npos)
        return {};
    std::u16string folder(driverFolder.substr(0, root));
    folder += FolderRoot;
    folder += driverFolder.substr(root + 2, next - root - 2);
    folder += u'\\';
    folder += driverName;
    return folder;
}

std::optional<Bundle> BuildCalibrationRequest(DmpJob& job, const std::u16string& value) {
    Bundle b;
    std::vector<std::uint8_t> module, table, model, kind;
    if (!QueryDatabase(job, MPD_ROOT_CALIBRATION_MODULE, QueryRoot, module) ||
        !QueryDatabase(job, MPD_DRV_TABLE_NAME, QueryDrv, table) ||
        !QueryDatabase(job, MPD_DRV_MODEL_NUMBER, QueryDrv, model) ||
        !QueryDatabase(job, MPD_DRV_CALIBRATION_KIND, QueryDrv, kind))
        return std::nullopt;
    b.request.model = Int16Of(model);
    b.request.kind = Int16Of(kind);
    b.module = Utf16Of(module);
    if (!ParseValue(value, b) || !PutName(b, CAL_BASE_NAME, Utf16Of(table)) ||
        !PutName(b, CAL_MODULE_NAME, b.module))
        return std::nullopt;
    std::u16string base = job.driverFolder;
    while (!base.empty() && base.back() == u'\\')
        base.pop_back();
    b.baseFolder = base;
    b.folder = BuildCalibrationFolder(base, DriverName(job));
    if (b.folder.empty())
        return std::nullopt;
    return b;
}

bool CallCalibrationModule(Bundle& b) {
    void* module = sys::LoadModule(b.baseFolder + u"\\" + b.module);
    if (!module)
        return false;
    const auto entry = reinterpret_cast<HXCalibrationFn>(sys::FindProc(module, CAL_ENTRY));
    const bool ok =
        entry && entry(&b.request, b.names.data(), &b.inks, b.baseFolder.c_str(), b.folder.c_str()) == DMP_OK;
    sys::FreeModule(module);
    return ok;
}

bool SameId(const std::u16string& folderA, const char* nameA, const std::u16string& folderB,
            const char* nameB, std::int16_t& error) {
    TableFile a, b;
    std::string idA, idB;
    error = a.Open(folderA.c_str(), nameA);
    if (error == DMP_OK)
        error = a.ReadId(idA, IdBytes);
    if (error == DMP_OK)
        error = b.Open(folderB.c_str(), nameB);
    if (error == DMP_OK)
        error = b.ReadId(idB, IdBytes);
    idA.resize(IdBytes, '\0');
    idB.resize(IdBytes, '\0');
    return error == DMP_OK && idA == idB;
}

// The values an index line must match besides the model, per kind: b (kind 3), c (kind 1),
// d (kind 2).
struct MatchedValues {
    bool b, c, d;
};
constexpr MatchedValues KindMatches[] = {{false, false, false}, {false, true, false}, {false, false, true},
                                         {true, false, false},  {false, true, true},  {true, false, true},
                                         {true, true, false}};

bool LineMatches(const cal::IndexEntry& e, const CalibrationRequest& r) {
    if (e.model != r.model || r.kind < 1 || std::size_t(r.kind) >= std::size(KindMatches))
        return false;
    const MatchedValues m = KindMatches[r.kind];
    return (!m.b || e.value3 == r.value3) && (!m.c || e.value1 == r.value1) && (!m.d || e.value2 == r.value2);
}

std::int16_t ReadCalibrationIndex(char* names, const CalibrationRequest& request,
                                  const std::u16string& folder) {
    std::memset(names + CAL_RESULT_NAME, 0, CAL_NAME_FIELD);
    const std::string base(names + CAL_BASE_NAME, strnlen(names + CAL_BASE_NAME, CAL_NAME_FIELD));
    const std::string module(names + CAL_MODULE_NAME, strnlen(names + CAL_MODULE_NAME, CAL_NAME_FIELD));
    const std::string indexName = cal::IndexFileName(module, request.model);
    std::string text;
    if (!qp::ReadWholeHostFile(sys::HostPath(folder + u"\\" + sys::Widen(indexName)), text))
        return DMP_OK; // no index: no copy
    for (std::string_view line : cal::IndexLines(text)) {
        const auto e = cal::ParseIndexLine(line);
        if (!e)
            return DMP_OK; // a line of another shape ends the walk
        if (!cal::IsCopyName(e->name, base) || !LineMatches(*e, request))
            continue;
        std::FILE* copy = sys::OpenRead(folder + u"\\" + sys::Widen(e->name));
        if (copy) {
            std::fclose(copy);
            std::memcpy(names + CAL_RESULT_NAME, e->name.data(), e->name.size());
        }
        return DMP_OK;
    }
    return DMP_OK;
}

// 1 when the index names a copy for the request that opens and belongs to the base table.
std::int16_t FindCalibratedTable(const CalibrationRequest& request, char* names, const std::u16string& folder,
                                 const std::u16string& baseFolder) {
    std::memset(names + CAL_RESULT_NAME, 0, CAL_NAME_FIELD);
    if (request.kind < 1 || request.kind > 6 || folder.empty() || baseFolder.empty() ||
        !names[CAL_BASE_NAME] || !names[CAL_MODULE_NAME])
        return DMP_BAD_PARAMETER;
    if (const std::int16_t r = ReadCalibrationIndex(names, request, folder);
        r != DMP_OK || !names[CAL_RESULT_NAME])
        return r;
    std::int16_t error = DMP_OK;
    const bool same = SameId(baseFolder, names + CAL_BASE_NAME, folder, names + CAL_RESULT_NAME, error);
    if (!same)
        std::memset(names + CAL_RESULT_NAME, 0, CAL_NAME_FIELD);
    return same ? 1 : error;
}

} // namespace

bool CalibrateTables(DmpJob& job, const std::u16string& value) {
    std::optional<Bundle> b = BuildCalibrationRequest(job, value);
    if (!b || !CallCalibrationModule(*b))
        return false;
    // The module names the base table when calibration is to be skipped for these levels.
    char* names = b->names.data();
    if (std::strncmp(names + CAL_RESULT_NAME, names + CAL_BASE_NAME, CAL_NAME_FIELD) == 0)
        return false;
    const std::string indexName = cal::IndexFileName(sys::Narrow(b->module), b->request.model);
    const cal::IndexLock lock(b->folder, indexName, cal::IndexLock::Shared);
    if (FindCalibratedTable(b->request, names, b->folder, b->baseFolder) != 1)
        return false;
    std::memcpy(job.mode1->image + PMR_TABLE_NAME, names + CAL_RESULT_NAME, CAL_NAME_FIELD);
    if (job.mode1->tableFolder) {
        job.tableFolder = b->folder;
        job.mode1->tableFolder = job.mode2->tableFolder = job.tableFolder.c_str();
    }
    return true;
}

} // namespace dmp
