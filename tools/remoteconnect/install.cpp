// Remote printer installation (see install.h). Files are read relative to the current folder,
// where the system PostScript driver's files are supplied beside the tool ("NT\" or "98\") and
// the description files under "PPD\<language>\".
#include "install.h"

#include "remotetypes.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/msgbox.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/version.h"

#include <array>
#include <vector>

namespace remlinker {

namespace {

struct LanguageFolderName {
    unsigned language;
    const char* folder;
};
constexpr std::array<LanguageFolderName, 4> kLanguageFolders = {{
    {7, "GERMAN"},
    {12, "FRENCH"},
    {16, "ITALIAN"},
    {10, "SPANISH"},
}};

constexpr std::array<const char*, 8> kDriverFiles9x = {
    "98\\APPLE380.SPD", "98\\ICONLIB.DLL", "98\\TESTPS.TXT", "98\\PSCRIPT.DRV",
    "98\\PSCRIPT.HLP",  "98\\PSCRIPT.INI", "98\\PSMON.DLL",  "98\\FONTS.MFM",
};
constexpr std::array<const char*, 3> kDriverFilesNT = {"NT\\PSCRIPT.DLL", "NT\\Pscrptui.dll",
                                                       "NT\\PSCRIPT.HLP"};

// The attributes of the printer records: as the connection's record, and for a local printer
// on the share's port.
struct FamilyValues {
    const char* environment;
    const char* descriptionExtension;
    qp::DWORD driverVersion;
    const char* driverFile;
    const char* configFile;
    const char* monitor;
    const char* datatype;
    const char* processor;
    qp::DWORD attributes;
    qp::DWORD localAttributes;
};
constexpr FamilyValues k9x = {
    "Windows 4.0", ".SPD",     0x400, "PSCRIPT.DRV", "PSCRIPT.DRV", "PostScript Language Monitor",
    "RAW",         "WinPrint", 0x840, 0x50};
// The null monitor and data type are passed on as null pointers in the driver record, so the NT
// driver is added without a language monitor or default data type.
constexpr FamilyValues kNT = {"Windows NT x86", ".PPD",  2,          "PSCRIPT.DLL", "PSCRPTUI.DLL",
                              nullptr,          nullptr, "winprint", 0x18,          0x40};
// The port the RIP's monitor serves.
constexpr const char* kRipPort = "Quintrel-MervanK1";

void Setup(const std::string& text) {
    qp::MessageBoxA(0, text.c_str(), "Setup", qp::MB_OK | qp::MB_SYSTEMMODAL);
}

// Without a backslash find_last_of gives npos, and adding 1 wraps it to 0, so the whole text is
// the name. "NT\PSCRIPT.DLL" gives "PSCRIPT.DLL".
std::string FileNameOf(std::string_view path) {
    return std::string(path.substr(path.find_last_of('\\') + 1));
}

// Copies a supplied file into the driver folder under its own name; a name that would leave the
// folder is never copied.
void CopyIntoDriverFolder(const std::string& source, const std::string& folder, bool replace) {
    if (const auto target = DriverFolderTarget(folder, FileNameOf(source)))
        qp::CopyFileA(source.c_str(), target->c_str(), replace ? qp::FALSE : qp::TRUE);
}

// Runs a spooler listing call that reports the size it needs. The first try uses `first` bytes; if
// it fails, the second uses the reported size plus `slack`, which leaves room for a list that
// grows in between. With 8400 and 1024, a reported 9000 leads to a second buffer of 10024 bytes.
// `fill` must return nonzero on success.
template <typename Fill>
bool Probe(std::vector<qp::BYTE>& buffer, qp::DWORD first, qp::DWORD slack, Fill fill) {
    qp::DWORD needed = 0;
    buffer.assign(first, 0);
    if (fill(buffer.data(), first, &needed))
        return true;
    buffer.assign(needed + slack, 0);
    return fill(buffer.data(), qp::DWORD(buffer.size()), &needed) != 0;
}

// The return value says whether the list could be read; the answer itself is in `installed`, which
// is set only when the function returns true.
bool DriverInstalled(const std::string& name, bool& installed) {
    std::vector<qp::BYTE> buffer;
    qp::DWORD count = 0;
    if (!Probe(buffer, 4000, 0, [&](qp::LPBYTE b, qp::DWORD size, qp::LPDWORD needed) {
            return qp::EnumPrinterDriversA(nullptr, nullptr, 3, b, size, needed, &count);
        }))
        return false;
    // The names in the records point into the same buffer, so it has to stay alive and unchanged
    // during the loop. The comparison is case-sensitive.
    const auto* drivers = reinterpret_cast<const qp::DRIVER_INFO_3A*>(buffer.data());
    installed = false;
    for (qp::DWORD i = 0; i < count; ++i)
        installed = installed || name == drivers[i].pName;
    return true;
}

// Step 9's tries, in order; the last connection name tried and whether one worked.
bool AddPrinterOf(const SharedPrinter& share, const RemotePrinterType& type, const FamilyValues& family,
                  std::string& tried) {
    // Each try stores its name in `tried` before the call, so after a failure the caller can name
    // the last one. The order is a connection by the share's comment, a connection by its remote
    // name, a printer record on the server, and last a local printer.
    tried = share.serverRemote + "\\" + share.comment;
    if (qp::AddPrinterConnectionA(tried.data()))
        return true;
    tried = share.remote;
    if (qp::AddPrinterConnectionA(tried.data()))
        return true;
    // The record below holds writable pointers into these strings, so they must outlive both calls
    // of `added`.
    std::string server = share.serverRemote, name = share.serverRemote + "\\" + share.comment,
                shareName = share.printer, port = kRipPort, driver = type.name, processor = family.processor,
                datatype = "RAW";
    qp::PRINTER_INFO_2A info{};
    info.pServerName = server.data();
    info.pPrinterName = name.data();
    info.pShareName = shareName.data();
    info.pPortName = port.data();
    info.pDriverName = driver.data();
    info.pPrintProcessor = processor.data();
    info.pDatatype = datatype.data();
    info.Attributes = family.attributes;
    info.Priority = 1;
    // A printer that AddPrinter returns is closed at once.
    auto added = [&] {
        const qp::HANDLE printer = qp::AddPrinterA(nullptr, 2, reinterpret_cast<qp::LPBYTE>(&info));
        if (printer)
            qp::ClosePrinter(printer);
        return printer != nullptr;
    };
    tried = name;
    if (added())
        return true;
    // The last try makes a local printer whose port is the share's remote name. On Windows 9x it
    // is named after the share's printer, on NT after the remote name.
    std::string localName = qp::IsWin9x() ? share.printer : share.remote, sharePort = share.remote;
    // The record is reused: driver, print processor, data type and priority stay, while the server
    // and share names are cleared so that the printer is made on this machine.
    info.pServerName = nullptr;
    info.pPrinterName = localName.data();
    info.pShareName = nullptr;
    info.pPortName = sharePort.data();
    info.Attributes = family.localAttributes;
    tried = localName;
    return added();
}

} // namespace

// The table is searched before the flag is looked at, so the flag matters only for languages not
// in it: 7 gives "GERMAN" with either flag, 9 gives "UK" or "US".
std::string LanguageFolder(unsigned language, bool ukFlag) {
    for (const auto& l : kLanguageFolders)
        if (l.language == language)
            return l.folder;
    // English, and every language without folder of its own.
    return ukFlag ? "UK" : "US";
}

// The order matters: the files are copied first, then the driver that refers to them is added,
// then the printer that refers to the driver by name. `typeIndex` must be a valid index into the
// type table, as it is not checked here. If one of the two spooler lists can't be read, the result
// is false without a message; a driver or printer that can't be added is reported in a box.
bool InstallRemotePrinter(const SharedPrinter& share, int typeIndex, const std::string& languageFolder) {
    const RemotePrinterType& type = kRemotePrinterTypes[std::size_t(typeIndex)];
    const bool nt = !qp::IsWin9x();
    const FamilyValues& family = nt ? kNT : k9x;
    const std::string description = std::string(type.description) + family.descriptionExtension;

    std::vector<qp::BYTE> printers;
    qp::DWORD returned = 0;
    if (!Probe(printers, 8400, 1024, [&](qp::LPBYTE b, qp::DWORD size, qp::LPDWORD needed) {
            return qp::EnumPrintersA(qp::PRINTER_ENUM_LOCAL, nullptr, 2, b, size, needed, &returned);
        }))
        return false;
    bool installed = false;
    if (!DriverInstalled(type.name, installed))
        return false;

    char folderText[qp::MAX_PATH] = {};
    qp::DWORD needed = 0;
    // At level 1 the call writes the folder as plain text, so a character buffer can receive it. A
    // null environment stands for the current one.
    qp::GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<qp::LPBYTE>(folderText),
                                   sizeof folderText, &needed);
    const std::string folder = folderText;
    // Driver files already in the folder are kept, since other printers may use them.
    if (nt)
        for (const char* file : kDriverFilesNT)
            CopyIntoDriverFolder(file, folder, false);
    else
        for (const char* file : kDriverFiles9x)
            CopyIntoDriverFolder(file, folder, false);
    const std::string supplied = "PPD\\" + languageFolder + "\\";
    // The description file, in contrast, replaces a copy that is already there, even if the driver
    // is installed.
    CopyIntoDriverFolder(supplied + description, folder, true);
    // On Windows 9x the description is an .SPD file, so its .PPD twin is copied as well; on NT the
    // line above has already copied the .PPD file.
    if (!nt)
        CopyIntoDriverFolder(supplied + type.description + ".PPD", folder, true);

    if (!installed) {
        // `dependent` is built from `dataFile`, so it must be declared after it. The dependent
        // files form a list in which each name ends with a zero and a further zero ends the list,
        // hence the two added zeros.
        std::string name = type.name, environment = family.environment,
                    driverPath = folder + "\\" + family.driverFile, dataFile = folder + "\\" + description,
                    configFile = folder + "\\" + family.configFile, helpFile = folder + "\\PSCRIPT.HLP",
                    dependent = dataFile + std::string(2, '\0'),
                    monitor = family.monitor ? family.monitor : "",
                    datatype = family.datatype ? family.datatype : "";
        qp::DRIVER_INFO_3A info{};
        info.cVersion = family.driverVersion;
        info.pName = name.data();
        info.pEnvironment = environment.data();
        info.pDriverPath = driverPath.data();
        info.pDataFile = dataFile.data();
        info.pConfigFile = configFile.data();
        info.pHelpFile = helpFile.data();
        info.pDependentFiles = dependent.data();
        // The pointer has to be null when the family has no monitor; the empty string made above
        // only stands in for it and is not passed.
        info.pMonitorName = family.monitor ? monitor.data() : nullptr;
        info.pDefaultDataType = family.datatype ? datatype.data() : nullptr;
        if (!qp::AddPrinterDriverA(nullptr, 3, reinterpret_cast<qp::LPBYTE>(&info))) {
            Setup("Error Adding Printer Driver Error #: " + std::to_string(qp::GetLastError()));
            return false;
        }
    }

    std::string tried;
    // Reached both with a driver that was just added and with one found installed; the printer
    // record refers to it by the type's name.
    if (AddPrinterOf(share, type, family, tried)) {
        Setup("Printer Connection Added");
        return true;
    }
    Setup("Error Adding Printer " + tried + " error: " + std::to_string(qp::GetLastError()));
    return false;
}

} // namespace remlinker
