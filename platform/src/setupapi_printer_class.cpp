// The printer class installer of Windows 2000 and later: once a Plug-and-Play update put a
// printer INF's driver on devnodes, each devnode with a port gets its printer. The INF's model
// that names the update's hardware id gives the printer's name (a taken name gets " (Copy n)")
// and its driver; the devnode gives the port. A printer already on that port with that driver is
// the device's own printer, so an update run again, or a printer plugged again, adds none.
//
// The driver is normally installed by the maker's setup program before the printer is
// connected; when it is not, it is installed from the model's install section, its files taken
// from the INF's folder. Every printer of the update is made before any vendor setup runs, and
// a printer that cannot be made takes the others of this update with it, so a failed update
// leaves no printer behind. The vendor setup is a library named plainly in the INF (never a
// path), looked for in the printer-driver folder and then beside the INF; a library that is not
// there is skipped, as Windows does.
#include "setupapi_printer_class.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/process.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/spoolremove.h"
#include "qp/version.h"

#include "spool_internal.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace qp::setupapi {
namespace {

namespace sd = spool::detail;

constexpr DWORD kDriverVersion = 3;
constexpr std::string_view kPrinterClass = "Printer";
constexpr std::string_view kParallelEnumerator = "LPTENUM\\";
// An install section's decorations, most specific first, as the NT family looks them up.
constexpr std::array<std::string_view, 3> kDecorations = {".NTx86", ".NT", ""};

struct Model {
    std::string name;    // the models line's key: the printer's and the driver's name
    std::string install; // its install section, decorated as the INF has it
};

struct Made {
    std::string name;
    HANDLE handle;
};

std::string FolderOf(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

std::string Field(const InfLine& line, std::size_t index) {
    return index < line.fields.size() ? line.fields[index] : std::string();
}

// The models line whose hardware-id fields (after the install section) name the id.
std::optional<Model> FindModel(const InfFile& inf, std::string_view hardwareId) {
    for (const InfLine& maker : inf.Lines("Manufacturer")) {
        const std::string models = maker.fields.empty() ? maker.key : maker.fields.front();
        for (const InfLine& line : inf.Lines(models)) {
            const bool names = std::any_of(
                line.fields.begin() + std::min<std::size_t>(1, line.fields.size()), line.fields.end(),
                [&](const std::string& id) { return EqualNoCase(id, hardwareId); });
            if (!names || line.key.empty())
                continue;
            const std::string install = Field(line, 0);
            for (const std::string_view decoration : kDecorations)
                if (inf.HasSection(install + std::string(decoration)))
                    return Model{line.key, install + std::string(decoration)};
            return Model{line.key, install};
        }
    }
    return std::nullopt;
}

// A value of the install section, else of its DataSection.
std::string InstallValue(const InfFile& inf, const Model& model, std::string_view key) {
    if (const auto line = inf.Find(model.install, key))
        return Field(*line, 0);
    const auto data = inf.Find(model.install, "DataSection");
    const auto line = data ? inf.Find(Field(*data, 0), key) : std::nullopt;
    return line ? Field(*line, 0) : std::string();
}

// The files of the install section's CopyFiles: "@file" entries and the lines of copy sections.
std::vector<std::string> CopiedFiles(const InfFile& inf, const Model& model) {
    std::vector<std::string> files;
    const auto copy = inf.Find(model.install, "CopyFiles");
    for (const std::string& entry : copy ? copy->fields : std::vector<std::string>{}) {
        if (entry.starts_with('@')) {
            files.push_back(entry.substr(1));
            continue;
        }
        for (const InfLine& line : inf.Lines(entry))
            if (const std::string file = line.key.empty() ? Field(line, 0) : line.key; !file.empty())
                files.push_back(file);
    }
    return files;
}

// Level 3 with the files' full paths beside the INF, which the spooler copies into its version
// folder.
bool InstallDriver(const InfFile& inf, std::string_view infPath, const Model& model) {
    const std::string folder = FolderOf(infPath);
    // The INF names its files, never where they are: a name that is a path stays out of reach.
    bool plain = true;
    const auto besideInf = [&](const std::string& file) {
        plain = plain && (file.empty() || IsPlainFileName(file));
        return file.empty() ? file : folder + "\\" + file;
    };
    std::string name = model.name, driver = besideInf(InstallValue(inf, model, "DriverFile")),
                data = besideInf(InstallValue(inf, model, "DataFile")),
                config = besideInf(InstallValue(inf, model, "ConfigFile")),
                help = besideInf(InstallValue(inf, model, "HelpFile")),
                datatype = InstallValue(inf, model, "DefaultDataType"), dependent;
    for (const std::string& file : CopiedFiles(inf, model)) {
        const std::string path = besideInf(file);
        if (!EqualNoCase(path, driver) && !EqualNoCase(path, data) && !EqualNoCase(path, config) &&
            !EqualNoCase(path, help))
            dependent += path + '\0';
    }
    dependent += '\0';
    if (!plain) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (driver.empty()) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return false;
    }
    const auto orNull = [](std::string& s) { return s.empty() ? nullptr : s.data(); };
    DRIVER_INFO_3A info{};
    info.cVersion = kDriverVersion;
    info.pName = name.data();
    info.pDriverPath = driver.data();
    info.pDataFile = orNull(data);
    info.pConfigFile = orNull(config);
    info.pHelpFile = orNull(help);
    info.pDependentFiles = dependent.data();
    info.pDefaultDataType = orNull(datatype);
    return AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&info));
}

// The spooler's name of the devnode's port: its PortName, or where a parallel printer is; the
// parallel ports the spooler lists as "LPT1:" are reported as "LPT1". Empty: no port.
std::string PortOf(const devtree::DevNode& node, const std::vector<std::string>& listed) {
    std::string port = node.portName;
    if (port.empty() && node.instanceId.size() > kParallelEnumerator.size() &&
        EqualNoCase(std::string_view(node.instanceId).substr(0, kParallelEnumerator.size()),
                    kParallelEnumerator))
        port = node.location;
    if (port.empty())
        return port;
    for (const std::string& spelling : {port, port + ":"})
        for (const std::string& name : listed)
            if (EqualNoCase(name, spelling))
                return name;
    return port; // AddPrinter says that the spooler does not know it
}

std::vector<std::string> ListedPorts() {
    DWORD need = 0, count = 0;
    EnumPortsA(nullptr, 1, nullptr, 0, &need, &count);
    std::vector<BYTE> buffer(need);
    std::vector<std::string> ports;
    if (need && EnumPortsA(nullptr, 1, buffer.data(), need, &need, &count))
        for (DWORD i = 0; i < count; ++i)
            ports.emplace_back(reinterpret_cast<const PORT_INFO_1A*>(buffer.data())[i].pName);
    return ports;
}

bool HasPrinterOn(std::string_view port, std::string_view driver) {
    for (const std::string& printer : spool::LocalPrinterNames()) {
        sd::PrinterFacts facts;
        if (sd::ReadPrinterFacts({}, printer, facts) && EqualNoCase(facts.port, port) &&
            EqualNoCase(facts.driver, driver))
            return true;
    }
    return false;
}

std::string FreeName(const std::string& base) {
    const std::vector<std::string> taken = spool::LocalPrinterNames();
    const auto isTaken = [&](const std::string& name) {
        return std::any_of(taken.begin(), taken.end(),
                           [&](const std::string& t) { return EqualNoCase(t, name); });
    };
    std::string name = base;
    for (int copy = 2; isTaken(name); ++copy)
        name = base + " (Copy " + std::to_string(copy) + ")";
    return name;
}

std::optional<Made> AddPrinterFor(const Model& model, const std::string& port, const std::string& datatype) {
    std::string name = FreeName(model.name), portText = port, driver = model.name, type = datatype;
    PRINTER_INFO_2A info{};
    info.pPrinterName = name.data();
    info.pPortName = portText.data();
    info.pDriverName = driver.data();
    info.pDatatype = type.empty() ? nullptr : type.data();
    info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    info.Priority = 1;
    HANDLE handle = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!handle)
        return std::nullopt;
    return Made{name, handle};
}

// The vendor library's places: the driver's version folder, the driver folder, the INF's folder.
std::vector<std::string> VendorCandidates(std::string_view library, std::string_view infPath) {
    char folder[MAX_PATH] = {};
    DWORD need = 0;
    std::vector<std::string> places;
    if (GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder,
                                   &need)) {
        places.push_back(std::string(folder) + "\\" + std::to_string(kDriverVersion) + "\\" +
                         std::string(library));
        places.push_back(std::string(folder) + "\\" + std::string(library));
    }
    places.push_back(FolderOf(infPath) + "\\" + std::string(library));
    return places;
}

using VendorSetupFn = BOOL (*)(HWND, HINSTANCE, LPCSTR printer, int show);

// "VendorSetup=<library>,<entry>": its result says nothing about the printer, which exists.
void RunVendorSetup(HWND owner, const InfFile& inf, std::string_view infPath, const Model& model,
                    const std::string& printer) {
    const auto line = inf.Find(model.install, "VendorSetup");
    const std::string library = line ? Field(*line, 0) : std::string(), entry = line ? Field(*line, 1) : "";
    if (!IsPlainFileName(library) || entry.empty())
        return;
    const DWORD saved = GetLastError();
    for (const std::string& path : VendorCandidates(library, infPath)) {
        const HMODULE module = LoadLibraryA(path.c_str());
        if (!module)
            continue;
        if (const auto setup = GetProc<VendorSetupFn>(module, entry.c_str()))
            setup(owner, reinterpret_cast<HINSTANCE>(module), printer.c_str(), SW_SHOWNORMAL);
        FreeLibrary(module);
        break;
    }
    SetLastError(saved);
}

void RemoveMade(std::vector<Made>& made) {
    const DWORD error = GetLastError();
    for (const Made& printer : made) {
        DeletePrinter(printer.handle);
        ClosePrinter(printer.handle);
    }
    made.clear();
    SetLastError(error);
}

} // namespace

bool InstallPrinters(HWND owner, const InfFile& inf, std::string_view infPath, std::string_view className,
                     std::string_view hardwareId, const std::vector<devtree::DevNode>& devices) {
    if (!IsWin2000OrLater() || !EqualNoCase(className, kPrinterClass))
        return true;
    const auto model = FindModel(inf, hardwareId);
    if (!model)
        return true; // the INF describes no printer of that id
    const std::vector<std::string> listed = ListedPorts();
    std::vector<std::string> ports;
    for (const devtree::DevNode& node : devices)
        if (const std::string port = PortOf(node, listed); !port.empty() && !HasPrinterOn(port, model->name))
            ports.push_back(port);
    if (ports.empty())
        return true;
    if (sd::DriverKeyPath(model->name).empty() && !InstallDriver(inf, infPath, *model))
        return false;
    const std::string datatype = InstallValue(inf, *model, "DefaultDataType");
    std::vector<Made> made;
    for (const std::string& port : ports) {
        auto printer = AddPrinterFor(*model, port, datatype);
        if (!printer) {
            RemoveMade(made);
            return false;
        }
        made.push_back(std::move(*printer));
    }
    for (const Made& printer : made) {
        RunVendorSetup(owner, inf, infPath, *model, printer.name);
        ClosePrinter(printer.handle);
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

} // namespace qp::setupapi
