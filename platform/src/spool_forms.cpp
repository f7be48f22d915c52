// Spooler core, driver side: the forms a printer offers (the built-in standard sizes, then the
// forms of its driver's description) and the DEVMODE its driver makes. A driver is known by its
// spooler key; its description is the INI file its "Data File" value names, read afresh on every
// call, so a test that rewrites it sees the change at once.
#include "spool_internal.h"

#include "qp/error.h"
#include "qp/profile.h"
#include "qp/runtime.h"
#include "qp/version.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qp {

namespace {

namespace sd = spool::detail;
using sd::Form;

// FormsOf turns these rows into Form records marked FORM_BUILTIN. Sizes use the same unit as the
// forms of a driver's description, so both kinds can share one list.
struct BuiltInForm {
    const char* name;
    LONG width, length; // thousandths of a millimetre
    short paperCode;
};
// Row order is visible outside: FormsOf, and through it EnumFormsA, lists the forms in this order.
constexpr std::array kBuiltInForms{
    BuiltInForm{"Letter", 215900, 279400, DMPAPER_LETTER},
    BuiltInForm{"Tabloid", 279400, 431800, 3},
    BuiltInForm{"Legal", 215900, 355600, 5},
    BuiltInForm{"Executive", 184150, 266700, 7},
    BuiltInForm{"A3", 297000, 420000, 8},
    BuiltInForm{"A4", 210000, 297000, DMPAPER_A4},
    BuiltInForm{"A5", 148000, 210000, 11},
    BuiltInForm{"B4 (JIS)", 257000, 364000, 12},
    BuiltInForm{"B5 (JIS)", 182000, 257000, 13},
    BuiltInForm{"Envelope #10", 104775, 241300, 20},
    BuiltInForm{"Envelope DL", 110000, 220000, 27},
    BuiltInForm{"Envelope C5", 162000, 229000, 28},
};

// The public part's size by family: the 9x record ends before the panning fields.
constexpr WORD kDevModeSizeNt = sizeof(DEVMODEA);
// The offset of the first panning field equals the byte count of everything before it, so the 9x
// size follows the structure's layout.
constexpr WORD kDevModeSize9x = offsetof(DEVMODEA, dmPanningWidth);
// Thousandths of a millimetre per DEVMODE paper unit (tenths).
constexpr LONG kFormUnitsPerPaperUnit = 100;
// Room for the key names of a [Forms] section, counted with their terminators. The profile call
// cuts a longer list short.
constexpr DWORD kListBuffer = 32768;
// A value may have 255 characters and its terminator; the profile call truncates longer text.
constexpr DWORD kValueBuffer = 256;

// An absent key and a key with no text both come back as an empty string, and callers treat the
// two alike.
std::string ProfileValue(const std::string& file, const char* section, const char* key) {
    char value[kValueBuffer] = {};
    GetPrivateProfileStringA(section, key, "", value, sizeof value, file.c_str());
    return value;
}

// Decimal or 0x hex; `fallback` when the key is absent.
unsigned long ProfileNumber(const std::string& file, const char* key, unsigned long fallback) {
    const std::string text = ProfileValue(file, "Driver", key);
    // Base 0 lets the prefix choose the radix, so "600" and "0x258" both give 600. The fallback
    // covers empty text alone: a value that does not start with a number gives 0.
    return text.empty() ? fallback : strtoul(text.c_str(), nullptr, 0);
}

// Reads the section in two steps: first the names of its keys, then the value of each name as
// "width length" in thousandths of a millimetre. The key name becomes the form name.
std::vector<Form> DescriptionForms(const std::string& file) {
    std::vector<char> keys(kListBuffer);
    // A null key asks for the section's key names, each ended by a null, with one more null after
    // the last. The buffer starts zeroed, so an empty section ends the loop at once.
    GetPrivateProfileStringA("Forms", nullptr, "", keys.data(), kListBuffer, file.c_str());
    std::vector<Form> forms;
    // Steps over the name and its terminator to the next name; an empty name marks the end of the
    // list.
    for (const char* key = keys.data(); *key; key += std::strlen(key) + 1) {
        const std::string size = ProfileValue(file, "Forms", key);
        char* rest = nullptr;
        // strtoul leaves `rest` just after the first number, and the second parse goes on from
        // there. "100000 50000" gives width 100000, then skips the space and gives length 50000.
        const auto width = LONG(strtoul(size.c_str(), &rest, 10));
        const auto length = LONG(strtoul(rest, nullptr, 10));
        // An entry with a missing, zero or unreadable dimension is left out without an error, so
        // the remaining forms still load.
        if (width > 0 && length > 0)
            forms.push_back({key, width, length, DMPAPER_USER, FORM_PRINTER});
    }
    return forms;
}

// Cuts the name to 31 bytes. Clearing the field first keeps it null-terminated and leaves no old
// bytes behind a shorter name.
void CopyName(BYTE (&field)[32], std::string_view name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name.data(), std::min(name.size(), sizeof field - 1));
}

// Makes the driver's default DEVMODE: the public part in the running family's size, then `extra`
// bytes of private area. PrinterDevMode compares a stored record with this one.
std::vector<BYTE> DriverDevMode(std::string_view printer, const sd::DriverDescription& driver) {
    const WORD size = IsWin9x() ? kDevModeSize9x : kDevModeSizeNt;
    // The vector is zero-filled, and nothing below writes past the public part, so the private
    // area starts as zeros.
    std::vector<BYTE> bytes(size + driver.extra);
    // The full structure is filled for both families; the final copy takes the first `size` bytes
    // of it, which drops the panning fields on 9x.
    DEVMODEA dm{};
    CopyName(dm.dmDeviceName, printer);
    dm.dmSpecVersion = DM_SPECVERSION;
    dm.dmDriverVersion = driver.version;
    // dmSize and dmDriverExtra must add up to the vector's length, because MergeDevMode finds the
    // private area and its length from them.
    dm.dmSize = size;
    dm.dmDriverExtra = driver.extra;
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_PRINTQUALITY | DM_COLOR | DM_YRESOLUTION;
    dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dmCopies = 1;
    dm.dmPrintQuality = short(driver.xResolution);
    dm.dmYResolution = short(driver.yResolution);
    dm.dmColor = driver.color ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    const auto forms = sd::FormsOf(driver);
    if (const Form* form = sd::FindForm(forms, driver.form)) {
        dm.dmFields |= DM_FORMNAME;
        CopyName(dm.dmFormName, form->name);
        dm.dmPaperSize = form->paperCode;
        // DEVMODE counts paper in tenths of a millimetre, so A4's 210000 by 297000 becomes 2100 by
        // 2970. The division drops any remainder.
        dm.dmPaperWidth = short(form->width / kFormUnitsPerPaperUnit);
        dm.dmPaperLength = short(form->length / kFormUnitsPerPaperUnit);
    }
    std::memcpy(bytes.data(), &dm, size);
    return bytes;
}

// Reads a little-endian 16-bit value bytewise, so `at` needs no alignment: bytes 2C 01 give
// 0x012C, which is 300. The caller must make sure that `at + 1` is inside the span.
WORD Word(std::span<const BYTE> bytes, std::size_t at) {
    return WORD(bytes[at] | bytes[at + 1] << 8);
}

// The public fields that `in` names, and its private area when it has the driver's size.
void MergeDevMode(std::vector<BYTE>& out, const DEVMODEA& in) {
    DEVMODEA dm{};
    // Works on a full-size copy. With the shorter 9x record its tail may hold private bytes or
    // zeros, which does no harm because just dmSize bytes are written back.
    std::memcpy(&dm, out.data(), std::min(out.size(), sizeof dm));
    // Pairs a dmFields bit with the member it governs, so the members of type short can share one
    // loop.
    struct Field {
        DWORD bit;
        short DEVMODEA::*member;
    };
    // A pointer to member fits one type, so this table takes the short members; the form name,
    // media type and ICM method are handled separately below.
    static constexpr std::array kFields{
        Field{DM_ORIENTATION, &DEVMODEA::dmOrientation},
        Field{DM_PAPERSIZE, &DEVMODEA::dmPaperSize},
        Field{DM_PAPERLENGTH, &DEVMODEA::dmPaperLength},
        Field{DM_PAPERWIDTH, &DEVMODEA::dmPaperWidth},
        Field{DM_COPIES, &DEVMODEA::dmCopies},
        Field{DM_PRINTQUALITY, &DEVMODEA::dmPrintQuality},
        Field{DM_COLOR, &DEVMODEA::dmColor},
        Field{DM_YRESOLUTION, &DEVMODEA::dmYResolution},
    };
    for (const auto& field : kFields)
        if (in.dmFields & field.bit)
            dm.*field.member = in.*field.member;
    if (in.dmFields & DM_FORMNAME)
        std::memcpy(dm.dmFormName, in.dmFormName, sizeof dm.dmFormName);
    if (in.dmFields & DM_MEDIATYPE)
        dm.dmMediaType = in.dmMediaType;
    if (in.dmFields & DM_ICMMETHOD)
        dm.dmICMMethod = in.dmICMMethod;
    // Flags are added and none are cleared, so fields the driver had already set stay marked as
    // valid beside the caller's.
    dm.dmFields |= in.dmFields;
    // dmSize here is still the driver's own, whatever size the caller's record states, so the
    // public part keeps its length and the private area is not overwritten.
    std::memcpy(out.data(), &dm, dm.dmSize);
    // Private bytes make sense just for the same layout, so both sizes must agree. That also makes
    // the copy fit, as `out` holds dmSize + dmDriverExtra bytes. The caller's private area must
    // follow its public part directly in memory.
    if (in.dmDriverExtra == dm.dmDriverExtra && in.dmSize == dm.dmSize)
        std::memcpy(out.data() + dm.dmSize, reinterpret_cast<const BYTE*>(&in) + in.dmSize, in.dmDriverExtra);
}

} // namespace

namespace {

struct PrinterDriver {
    sd::PrinterFacts printer;
    sd::DriverDescription driver;
};

// The printer of a handle and its driver; nothing with the last error set (6 for a bad handle).
std::optional<PrinterDriver> ReadPrinterDriver(HANDLE h) {
    const auto ref = sd::LookupHandle(h);
    // A live handle without a printer name is refused like a stale one, since forms and a DEVMODE
    // need a printer to belong to.
    if (!ref || ref->printer.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    PrinterDriver found;
    if (!sd::ReadPrinterFacts(ref->server, ref->printer, found.printer))
        return std::nullopt;
    // A failure here passes on the error that ReadDriverDescription set, so callers must not
    // replace it.
    auto driver = sd::ReadDriverDescription(found.printer.driver);
    if (!driver)
        return std::nullopt;
    found.driver = std::move(*driver);
    return found;
}

} // namespace

std::optional<sd::DriverDescription> sd::ReadDriverDescription(std::string_view driver) {
    DriverDescription description;
    if (EqualNoCase(driver, spool::STANDIN_DRIVER))
        return description;
    const std::string key = DriverKeyPath(driver);
    if (key.empty()) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return std::nullopt;
    }
    description.library = RegReadString(HKEY_LOCAL_MACHINE, key, "Driver", "");
    const std::string file = RegReadString(HKEY_LOCAL_MACHINE, key, "Data File", "");
    description.dataFile = file;
    if (file.empty())
        return description;
    description.xResolution = int(ProfileNumber(file, "XResolution", 600));
    // The horizontal value just read is the fallback, so a file with XResolution=1200 alone
    // describes 1200 by 1200. This line must therefore stay after the one above.
    description.yResolution = int(ProfileNumber(file, "YResolution", description.xResolution));
    description.version = WORD(ProfileNumber(file, "DriverVersion", description.version));
    description.extra = WORD(ProfileNumber(file, "DriverExtra", 0));
    description.color = ProfileNumber(file, "Color", 1) != 0;
    // An absent or empty entry keeps the form name that DriverDescription starts with.
    if (std::string form = ProfileValue(file, "Driver", "Form"); !form.empty())
        description.form = std::move(form);
    description.forms = DescriptionForms(file);
    return description;
}

// Built-in forms come first. A description form with a built-in name is still listed, but FindForm
// stops at the built-in one.
std::vector<Form> sd::FormsOf(const DriverDescription& driver) {
    std::vector<Form> forms;
    for (const auto& f : kBuiltInForms)
        forms.push_back({f.name, f.width, f.length, f.paperCode, FORM_BUILTIN});
    forms.insert(forms.end(), driver.forms.begin(), driver.forms.end());
    return forms;
}

// The result points into `forms`, so it holds as long as that vector lives and is not changed;
// null means no form has the name. Case is ignored.
const Form* sd::FindForm(const std::vector<Form>& forms, std::string_view name) {
    const auto it =
        std::find_if(forms.begin(), forms.end(), [&](const Form& f) { return EqualNoCase(f.name, name); });
    return it == forms.end() ? nullptr : &*it;
}

// A stored DEVMODE is used when it still fits the driver. If the description's DriverExtra goes
// from 0 to 64, the lengths differ and a fresh default is returned instead.
std::vector<BYTE> sd::PrinterDevMode(const PrinterFacts& printer, const DriverDescription& driver) {
    std::vector<BYTE> made = DriverDevMode(printer.name, driver);
    const auto& stored = printer.devMode;
    constexpr std::size_t kSizeAt = offsetof(DEVMODEA, dmSize), kExtraAt = offsetof(DEVMODEA, dmDriverExtra);
    // The length test must come first, as it keeps both Word reads inside the stored bytes.
    // Comparing the two size fields as well catches records of equal length that are divided
    // differently.
    if (stored.size() >= kExtraAt + 2 && stored.size() == made.size() &&
        Word(stored, kSizeAt) == Word(made, kSizeAt) && Word(stored, kExtraAt) == Word(made, kExtraAt))
        return stored;
    return made;
}

BOOL EnumFormsA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
    const auto found = ReadPrinterDriver(printer);
    if (!found)
        return FALSE;
    // The handle is checked before the level, so a bad handle with a bad level reports the handle.
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    const auto& driver = found->driver;
    const auto forms = sd::FormsOf(driver);
    return sd::FillRecords<FORM_INFO_1A>(forms.size(), buffer, size, needed, returned,
                                         [&](std::size_t i, FORM_INFO_1A& info, sd::Packer& packer) {
                                             const Form& form = forms[i];
                                             info.Flags = form.flags;
                                             info.pName = packer.Put(form.name);
                                             info.Size = {form.width, form.length};
                                             // The imageable area is the whole sheet, with no
                                             // margins taken off.
                                             info.ImageableArea = {0, 0, form.width, form.length};
                                         });
}

// Starts from the printer's stored or default DEVMODE, merges the caller's input into it, then
// copies the result out. Everything happens on a local copy, so the printer's own settings stay as
// they were.
LONG DocumentPropertiesA(HWND, HANDLE printer, LPSTR, DEVMODEA* out, DEVMODEA* in, DWORD mode) {
    const auto found = ReadPrinterDriver(printer);
    if (!found)
        return -1;
    std::vector<BYTE> devMode = sd::PrinterDevMode(found->printer, found->driver);
    // Mode 0 asks for the size alone, private area included. Callers allocate their output buffer
    // from this number.
    if (mode == 0)
        return LONG(devMode.size());
    // The input is merged before the output is written, so both pointers may name the same buffer.
    // The input flag with a null pointer is ignored.
    if ((mode & DM_IN_BUFFER) && in)
        MergeDevMode(devMode, *in);
    if (mode & DM_OUT_BUFFER) {
        if (!out) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        // Copies the full record, private area included, so `out` needs at least the number of
        // bytes that mode 0 returns.
        std::memcpy(out, devMode.data(), devMode.size());
    }
    SetLastError(ERROR_SUCCESS);
    return DOCPROPERTIES_IDOK;
}

} // namespace qp
