// The install flow, step by step in the order the maker's setup program calls Setwright: the
// checks, the installer folder with its Inst2 libraries and SETUP.INI, the driver files, the
// language monitor's and print processor's files, the OEM INF (Windows 2000 and later), the
// driver with its monitor, the connection (Plug and Play, or the port given), the printer with
// the default printer, and the uninstall record. A step that fails says why, and everything
// done so far is removed again, so a failed install leaves nothing half-installed.
#include "setupprog.h"

#include "qp/files.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spoolinst.h"
#include "qp/spoolsetup.h"
#include "qp/sync.h"

#include <array>
#include <string_view>
#include <vector>

namespace setupprog {
namespace {

using qp::LPCSTR;
using qp::LPSTR;

using IsValidInfFn = int(LPCSTR);
using IsAppRunningFn = qp::BOOL(LPCSTR);
using IsEnoughDiskSpaceFn = int(qp::DWORD);
using SetSetupModeFn = int(int);
using GetDriverFilesDirectoryFn = int(LPCSTR, LPSTR, int, int);
using CopyFileFn = qp::BOOL(LPCSTR, LPCSTR, int);
using MakeSubDirectoryFn = int(LPCSTR);
using DrvFileCopyFn = qp::BOOL(LPCSTR, LPCSTR, LPCSTR);
using GetCopyDllFilesFn = int(int, LPCSTR, LPCSTR, LPSTR, int, LPCSTR, int*);
using GetCopyLMFilesFn = int(int, LPCSTR, LPCSTR, LPSTR, int, LPCSTR);
using GetPrintProcessorInfoFn = int(LPSTR, LPCSTR, LPSTR, LPCSTR);
using AddPrintProcessorFn = int(LPSTR, LPSTR, LPSTR, LPSTR);
using CopyOemInfFn = qp::BOOL(LPCSTR);
using AddHXPrinterInfoFn = int(qp::HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, int);
using InitCheckConnectFn = int(LPCSTR, int, int);
using CheckConnectExFn = int(LPCSTR, LPCSTR, LPCSTR, LPSTR, qp::HWND, int, int);
using AddHxPrinterFn = int(LPCSTR, LPCSTR, LPCSTR);

// Add results shared by the monitor, print-processor and driver adds.
constexpr int kAdded = 107;
constexpr int kAlreadyInstalled = 109;
// Connect results: found, found with a restart asked for, cancelled.
constexpr int kFound = 2;
constexpr int kFoundRestart = 3;
constexpr int kCancelled = 4;
// The connect dialog polls once a second; without the dialog the program asks a few times.
constexpr int kConnectTries = 3;
constexpr qp::DWORD kConnectPauseMs = 1000;
// The disk holds one driver package; what it takes on the system drive, in thousands of bytes.
constexpr qp::DWORD kNeededSpaceK = 4000;
constexpr int kDisk = 1;
constexpr int kInstallerFolderKind = 3;
constexpr int kPlainCopy = 11;
constexpr std::size_t kListSize = 5120;
constexpr std::size_t kPortSize = 100;
constexpr const char* kUninstallKey = "SOFTWARE\\Mervan\\QztUninst";

struct Run {
    const Package& package;
    InstallerLibrary setwright;
    std::string inst2;        // "<installer folder>\Inst2"
    std::string driverFolder; // the spooler's folder the driver files are staged in
    std::vector<std::string> staged;
    std::string printProcessorFile;
    std::string port; // the port name or the Plug-and-Play outcome text
};

// False when the step failed; a step whose export is missing is skipped (logged) and counts as
// done.
using Step = bool (*)(Run&);

std::vector<std::string> MultiString(const char* list) {
    std::vector<std::string> names;
    for (const char* at = list; *at; at += names.back().size() + 1)
        names.emplace_back(at);
    return names;
}

std::string ModelsSection(const Package& package) {
    std::array<char, qp::MAX_PATH> keys{}, value{};
    qp::GetPrivateProfileStringA("Manufacturer", nullptr, "", keys.data(), keys.size(), package.inf.c_str());
    qp::GetPrivateProfileStringA("Manufacturer", keys.data(), "", value.data(), value.size(),
                                 package.inf.c_str());
    const std::string_view text = value.data();
    return std::string(text.substr(0, text.find(',')));
}

bool Checks(Run& run) {
    const Package& p = run.package;
    if (auto* valid = run.setwright.Bind<IsValidInfFn>("Is_Valid_InfFile", "checks");
        valid && !valid(p.inf.c_str())) {
        Say("failed", "checks", p.inf + " is not a printer INF for the NT family");
        return false;
    }
    if (auto* running = run.setwright.Bind<IsAppRunningFn>("DLL_IsAppRunning", "checks");
        running && running(p.setupIni.c_str())) {
        Say("failed", "checks", "an application of the printer maker is running");
        return false;
    }
    if (auto* space = run.setwright.Bind<IsEnoughDiskSpaceFn>("IsEnoughDiskSpace", "checks");
        space && !space(kNeededSpaceK)) {
        Say("failed", "checks", "not enough free space on the system drive");
        return false;
    }
    Say("ok", "checks");
    return true;
}

bool InstallerFolder(Run& run) {
    auto* folder =
        run.setwright.Bind<GetDriverFilesDirectoryFn>("GetDriverFilesDirectory", "installer folder");
    auto* copy = run.setwright.Bind<CopyFileFn>("DLL_CopyFile", "installer folder");
    auto* makeFolder = run.setwright.Bind<MakeSubDirectoryFn>("DLL_MakeSubDirectory", "installer folder");
    if (!folder || !copy || !makeFolder)
        return true; // skipped, as the log says
    std::array<char, qp::MAX_PATH> path{};
    if (const int result =
            folder(run.package.model.c_str(), path.data(), int(path.size()), kInstallerFolderKind);
        result != 0) {
        Say("failed", "installer folder", "GetDriverFilesDirectory gave " + std::to_string(result));
        return false;
    }
    run.inst2 = std::string(path.data()) + "\\Inst2";
    if (!makeFolder(run.inst2.c_str())) {
        Say("failed", "installer folder", "no folder " + run.inst2);
        return false;
    }
    std::vector<std::pair<std::string, std::string>> files = {{"SETUP.INI", "setup.ini"}};
    for (const char* library : kInst2Libraries)
        files.emplace_back(library, library);
    for (const auto& [from, to] : files) {
        const std::string source = run.package.disk + from;
        if (qp::GetFileAttributesA(source.c_str()) == qp::INVALID_FILE_ATTRIBUTES) {
            Say("skipped", "installer folder", from + " is not on the disk");
            continue;
        }
        if (!copy(source.c_str(), (run.inst2 + "\\" + to).c_str(), kPlainCopy)) {
            Say("failed", "installer folder", "copying " + from);
            return false;
        }
    }
    Say("ok", "installer folder", run.inst2);
    return true;
}

bool SetupMode(Run& run) {
    if (auto* mode = run.setwright.Bind<SetSetupModeFn>("DLL_SetSetupMode", "setup mode"))
        mode(1);
    return true;
}

bool PrintProcessorName(Run& run, std::string& name) {
    auto* info = run.setwright.Bind<GetPrintProcessorInfoFn>("DLL_GetPrintProcessorInfo", "print processor");
    std::array<char, qp::MAX_PATH> file{}, processor{};
    if (!info || !info(file.data(), run.package.model.c_str(), processor.data(), run.package.inf.c_str()))
        return false;
    run.printProcessorFile = file.data();
    name = processor.data();
    return true;
}

// The driver's files go to the spooler's driver folder, from which the driver add takes them;
// the print processor's file has a folder of its own.
bool DriverFiles(Run& run) {
    auto* list = run.setwright.Bind<GetCopyDllFilesFn>("DLL_GetCopyDllFiles", "driver files");
    auto* copy = run.setwright.Bind<DrvFileCopyFn>("DLL_DrvFileCopy", "driver files");
    if (!list || !copy)
        return true; // skipped, as the log says
    std::string processor;
    PrintProcessorName(run, processor);
    std::array<char, qp::MAX_PATH> folder{};
    qp::DWORD needed = 0;
    if (!qp::GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<qp::LPBYTE>(folder.data()),
                                        folder.size(), &needed)) {
        Say("failed", "driver files", "no printer-driver folder");
        return false;
    }
    run.driverFolder = folder.data();
    std::vector<char> files(kListSize);
    int colour = 0;
    if (list(kDisk, ModelsSection(run.package).c_str(), run.package.model.c_str(), files.data(),
             int(files.size()), run.package.inf.c_str(), &colour) == 0) {
        Say("failed", "driver files", "the INF lists no files for " + run.package.model);
        return false;
    }
    for (const std::string& file : MultiString(files.data())) {
        if (qp::EqualNoCase(file, run.printProcessorFile))
            continue;
        if (!copy(file.c_str(), run.package.disk.c_str(), (run.driverFolder + "\\").c_str())) {
            Say("failed", "driver files", "copying " + file);
            return false;
        }
        run.staged.push_back(run.driverFolder + "\\" + file.substr(file.find_last_of('\\') + 1));
    }
    Say("ok", "driver files", std::to_string(run.staged.size()) + " files");
    return true;
}

bool MonitorFiles(Run& run) {
    auto* list = run.setwright.Bind<GetCopyLMFilesFn>("DLL_GetCopyLMFiles", "monitor files");
    auto* copy = run.setwright.Bind<DrvFileCopyFn>("DLL_DrvFileCopy", "monitor files");
    if (!list || !copy)
        return true; // skipped, as the log says
    std::array<char, qp::MAX_PATH> system{};
    qp::GetSystemDirectoryA(system.data(), system.size());
    std::vector<char> files(kListSize);
    list(kDisk, ModelsSection(run.package).c_str(), run.package.model.c_str(), files.data(),
         int(files.size()), run.package.inf.c_str());
    for (const std::string& file : MultiString(files.data()))
        if (!copy(file.c_str(), run.package.disk.c_str(), (std::string(system.data()) + "\\").c_str())) {
            Say("failed", "monitor files", "copying " + file);
            return false;
        }
    Say("ok", "monitor files");
    return true;
}

bool PrintProcessor(Run& run) {
    std::string name;
    if (!PrintProcessorName(run, name)) {
        Say("none", "print processor");
        return true;
    }
    auto* copy = run.setwright.Bind<DrvFileCopyFn>("DLL_DrvFileCopy", "print processor");
    auto* add = run.setwright.Bind<AddPrintProcessorFn>("DLL_AddPrintProcessor", "print processor");
    if (!copy || !add)
        return true; // skipped, as the log says
    std::array<char, qp::MAX_PATH> folder{};
    qp::DWORD needed = 0;
    qp::GetPrintProcessorDirectoryA(nullptr, nullptr, 1, reinterpret_cast<qp::LPBYTE>(folder.data()),
                                    folder.size(), &needed);
    if (!copy(run.printProcessorFile.c_str(), run.package.disk.c_str(),
              (std::string(folder.data()) + "\\").c_str())) {
        Say("failed", "print processor", "copying " + run.printProcessorFile);
        return false;
    }
    std::string environment = qp::ENVIRONMENT_NT;
    const int result = add(nullptr, environment.data(), run.printProcessorFile.data(), name.data());
    if (result != kAdded && result != kAlreadyInstalled) {
        Say("failed", "print processor", "DLL_AddPrintProcessor gave " + std::to_string(result));
        return false;
    }
    Say("ok", "print processor", name);
    return true;
}

// Plug and Play finds the driver for a connected printer among the OEM INFs.
bool OemInf(Run& run) {
    if (!run.package.plugAndPlay)
        return true;
    const InstallerLibrary setwright5(run.inst2 + "\\Setwright5.dll");
    auto* copy = setwright5.Bind<CopyOemInfFn>("DLL_CopyOEMINF", "OEM INF");
    if (!copy)
        return true;
    if (!copy(run.package.inf.c_str())) {
        Say("failed", "OEM INF", "DLL_CopyOEMINF gave " + std::to_string(qp::GetLastError()));
        return false;
    }
    Say("ok", "OEM INF");
    return true;
}

bool Driver(Run& run) {
    auto* add = run.setwright.Bind<AddHXPrinterInfoFn>("AddHXPrinterInfo", "driver");
    if (!add)
        return true; // skipped, as the log says
    const std::string utility =
        run.inst2 + (run.package.plugAndPlay ? "\\Setwright5.dll" : "\\Setwright4.dll");
    const int result = add(qp::HWND{}, run.package.model.c_str(), run.package.inf.c_str(),
                           (run.inst2 + "\\setup.ini").c_str(), utility.c_str(), 0);
    // The spooler took the staged files into its version folder; the staging copies are ours.
    for (const std::string& file : run.staged)
        qp::DeleteFileA(file.c_str());
    if (result != kAdded && result != kAlreadyInstalled) {
        Say("failed", "driver", "AddHXPrinterInfo gave " + std::to_string(result));
        return false;
    }
    Say("ok", "driver", run.package.model);
    return true;
}

// The port named on the command line; else on Windows 2000 and later the connect check until
// Plug and Play has connected the printer, and the first parallel port on NT 4.
bool Connect(Run& run) {
    if (!run.package.port.empty() || !run.package.plugAndPlay) {
        run.port = run.package.port.empty() ? "LPT1:" : run.package.port;
        Say("ok", "connect", run.port);
        return true;
    }
    auto* init = run.setwright.Bind<InitCheckConnectFn>("MvsInitCheckConnectHxPrinter", "connect");
    auto* check = run.setwright.Bind<CheckConnectExFn>("MvsCheckConnectHxPrinterEx", "connect");
    auto* uninit = run.setwright.Bind<InitCheckConnectFn>("MvsUnInitCheckConnectHxPrinter", "connect");
    if (!check)
        return true; // skipped, as the log says
    if (init)
        init(run.package.model.c_str(), 0, 0);
    int result = 0;
    std::array<char, kPortSize> port{};
    for (int attempt = 0; attempt < kConnectTries && result == 0; ++attempt) {
        if (attempt > 0)
            qp::Sleep(kConnectPauseMs);
        result = check(run.package.model.c_str(), run.package.inf.c_str(), run.package.setupIni.c_str(),
                       port.data(), qp::HWND{}, 0, 0);
    }
    if (uninit)
        uninit(run.package.model.c_str(), 0, 0);
    if (result != kFound && result != kFoundRestart) {
        Say("failed", "connect",
            result == kCancelled ? "the driver update was cancelled" : "the printer was not found");
        return false;
    }
    run.port = port.data();
    Say("ok", "connect", run.port + (result == kFoundRestart ? " (restart needed)" : ""));
    return true;
}

bool Printer(Run& run) {
    auto* add = run.setwright.Bind<AddHxPrinterFn>("MvsAddHxPrinter", "printer");
    if (!add)
        return true; // skipped, as the log says
    if (!add(run.package.model.c_str(), run.port.c_str(), run.package.inf.c_str())) {
        Say("failed", "printer", "MvsAddHxPrinter refused " + run.port);
        return false;
    }
    Say("ok", "printer", run.port);
    return true;
}

// The uninstaller's command line: this program with the installed Setwright as its helper, from
// which the removal finds SETUP.INI.
bool UninstallRecord(Run& run) {
    std::array<char, qp::MAX_PATH> self{};
    qp::GetModuleFileNameA(nullptr, self.data(), self.size());
    const std::string command = "\"" + std::string(self.data()) + "\" uninstall \"" + run.package.model +
                                "\" -HELPERDLL \"" + run.inst2 + "\\Setwright.dll\"";
    if (qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kUninstallKey, "Uninstall Driver", command) !=
        qp::ERROR_SUCCESS) {
        Say("failed", "uninstall record");
        return false;
    }
    Say("ok", "uninstall record", command);
    return true;
}

constexpr Step kSteps[] = {Checks, InstallerFolder, SetupMode, DriverFiles, MonitorFiles,   PrintProcessor,
                           OemInf, Driver,          Connect,   Printer,     UninstallRecord};

} // namespace

int Install(const Package& package) {
    Run run{package, InstallerLibrary(package.disk + "Setwright.DLL"), {}, {}, {}, {}, {}};
    if (!run.setwright.Loaded()) {
        Say("failed", "load", run.setwright.Path());
        return 1;
    }
    for (const Step step : kSteps) {
        if (step(run))
            continue;
        for (const std::string& file : run.staged)
            qp::DeleteFileA(file.c_str());
        if (!run.inst2.empty())
            RemoveInstalled(run.setwright, package, run.inst2);
        return 1;
    }
    Say("done", "install", package.model);
    return 0;
}

} // namespace setupprog
