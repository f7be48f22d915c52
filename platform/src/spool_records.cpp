// What the level calls report about printers: the facts a printer's registry key holds (with
// its paused state and job count), the names under Print\Printers in registry order, and the
// PRINTER_INFO records of levels 1, 2, 4 and 5 that GetPrinter and EnumPrinters share.
#include "spool_internal.h"

#include "qp/error.h"

namespace qp::spool::detail {

// Without sub this is the printer's own key; with it, the subkey of that name below it. The
// printer's name goes in unchecked, so it must already be fit to be one key name.
std::string PrinterKeyPath(std::string_view printer, const char* sub) {
    std::string path = std::string(SPOOL_PRINTERS_KEY) + "\\" + std::string(printer);
    if (sub)
        path += std::string("\\") + sub;
    return path;
}

// An empty server makes no connection and leaves the members at their declared defaults. Callers
// must look at result() before they use key().
Hive::Hive(std::string_view server) {
    if (server.empty())
        return;
    // The registry takes the name with or without its leading "\\" and knows this computer's.
    m_Result = RegConnectRegistryA(std::string(server).c_str(), HKEY_LOCAL_MACHINE, &m_Key);
    // Connecting to this computer can give back HKEY_LOCAL_MACHINE itself, a predefined key that
    // this object does not own. Only a different key is marked for the destructor to close.
    m_Remote = m_Result == 0 && m_Key != HKEY_LOCAL_MACHINE;
}

Hive::~Hive() {
    if (m_Remote)
        RegCloseKey(m_Key);
}

// Units below 0x100 keep their value as one byte and others become "?", so a surrogate pair gives
// two of them. Null gives an empty string.
std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s)
        out.push_back(*s < 0x100 ? char(*s) : '?');
    return out;
}

namespace {

// A missing value, a value of another type and an empty text all come back as "", so callers
// cannot tell them apart.
std::string ReadText(HKEY root, const std::string& path, const char* name) {
    RegValue v;
    if (!RegReadValue(root, path, name, v) || (v.type != REG_SZ && v.type != REG_EXPAND_SZ))
        return {};
    std::string s(v.data.begin(), v.data.end());
    // Registry text is usually stored with its terminator, so the bytes "LPT1:\0" must become
    // "LPT1:". A NUL left at the end would make comparisons with the plain name fail.
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

// The registry values of a printer key behind each text fact.
constexpr struct {
    const char* value;
    // A pointer to member lets one loop in ReadPrinterFacts fill each field, so a further text
    // fact needs its field and a row here.
    std::string PrinterFacts::*fact;
} kTextValues[] = {
    {"Share Name", &PrinterFacts::share},      {"Port", &PrinterFacts::port},
    {"Printer Driver", &PrinterFacts::driver}, {"Description", &PrinterFacts::comment},
    {"Location", &PrinterFacts::location},     {"Print Processor", &PrinterFacts::processor},
    {"Datatype", &PrinterFacts::datatype},
};
// The same arrangement for numbers. "Status" is the value that pause and resume change, so a later
// read reports the paused state.
constexpr struct {
    const char* value;
    DWORD PrinterFacts::*fact;
} kNumberValues[] = {
    {"Attributes", &PrinterFacts::attributes},
    {"Priority", &PrinterFacts::priority},
    {"Default Priority", &PrinterFacts::defaultPriority},
    {"Status", &PrinterFacts::status},
};

} // namespace

// The facts are touched only once the server has answered and the printer's key was found; on
// false they are as the caller passed them and the last error is set.
bool ReadPrinterFacts(const std::string& server, const std::string& printer, PrinterFacts& f) {
    Hive hive(server);
    if (hive.result() != 0) {
        SetLastError(DWORD(hive.result()));
        return false;
    }
    const std::string path = PrinterKeyPath(printer);
    HKEY key = nullptr;
    // An empty name is refused before the open, because its path would lead to the key that holds
    // the printers rather than to one of them.
    if (printer.empty() || RegOpenKeyExA(hive.key(), path.c_str(), 0, KEY_READ, &key) != 0) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return false;
    }
    // The open only proved that the printer exists; the values below are read by path.
    RegCloseKey(key);
    // The key's own spelling when the printer was added through the spooler; else as opened.
    const std::string name = ReadText(hive.key(), path, "Name");
    const std::string& canonical = name.empty() ? printer : name;
    // Server "SRV" with printer "Laser" gives the server "\\SRV" and the name "\\SRV\Laser", while
    // a local printer has an empty server and the plain name "Laser".
    f.server = server.empty() ? std::string() : "\\\\" + server;
    f.name = server.empty() ? canonical : f.server + "\\" + canonical;
    for (const auto& v : kTextValues)
        f.*v.fact = ReadText(hive.key(), path, v.value);
    for (const auto& v : kNumberValues)
        f.*v.fact = RegReadDword(hive.key(), path, v.value);
    RegValue dm;
    if (RegReadValue(hive.key(), path, "Default DevMode", dm))
        f.devMode = dm.data;
    // Jobs of a server's printers live in the server's own spooler, out of this one's reach.
    f.jobs = server.empty() ? DWORD(CountJobs(canonical)) : 0;
    return true;
}

// A key that cannot be opened gives the same empty list as one without subkeys. The names are
// complete and the key is closed before returning, so a caller may delete subkeys while it walks
// the result.
std::vector<std::string> Subkeys(HKEY root, const std::string& path) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != 0)
        return names;
    for (DWORD index = 0;; ++index) {
        char name[MAX_PATH];
        // The size is the buffer's room going in and the name's length coming out, so it must be
        // reset each round. After "Laser" it would otherwise be 5, too small for most names.
        DWORD size = sizeof name;
        // Running out of subkeys is the usual way out; another error ends the loop as well and
        // keeps the names found so far.
        if (RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}

std::vector<std::string> PrinterNames(HKEY hive) {
    return Subkeys(hive, SPOOL_PRINTERS_KEY);
}

namespace {

// Left undefined for other types, so using a character type without a specialisation fails to
// compile.
template <typename Char> struct PrinterInfo;
template <> struct PrinterInfo<char> {
    using L1 = PRINTER_INFO_1A;
    using L2 = PRINTER_INFO_2A;
    using L4 = PRINTER_INFO_4A;
    using L5 = PRINTER_INFO_5A;
};
template <> struct PrinterInfo<char16_t> {
    using L1 = PRINTER_INFO_1W;
    using L2 = PRINTER_INFO_2W;
    using L4 = PRINTER_INFO_4W;
    using L5 = PRINTER_INFO_5W;
};

// An empty text is still packed as a string; PutOrNull is for a field where empty has to become
// null.
template <typename Char> Char* Put(Packer& pack, std::string_view s) {
    return pack.Put(Text<Char>(s));
}
// A string field that is null when empty (the server name of a local printer).
template <typename Char> Char* PutOrNull(Packer& pack, std::string_view s) {
    return s.empty() ? nullptr : Put<Char>(pack, s);
}

// The Emit overloads differ in their record type, which is how the callback in Fill reaches the
// right one.
template <typename Char> void Emit(const PrinterFacts& f, typename PrinterInfo<Char>::L1& r, Packer& pack) {
    r.Flags = PRINTER_ENUM_ICON8;
    // The parts are joined even when empty: "Laser" with driver "PCL" and no location gives
    // "Laser,PCL,".
    r.pDescription = Put<Char>(pack, f.name + "," + f.driver + "," + f.location);
    r.pName = Put<Char>(pack, f.name);
    r.pComment = Put<Char>(pack, f.comment);
}

template <typename Char> void Emit(const PrinterFacts& f, typename PrinterInfo<Char>::L2& r, Packer& pack) {
    r.pServerName = PutOrNull<Char>(pack, f.server);
    r.pPrinterName = Put<Char>(pack, f.name);
    r.pShareName = Put<Char>(pack, f.share);
    r.pPortName = Put<Char>(pack, f.port);
    r.pDriverName = Put<Char>(pack, f.driver);
    r.pComment = Put<Char>(pack, f.comment);
    r.pLocation = Put<Char>(pack, f.location);
    r.pPrintProcessor = Put<Char>(pack, f.processor);
    r.pDatatype = Put<Char>(pack, f.datatype);
    r.pSepFile = Put<Char>(pack, "");
    // Both fields are empty, so they share one packed string instead of taking space for two.
    r.pParameters = r.pSepFile;
    // The cast takes its type from the field, so one line serves the DEVMODE pointers of both
    // widths.
    r.pDevMode = static_cast<decltype(r.pDevMode)>(pack.PutBytes(f.devMode));
    r.Attributes = f.attributes;
    r.Priority = f.priority;
    r.DefaultPriority = f.defaultPriority;
    r.Status = f.status;
    // Jobs are counted for local printers only, so this is 0 for a printer of another server.
    r.cJobs = f.jobs;
}

template <typename Char> void Emit(const PrinterFacts& f, typename PrinterInfo<Char>::L4& r, Packer& pack) {
    r.pPrinterName = Put<Char>(pack, f.name);
    r.pServerName = PutOrNull<Char>(pack, f.server);
    r.Attributes = f.attributes;
}

template <typename Char> void Emit(const PrinterFacts& f, typename PrinterInfo<Char>::L5& r, Packer& pack) {
    r.pPrinterName = Put<Char>(pack, f.name);
    r.pPortName = Put<Char>(pack, f.port);
    r.Attributes = f.attributes;
}

// Info comes first because it must be named at the call, as it cannot be deduced from the
// arguments.
template <typename Info, typename Char>
BOOL Fill(const std::vector<PrinterFacts>& printers, LPBYTE buffer, DWORD size, LPDWORD needed,
          LPDWORD returned) {
    // FillRecords is given the number of printers and a callback that fills record i, so the
    // handling of buffer and counts is shared by the levels.
    return FillRecords<Info>(printers.size(), buffer, size, needed, returned,
                             [&](std::size_t i, Info& r, Packer& pack) { Emit<Char>(printers[i], r, pack); });
}

} // namespace

template <typename Char>
BOOL FillPrinterRecords(const std::vector<PrinterFacts>& printers, DWORD level, LPBYTE buffer, DWORD size,
                        LPDWORD needed, LPDWORD returned) {
    using Types = PrinterInfo<Char>;
    switch (level) {
    case 1:
        return Fill<typename Types::L1, Char>(printers, buffer, size, needed, returned);
    case 2:
        return Fill<typename Types::L2, Char>(printers, buffer, size, needed, returned);
    case 4:
        return Fill<typename Types::L4, Char>(printers, buffer, size, needed, returned);
    case 5:
        return Fill<typename Types::L5, Char>(printers, buffer, size, needed, returned);
    default:
        // Levels without a case, such as 3, end here with the counts untouched; Enumerate has
        // already set them to 0.
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
}

// The template's body is in this source file, so both widths are instantiated here for callers
// elsewhere to link against.
template BOOL FillPrinterRecords<char>(const std::vector<PrinterFacts>&, DWORD, LPBYTE, DWORD, LPDWORD,
                                       LPDWORD);
template BOOL FillPrinterRecords<char16_t>(const std::vector<PrinterFacts>&, DWORD, LPBYTE, DWORD, LPDWORD,
                                           LPDWORD);

} // namespace qp::spool::detail
