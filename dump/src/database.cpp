// Database queries and printer values: everything the job learns about the printer model comes
// from the printer-dependence library its caller opened (two-call size protocol) and from
// printer-data values stored with the printer, read through the spooler for a local printer
// or from the print server's registry for a connected one.
#include "job.h"

#include "qp/registry.h"
#include "qp/spool.h"
#include "sysdeps.h"

#include <cstring>

namespace dmp {

namespace {

constexpr int Root = QueryRoot, Drv = QueryDrv;

// The context only borrows: its pointers lead into job.settings, job.passOn and job.subId, so it
// must be used before any of them changes. A driver query hands over the whole settings array as
// it stands at that moment, which is why callers edit job.settings before querying. A root query
// gets one string and one setting.
MpdQueryContext QueryContext(DmpJob& job, int type, std::uint16_t id) {
    MpdQueryContext c{};
    c.printer = job.printer;
    c.passOn = job.passOn.c_str();
    if (type == Drv) {
        c.settingCount = std::uint32_t(job.settings.size());
        c.settings = job.settings.data();
        return c;
    }
    c.stringCount = 1;
    c.settingCount = 1;
    // Root id 9 reads setting 0 of the job's own array; every other root id the sub-id.
    c.settings = id == MPD_ROOT_DOT_GRID_EQUAL ? job.settings.data() : &job.subId;
    return c;
}

// Looked up anew on each call. Both callers test the result for null before they use it.
MpdAccessFn Entry(DmpJob& job, int type) {
    return reinterpret_cast<MpdAccessFn>(
        sys::FindProc(job.database, type == Root ? MPD_ROOT_ENTRY : MPD_DRV_ENTRY));
}

std::int32_t Int32Of(const std::vector<std::uint8_t>& v) {
    return v.size() >= 4 ? std::int32_t(LE32(v.data())) : 0;
}

// The width of the answer decides how it is read: four bytes or more as a 32-bit value, two or
// three as a signed 16-bit one, so FF FF gives -1, and a single byte gives 0. When it returns
// false, out keeps its old value.
bool QueryInt(DmpJob& job, std::uint16_t id, int type, std::int32_t& out) {
    std::vector<std::uint8_t> v;
    if (!QueryDatabase(job, id, type, v) || v.empty())
        return false;
    out = v.size() >= 4 ? Int32Of(v) : Int16Of(v);
    return true;
}

// There is no bounds check. CompleteRecord reads up to index 97, so the settings array must hold
// at least 98 entries.
std::int32_t& Setting(DmpJob& job, std::size_t i) {
    return job.settings[i];
}

// The record {int32 key, 8 bytes, int32 value} whose key equals the setting.
bool KeyedValue(DmpJob& job, std::uint16_t id, std::int32_t key, std::int32_t& out) {
    std::vector<std::uint8_t> v;
    if (!QueryDatabase(job, id, Drv, v))
        return false;
    // The first matching record wins, and a tail shorter than 16 bytes is ignored. Without a match
    // out stays as it was, and the caller falls back to its own default.
    for (std::size_t at = 0; at + 16 <= v.size(); at += 16)
        if (std::int32_t(LE32(v.data() + at)) == key) {
            out = std::int32_t(LE32(v.data() + at + 12));
            return true;
        }
    return false;
}

// The answer is a list of {int32 index, int32 value} pairs. It is fetched whole before the first
// write, so the database sees the settings without any override. A later pair for the same index
// replaces an earlier one, and an index outside the array is skipped.
void ApplyOverrides(DmpJob& job) {
    std::vector<std::uint8_t> v;
    if (!QueryDatabase(job, MPD_DRV_SETTING_OVERRIDES, Drv, v))
        return;
    for (std::size_t at = 0; at + 8 <= v.size(); at += 8) {
        const std::int32_t index = std::int32_t(LE32(v.data() + at));
        if (index >= 0 && std::size_t(index) < job.settings.size())
            job.settings[std::size_t(index)] = std::int32_t(LE32(v.data() + at + 4));
    }
}

// Fills in the fields of a fetched record that depend on the settings. It leaves job.settings with
// this record's overrides applied, so the driver queries LoadPrintModes makes afterwards see the
// settings of the record completed last.
void CompleteRecord(DmpJob& job, PrintModeRecord& r, bool first) {
    // Each record starts from the saved settings; otherwise the second would inherit the overrides
    // of the first.
    job.settings = job.savedSettings;
    // Setting 0 must be in place before the overrides and the queries below, since the database
    // receives it with the array. The second record always gets 1, the first only when setting 18
    // is 2 and spans are not mixed.
    Setting(job, 0) = first ? ((Setting(job, 18) == 2 && !(job.flags & FlagMixedSpans)) ? 1 : 0) : 1;
    ApplyOverrides(job);
    const std::int32_t s16 = Setting(job, 16), s17 = Setting(job, 17), s18 = Setting(job, 18),
                       s52 = Setting(job, 52), s82 = Setting(job, 82), s83 = Setting(job, 83);
    std::int32_t v = 0;
    const int balanceOff = PmrGet16(r, PMR_BALANCE_OFF);
    // The database's answer comes first, then a default taken from the balance field of the
    // fetched image. Setting 18 equal to 3 overrules both.
    std::int32_t rgbCorrection = QueryInt(job, MPD_DRV_RGB_CORRECTION, Drv, v) ? std::int16_t(v)
                                 : (balanceOff == 1 || balanceOff == 2)        ? 0
                                                                               : 1;
    if (s18 == 3)
        rgbCorrection = 2;
    PmrSet16(r, PMR_RGB_CORRECTION, rgbCorrection);
    // With setting 18 at 0 the database is not asked: the first record takes 3 or 0 by setting 82
    // and the second takes 2. For other values the keyed table decides, and the last branch serves
    // only when it has no matching key.
    std::int32_t colourMode;
    if (s18 == 0)
        colourMode = first ? (s82 == 1 ? 3 : 0) : 2;
    else if (KeyedValue(job, MPD_DRV_COLOUR_MODES, s18, v))
        colourMode = v;
    else
        colourMode = s18 == 1 ? (s82 == 1 ? 3 : 0) : 2;
    PmrSet16(r, PMR_COLOUR_MODE, colourMode);
    // The database's table wins. Without a matching key, settings 0, 2 and 3 give 10, 18 and 22,
    // and anything else, 1 included, gives 14.
    std::int32_t gamma;
    if (KeyedValue(job, MPD_DRV_GAMMA_CODES, s17, v))
        gamma = v;
    else
        gamma = s17 == 0 ? 10 : s17 == 2 ? 18 : s17 == 3 ? 22 : 14;
    PmrSet16(r, PMR_GAMMA_CODE, gamma);
    PmrSet16(r, PMR_VALUE54, s16 == 0 ? 0 : s16 == 1 ? 2 : s16 == 2 ? 3 : 5);
    // Settings 11 to 15 go into five adjacent 16-bit fields, so their order in the array must
    // match the order in the record.
    for (int i = 0; i < 5; ++i)
        PmrSet16(r, PMR_BALANCE_C + 2 * std::size_t(i), std::int16_t(Setting(job, 11 + std::size_t(i))));
    PmrSet16(r, PMR_RGB_OUTPUT, 0);
    // The form-feed flag first, so that the page length beside it follows the final flag.
    if (s52 == 5)
        PmrSet16(r, PMR_FORM_FEED, 1);
    PmrSet16(r, PMR_PAGE_WIDTH, job.pageWidth);
    PmrSet16(r, PMR_FORM_FEED_LENGTH, PmrGet16(r, PMR_FORM_FEED) == 1 ? job.pageLength : 0);
    PmrSet16(r, PMR_VALUE128, 0);
    // Written only when the condition holds; otherwise the value fetched from the database stays.
    // The same goes for the next field.
    if (s52 == 4 || Setting(job, 70) == 1)
        PmrSet16(r, PMR_KEY108, 1);
    if (s83 == 1 || s83 == 2)
        PmrSet16(r, PMR_VALUE162, s83);
    // Must happen before LoadPrintModes compares the two resolutions: once they are equal, say 600
    // and 600, the half-width test (600 against 300) fails and FlagPlaneStore stays off.
    if (Setting(job, 8) == 5 && (job.flags & FlagDotGridEqual)) {
        PmrSet16(r, PMR_DOT_XRES, PmrGet16(r, PMR_XRES));
        PmrSet16(r, PMR_DOT_YRES, PmrGet16(r, PMR_YRES));
    }
    PmrSet16(r, PMR_VALUE88, QueryInt(job, MPD_DRV_VALUE_88, Drv, v) ? std::int16_t(v) : 256);
    PmrSet32(r, PMR_SETTING96, Setting(job, 96));
    PmrSet32(r, PMR_SETTING97, Setting(job, 97));
}

// Copies the bytes into a node the list owns and adds it at the end, so commands keep the order in
// which they were appended. Both mode records must exist already.
ExtraCommandNode* AppendNode(DmpJob& job, std::int16_t kind, const std::uint8_t* bytes, std::size_t length) {
    auto* node =
        new ExtraCommandNode{kind, 0, std::uint32_t(length), new std::uint8_t[length ? length : 1], nullptr};
    if (length)
        std::memcpy(node->bytes, bytes, length);
    // Walking the links rather than the nodes lets an empty list take the same path: the head
    // itself is then the link to fill.
    ExtraCommandNode** tail = &job.mode1->extraCommands;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    // Both records share one chain of nodes. The head is copied each time because the first append
    // changes it from null; FreeExtraCommands relies on this sharing and frees through the first
    // record only.
    if (job.mode2 != job.mode1)
        job.mode2->extraCommands = job.mode1->extraCommands;
    return node;
}

// Works in two steps: the database translates the sub-id into a value name, then the printer is
// asked for the value of that name. The sub-id travels in job.subId and goes back to 0 even on
// failure, so that later root queries do not carry it.
bool ReadNamedValue(DmpJob& job, std::int32_t subId, std::vector<std::uint8_t>& out) {
    job.subId = subId;
    std::vector<std::uint8_t> name;
    const bool named = QueryDatabase(job, MPD_ROOT_PRINTER_VALUE_NAME, Root, name);
    job.subId = 0;
    return named && ReadPrinterValue(job, Utf16Of(name), out);
}

} // namespace

// Little-endian and signed: FE FF gives -2. Fewer than two bytes give 0, which a caller cannot
// tell from a real zero.
std::int16_t Int16Of(const std::vector<std::uint8_t>& v) {
    return v.size() >= 2 ? std::int16_t(LE16(v.data())) : 0;
}

// Stops at the first zero character, so padding and terminators behind the text do no harm. An odd
// last byte is ignored.
std::u16string Utf16Of(const std::vector<std::uint8_t>& v) {
    std::u16string s;
    for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
        const char16_t c = char16_t(v[i] | v[i + 1] << 8);
        if (!c)
            break;
        s.push_back(c);
    }
    return s;
}

// The first call asks for the size, the second fetches the data. On false out is empty; on true it
// can still be empty if the second call reports no bytes, which is why QueryInt checks for that.
// sizeResult receives the answer of the first call only and is not written when the library has no
// entry point.
bool QueryDatabase(DmpJob& job, std::uint16_t id, int type, std::vector<std::uint8_t>& out,
                   std::int32_t* sizeResult) {
    out.clear();
    const MpdAccessFn fn = Entry(job, type);
    if (!fn)
        return false;
    const MpdQueryContext c = QueryContext(job, type, id);
    std::uint32_t size = 0;
    const std::int32_t r = fn(id, &c, 0, nullptr, &size);
    if (sizeResult)
        *sizeResult = r;
    // Only the "more data" answer with a size counts as success here; a plain OK to the size call
    // means there is nothing to fetch.
    if (r != MPD_MORE_DATA || size == 0)
        return false;
    out.assign(size, 0);
    std::uint32_t got = size;
    if (fn(id, &c, size, out.data(), &got) != MPD_OK) {
        out.clear();
        return false;
    }
    // The second call may report a different length. It can shorten the result but not stretch it
    // past what was allocated.
    out.resize(std::min(got, size));
    return true;
}

// Turns a file name from the database into a full path in the driver folder, or returns an empty
// string. Unlike QueryDatabase it also accepts OK as the answer to the size call. "Not found"
// leaves the last error alone, while a failing query sets it, so a caller can tell the two apart.
std::u16string QueryDriverFile(DmpJob& job, std::uint16_t id) {
    const MpdAccessFn fn = Entry(job, Drv);
    if (!fn)
        return {};
    const MpdQueryContext c = QueryContext(job, Drv, id);
    std::uint32_t size = 0;
    const std::int32_t r = fn(id, &c, 0, nullptr, &size);
    if (r == MPD_NOT_FOUND)
        return {};
    if ((r != MPD_OK && r != MPD_MORE_DATA) || size == 0) {
        sys::SetLastError(87);
        return {};
    }
    std::vector<std::uint8_t> v(size);
    if (fn(id, &c, size, v.data(), &size) != MPD_OK) {
        sys::SetLastError(87);
        return {};
    }
    const std::u16string name = Utf16Of(v);
    if (name.empty() || job.driverFolder.empty())
        return {};
    return job.driverFolder + u"\\" + name;
}

// Fetches a value by name and returns it with two extra zero bytes, so out is two bytes longer
// than the stored data. On false out is empty.
bool ReadPrinterValue(DmpJob& job, const std::u16string& name, std::vector<std::uint8_t>& out) {
    out.clear();
    if (name.empty())
        return false;
    qp::DWORD need = 0;
    qp::GetPrinterW(job.printer, 2, nullptr, 0, &need);
    if (need == 0)
        return false;
    std::vector<std::uint8_t> info(need);
    if (!qp::GetPrinterW(job.printer, 2, info.data(), need, &need))
        return false;
    // The strings of this structure lie inside the info buffer, so the names are copied out and
    // the buffer has to outlive the pointer.
    const auto* p2 = reinterpret_cast<const qp::PRINTER_INFO_2W*>(info.data());
    const std::u16string port = p2->pPortName ? p2->pPortName : u"";
    const std::u16string printer = p2->pPrinterName ? p2->pPrinterName : u"";
    const bool uncPort = port.size() >= 2 && port[0] == u'\\' && port[1] == u'\\';
    std::vector<std::uint8_t> data;
    // The spooler is asked only when there is no server name and the port is not a UNC path;
    // either one sends the search to the registry.
    if (!p2->pServerName && !uncPort) {
        qp::DWORD type = 0, size = 0;
        const qp::DWORD r = qp::GetPrinterDataW(job.printer, name.c_str(), &type, nullptr, 0, &size);
        if ((r != 0 && r != qp::ERROR_MORE_DATA) || size == 0)
            return false;
        data.assign(size, 0);
        if (qp::GetPrinterDataW(job.printer, name.c_str(), &type, data.data(), size, &size) != 0)
            return false;
        data.resize(size);
    } else {
        // The key path: a "\\server\share" port with its share replaced by the printer name,
        // else the printer name itself.
        std::u16string path = printer;
        if (uncPort) {
            const auto last = port.rfind(u'\\');
            // With port "\\srv\share" and printer "\\srv\Laser" the path becomes "\\srv\Laser". A
            // printer name without a backslash is taken whole.
            path =
                port.substr(0, last + 1) +
                printer.substr(printer.rfind(u'\\') == std::u16string::npos ? 0 : printer.rfind(u'\\') + 1);
        }
        qp::HKEY root = qp::HKEY_LOCAL_MACHINE;
        bool remote = false;
        std::u16string printerName = path;
        // Splits "\\srv\Laser" into the machine "\\srv" and the key name "Laser". The search
        // starts at index 2 to pass over the leading backslashes. A path that does not begin with
        // a backslash is looked up in the local registry.
        if (path.size() > 2 && path[0] == u'\\') {
            const auto slash = path.find(u'\\', 2);
            if (slash == std::u16string::npos)
                return false;
            const std::string machine = "\\\\" + sys::Narrow(path.substr(2, slash - 2));
            printerName = path.substr(slash + 1);
            if (qp::RegConnectRegistryA(machine.c_str(), qp::HKEY_LOCAL_MACHINE, &root) != 0)
                return false;
            // Remembers that root came from a connection and has to be closed; the predefined
            // local key is not closed.
            remote = true;
        }
        const std::u16string key =
            u"System\\CurrentControlSet\\Control\\Print\\Printers\\" + printerName + u"\\PrinterDriverData";
        qp::HKEY k = nullptr;
        bool ok = qp::RegOpenKeyExW(root, key.c_str(), 0, qp::KEY_READ, &k) == 0;
        if (ok) {
            qp::DWORD type = 0, size = 0;
            const qp::LONG r = qp::RegQueryValueExW(k, name.c_str(), nullptr, &type, nullptr, &size);
            // A registry size query without a buffer normally succeeds with 0, so that answer is
            // accepted beside 234.
            ok = (r == 0 || r == 234) && size > 0;
            if (ok) {
                data.assign(size, 0);
                ok = qp::RegQueryValueExW(k, name.c_str(), nullptr, &type, data.data(), &size) == 0;
                data.resize(size);
            }
            qp::RegCloseKey(k);
        }
        if (remote)
            qp::RegCloseKey(root);
        // Failure is acted on only here, after both keys have been closed, so no path leaves a
        // handle open.
        if (!ok)
            return false;
    }
    // Readers take the data as UTF-16 text: always keep two zero bytes behind it.
    out = std::move(data);
    out.push_back(0);
    out.push_back(0);
    return true;
}

// Translates settings and database answers into job flags. It has to run before LoadPrintModes,
// which chooses its records and steps by them. Flags are only added here, never cleared.
bool ReadJobOptions(DmpJob& job) {
    const std::int32_t s6 = job.settings[6], s18 = job.settings[18];
    // Setting 6 picks mode 1 or 2 directly, and 3 leaves the choice to mixedChoice: 1 mixes both,
    // 2 means mode 1 and 3 means mode 2.
    if (s6 == 3 && job.mixedChoice == 1)
        job.flags |= FlagMixedSpans;
    if (s6 == 1 || (s6 == 3 && job.mixedChoice == 2))
        job.flags |= FlagMode1;
    if (s6 == 2 || (s6 == 3 && job.mixedChoice == 3))
        job.flags |= FlagMode2;
    if (s18 == 0)
        job.flags |= FlagTwoSets;
    std::int32_t v = 0;
    if (QueryInt(job, MPD_ROOT_DOT_GRID_EQUAL, Root, v) && v == 1)
        job.flags |= FlagDotGridEqual;
    if (QueryInt(job, MPD_ROOT_PRINTER_CODE, Root, v) && v == 1)
        job.flags |= FlagPrinterCode;
    if (QueryInt(job, MPD_ROOT_CALIBRATION, Root, v) && v == 1)
        job.flags |= FlagCalibration;
    if (QueryInt(job, MPD_DRV_TABLE_MODE, Drv, v) && v == 1)
        job.flags |= FlagTableFile;
    // Here any answer counts, 0 included; the flag records that the database gave none.
    if (QueryInt(job, MPD_DRV_OUTPUT_INIT_VALUE, Drv, v))
        job.value103D = std::uint16_t(v);
    else
        job.flags |= FlagOutputInit;
    // A non-zero high byte carries the depth and marks a change: 0x0818 gives depth 8 with the
    // flag, while 0x0018 gives 24 without it.
    const int high = job.bitsGiven >> 8;
    if (high) {
        job.flags |= FlagDepthChange;
        job.depth = std::uint16_t(high);
    } else {
        job.depth = std::uint16_t(job.bitsGiven & 0xFF);
    }
    return true;
}

// Builds the print mode records: fetch the images, complete them from the settings, then add table
// names, printer code and extra commands. With a single set mode1 and mode2 are the same object,
// so it may be deleted only once. On failure the records stay attached to the job.
LoadResult LoadPrintModes(DmpJob& job) {
    const bool two = job.flags & (FlagMixedSpans | FlagTwoSets);
    job.mode1 = new PrintModeRecord{};
    job.mode2 = two ? new PrintModeRecord{} : job.mode1;
    job.savedSettings = job.settings;
    // A database without a print mode for these settings (size answer 1) is a quiet refusal.
    bool quiet = false;
    // The fetch works on a copy of the settings; the job's own array is not changed by it.
    auto fetch = [&](PrintModeRecord& r, std::int32_t mode, std::int32_t selector) {
        const std::vector<std::int32_t> keep = job.settings;
        job.settings[6] = mode;
        job.settings[8] = selector;
        std::vector<std::uint8_t> v;
        std::int32_t sizeResult = MPD_OK;
        const bool ok =
            QueryDatabase(job, MPD_DRV_PRINT_MODE, Drv, v, &sizeResult) && v.size() >= MPD_PRINT_MODE_IMAGE;
        if (ok)
            std::memcpy(r.image, v.data(), MPD_PRINT_MODE_IMAGE);
        // Overwritten by each fetch. As the two fetches are joined by &&, it describes the one
        // that failed.
        quiet = sizeResult == MPD_NO_BRANCH;
        job.settings = keep;
        return ok;
    };
    bool ok;
    if (job.flags & FlagMixedSpans) {
        ok = fetch(*job.mode1, 1, job.selector1) && fetch(*job.mode2, 2, job.selector2);
    } else {
        // Mode 3 is no mode of its own: without mixed spans it is resolved to 1 or 2, with the
        // selector belonging to it.
        std::int32_t mode = job.settings[6], selector = job.settings[8];
        if (mode == 3) {
            const bool m1 = job.flags & FlagMode1;
            mode = m1 ? 1 : 2;
            selector = m1 ? job.selector1 : job.selector2;
        }
        ok = fetch(*job.mode1, mode, selector);
        // Two sets without mixed spans start from the same image and differ only through
        // CompleteRecord.
        if (ok && job.mode2 != job.mode1)
            *job.mode2 = *job.mode1;
    }
    if (!ok) {
        if (quiet)
            return LoadResult::FailedQuietly;
        sys::SetLastError(87);
        return LoadResult::Failed;
    }
    // Must come before CompleteRecord, which copies the page size into the records. It changes the
    // job's own values, so a second run would add the offsets again.
    if (job.topOffset || job.leftOffset) {
        job.pageLength += job.topOffset;
        job.pageWidth += job.leftOffset;
    }
    CompleteRecord(job, *job.mode1, true);
    if (job.mode2 != job.mode1)
        CompleteRecord(job, *job.mode2, false);

    if (job.driverFolder.empty())
        return LoadResult::Failed;
    if (job.flags & FlagTableFile) {
        job.tableFolder = job.driverFolder;
        // The records borrow the text of job.tableFolder; whoever assigns that string again must
        // set both pointers anew.
        job.mode1->tableFolder = job.mode2->tableFolder = job.tableFolder.c_str();
        std::vector<std::uint8_t> v;
        if (QueryDatabase(job, MPD_DRV_TABLE_NAME, Drv, v)) {
            const std::string name = sys::Narrow(Utf16Of(v));
            // At most 15 characters, so that a zero byte remains in the 16-byte field. A longer or
            // empty name leaves the fetched one in place.
            if (!name.empty() && name.size() < 16) {
                std::memset(job.mode1->image + PMR_TABLE_NAME, 0, 16);
                std::memcpy(job.mode1->image + PMR_TABLE_NAME, name.data(), name.size());
            }
        }
        if (job.flags & FlagCalibration) {
            // Without the printer's calibration value calibration is off; with it, the job
            // prints from the calibrated copy when one can be made, else from the base table.
            std::vector<std::uint8_t> value;
            if (!ReadNamedValue(job, CalibrationValueSubId, value))
                job.flags &= ~FlagCalibration;
            else
                CalibrateTables(job, Utf16Of(value));
        }
        job.mode1->image[43] = 0;
        std::memcpy(job.mode2->image + PMR_TABLE_NAME, job.mode1->image + PMR_TABLE_NAME, 16);
    }
    if (job.flags & FlagPrinterCode) {
        std::vector<std::uint8_t> value;
        if (ReadNamedValue(job, 216, value)) {
            const std::string code = sys::Narrow(Utf16Of(value));
            std::memset(job.mode1->image + PMR_PRINTER_CODE, 0, 6);
            // A code of six characters fills the field with no terminator inside it, a shorter one
            // is padded with zeros and a longer one is cut.
            std::memcpy(job.mode1->image + PMR_PRINTER_CODE, code.data(),
                        std::min<std::size_t>(6, code.size()));
            std::memcpy(job.mode2->image + PMR_PRINTER_CODE, job.mode1->image + PMR_PRINTER_CODE, 8);
        }
    }
    LoadExtraCommands(job);
    const PrintModeRecord& r = *job.mode1;
    // Holds when the dot grid is twice as fine across but equal down, such as 600 x 600 pixels on
    // 1200 x 600 dots. Only the first record is examined, after CompleteRecord has settled its dot
    // resolution.
    if (PmrGet16(r, PMR_XRES) == PmrGet16(r, PMR_DOT_XRES) / 2 &&
        PmrGet16(r, PMR_YRES) == PmrGet16(r, PMR_DOT_YRES))
        job.flags |= FlagPlaneStore;
    return LoadResult::Done;
}

// Appends the database's own block first, then one text command per listed sub-id, in list order.
// A missing block, list or value is not an error, so the result is always true.
bool LoadExtraCommands(DmpJob& job) {
    std::vector<std::uint8_t> block;
    if (QueryDatabase(job, MPD_DRV_EXTRA_BLOCK, Drv, block))
        AppendNode(job, 0, block.data(), block.size());
    std::vector<std::uint8_t> ids;
    if (!QueryDatabase(job, MPD_ROOT_EXTRA_SUBIDS, Root, ids))
        return true;
    for (std::size_t at = 0; at + 4 <= ids.size(); at += 4) {
        const std::int32_t sub = std::int32_t(LE32(ids.data() + at));
        std::vector<std::uint8_t> value, prefix;
        if (!ReadNamedValue(job, sub, value))
            continue;
        // The sub-id has to be set again, because ReadNamedValue has put it back to 0. A missing
        // prefix comes back empty, and the value then stands alone.
        job.subId = sub;
        QueryDatabase(job, MPD_ROOT_EXTRA_PREFIX, Root, prefix);
        job.subId = 0;
        const std::string text = sys::Narrow(Utf16Of(prefix) + Utf16Of(value));
        // The length includes the terminating zero, so that byte is part of the stored command.
        AppendNode(job, 2, reinterpret_cast<const std::uint8_t*>(text.c_str()), text.size() + 1);
    }
    return true;
}

// The first call appends a node; later calls swap its bytes, so the list holds one page number
// command that keeps its place. Nothing happens before the records exist.
void QueuePageNumber(DmpJob& job, std::int32_t page) {
    if (!job.mode1)
        return;
    // The number must fit one byte. Up to 255 it is used as it is; beyond that the remainder by
    // 255 is taken, so 256 gives 1, 300 gives 45 and 510 gives 0.
    const std::uint8_t nn = std::uint8_t(page <= 255 ? page : page % 255);
    const std::uint8_t bytes[6] = {0x1B, 0x28, 0x71, 0x01, 0x00, nn};
    if (!job.pageNumberNode) {
        job.pageNumberNode = AppendNode(job, 0, bytes, 6);
        return;
    }
    delete[] job.pageNumberNode->bytes;
    job.pageNumberNode->bytes = new std::uint8_t[6];
    std::memcpy(job.pageNumberNode->bytes, bytes, 6);
}

// Frees the shared chain once, through the first record, so it has to run while the records still
// exist. Both heads and pageNumberNode are cleared, or QueuePageNumber would write into a freed
// node.
void FreeExtraCommands(DmpJob& job) {
    if (!job.mode1)
        return;
    for (ExtraCommandNode* n = job.mode1->extraCommands; n;) {
        ExtraCommandNode* next = n->next;
        delete[] n->bytes;
        delete n;
        n = next;
    }
    job.mode1->extraCommands = nullptr;
    if (job.mode2)
        job.mode2->extraCommands = nullptr;
    job.pageNumberNode = nullptr;
}

} // namespace dmp
