// A machine set up for the installer's printer add and connect tests: the built Setwright, a
// scripted utility library in the driver's Inst2 folder, the port-driver pieces, the model's
// INF and its printer driver with a user-interface library that notes the events it gets.
#pragma once

#include "built_setwright.h"
#include "setwright.h"

#include "qp/registry.h"
#include "qp/spoolinst.h"
#include "qp/test/machine.h"
#include "qp/version.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

namespace setwright::test {

inline constexpr const char* kDriver = "Mervan K1";
inline constexpr const char* kInf = "C:\\Setup\\MERVAN.INF";
// Registry key under HKEY_LOCAL_MACHINE shared with the scripted utility: Script writes values
// into it and Calls reads one back.
inline constexpr const char* kUtilityScript = "Software\\Quintrel Test\\Utility";

struct InstallerMachine {
    // Declared before the library so that it is built first and destroyed last: the library is
    // loaded and released while the machine exists.
    qp::test::Machine machine;
    BuiltSetwright dll;
    std::string inst2; // "<installer folder>\Inst2\"

    // "utility4" is copied in as Setwright4.dll and other names as Setwright5.dll. With an empty
    // name no utility is copied, but inst2 is still set, so a test can place its own file there.
    explicit InstallerMachine(const char* preset, const std::string& utility = "utility5") : machine(preset) {
        inst2 = Folder(3) + "\\Inst2\\";
        if (utility.empty())
            return;
        const std::string name = utility == "utility4" ? "Setwright4.dll" : "Setwright5.dll";
        CopyFixture("setwright_" + utility + ".so", inst2 + name);
    }

    // The kinds are those of InstallerFolderKind: 3 for the installer folder, 2 for the printer's.
    // A missing export counts as -1 and fails the expectation instead of calling a null pointer.
    // The failure does not stop the test; the path is then whatever the buffer holds, empty at the
    // start.
    std::string Folder(int kind, const char* printer = kDriver) const {
        std::array<char, 260> folder{};
        const auto get = dll.Get<decltype(GetDriverFilesDirectory)>("GetDriverFilesDirectory");
        EXPECT_EQ(get ? get(printer, folder.data(), qp::DWORD(folder.size()), kind) : -1, 0);
        return folder.data();
    }
    std::string PrinterFolder() const { return Folder(2); }

    void CopyFixture(const std::string& fixture, const std::string& windowsPath) const {
        Copy(std::filesystem::path(SETWRIGHT_FIXTURES) / fixture, windowsPath);
    }
    // A built deliverable ("Setwright5.so") as the setup program copies it in.
    void CopyBuilt(const std::string& built, const std::string& windowsPath) const {
        Copy(qp::test::BuiltFile(built), windowsPath);
    }
    // A failed assertion leaves only this function, so the test itself runs on. An existing target
    // is overwritten, which lets a test replace a file that the constructor copied in.
    void Copy(const std::filesystem::path& from, const std::string& windowsPath) const {
        ASSERT_FALSE(from.empty()) << windowsPath;
        const std::filesystem::path target = machine.Host(windowsPath);
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(from, target, std::filesystem::copy_options::overwrite_existing);
    }

    void InstallPortPieces() const {
        EXPECT_TRUE(qp::test::InstallEntries(
            machine, {{inst2 + "pyxol.dll", "pyxol"}, {inst2 + "qztinst2.dll", "qztinst2"}}));
    }

    // The model's INF: a data section with the data type, two colour profiles, and a catalog
    // that counts as valid (2000 bytes) when asked for.
    void WriteInf(bool catalog) const {
        // CopyFiles names only COLOR_PROFILE, which CopyFileList leaves out, so this model has no
        // dependent files. The driver version packs to 0x0001001700040005. The catalog flag
        // decides only whether the file is written: [Version] names MERVAN.CAT either way.
        machine.Write(kInf, "[Version]\nSignature=\"$Windows NT$\"\nClass=Printer\nProvider=Mervan\n"
                            "DriverVer=07/15/2002,1.23.4.5\nCatalogFile=MERVAN.CAT\n\n"
                            "[Manufacturer]\n\"Mervan\"=Mervan\n\n"
                            "[Mervan]\n\"Mervan K1\" = K1.Install, LPTENUM\\MervanK1B3BA, "
                            "USBPRINT\\MervanK1B3BA, MervanK1B3BA\n\n"
                            "[K1.Install]\nCopyFiles=COLOR_PROFILE\nDataSection=K1.Data\n\n"
                            "[K1.Data]\nDefaultDataType=NT EMF 1.008\n\n"
                            "[COLOR_PROFILE]\nMERVK1.ICM\nMERVK1B.ICM\n");
        if (catalog)
            machine.Write("C:\\Setup\\MERVAN.CAT", std::string(2000, 'c'));
    }

    // The printer driver of the model, its user-interface library the event recorder.
    void InstallDriver() const {
        // Adds the driver straight through the spooler, not through the library's exports, so
        // tests of other exports do not depend on the driver add. The files are written to the
        // spooler's driver folder first, and the record gives their full paths.
        std::array<char, 260> folder{};
        qp::DWORD needed = 0;
        ASSERT_TRUE(qp::GetPrinterDriverDirectoryA(nullptr, nullptr, 1,
                                                   reinterpret_cast<qp::LPBYTE>(folder.data()),
                                                   qp::DWORD(folder.size()), &needed));
        const std::string dir = std::string(folder.data()) + "\\";
        machine.Write(dir + "MVDRV.DLL", "driver");
        machine.Write(dir + "MVK1.PPD", "data");
        CopyFixture("setwright_driverui.so", dir + "MVUI.DLL");
        // Writable copies, since the record's fields are not const; they have to last until the
        // add returns.
        std::string name = kDriver, environment, driver = dir + "MVDRV.DLL", data = dir + "MVK1.PPD",
                    config = dir + "MVUI.DLL";
        qp::DRIVER_INFO_3A info{};
        info.cVersion = 3;
        info.pName = name.data();
        info.pDriverPath = driver.data();
        info.pDataFile = data.data();
        info.pConfigFile = config.data();
        ASSERT_TRUE(qp::AddPrinterDriverA(nullptr, 3, reinterpret_cast<qp::LPBYTE>(&info)));
    }

    std::string UserName() const {
        // Room for the longest Windows user name, 256 characters, and its terminator.
        std::array<char, 257> name{};
        qp::DWORD size = qp::DWORD(name.size());
        qp::GetUserNameA(name.data(), &size);
        return name.data();
    }

    void Script(const char* value, const std::string& text) const {
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kUtilityScript, value, text);
    }
    void Script(const char* value, qp::DWORD number) const {
        qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, kUtilityScript, value, number);
    }
    std::string Calls() const { return qp::RegReadString(qp::HKEY_LOCAL_MACHINE, kUtilityScript, "Calls"); }
};

// Only builds the path; the test has to write the file itself.
inline std::string SetupIniOf(const InstallerMachine& m) {
    return m.inst2 + "setup.ini";
}

} // namespace setwright::test
