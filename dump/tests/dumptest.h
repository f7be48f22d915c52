// Shared fixtures of the dump module's tests: a machine root per test, a driver folder on
// drive C with the output module and table files, and table files made by code.
#pragma once

#include "qp/machine.h"
#include "qp/test/guards.h"
#include "tablewriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace dmptest {

namespace fs = std::filesystem;

inline fs::path BinDir() {
    const char* b = std::getenv("QUINTREL_BIN_DIR");
    return b ? fs::path(b) : fs::path(QUINTREL_TEST_BIN_DIR);
}

class TempRoot {
public:
    TempRoot() {
        char tmpl[] = "/tmp/dumptest-XXXXXX";
        m_Root = mkdtemp(tmpl);
        m_Switched.emplace(m_Root);
        fs::create_directories(DriverHost());
    }
    ~TempRoot() {
        m_Switched.reset();
        std::error_code ec;
        if (!std::getenv("QUINTREL_KEEP_ROOT"))
            fs::remove_all(m_Root, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const fs::path& Root() const { return m_Root; }
    fs::path DriverHost() const { return m_Root / "drives" / "c" / "drv"; }
    // The Windows path of a file in the driver folder, and the folder itself.
    static std::u16string DriverFile() { return u"C:\\drv\\hxdrv.dll"; }
    static std::u16string DriverFolder() { return u"C:\\drv"; }

    void WriteTable(const std::string& name, const dmp::tw::TableImage& image) const {
        const auto bytes = image.Build();
        WriteFile(name, std::string(bytes.begin(), bytes.end()));
    }
    void WriteFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(DriverHost() / name, std::ios::binary) << bytes;
    }
    // Links a built library into the driver folder under a Windows name.
    void Install(const std::string& windowsName, const std::string& built) const {
        fs::create_symlink(BinDir() / built, DriverHost() / windowsName);
    }
    void InstallTable(const std::string& name) const {
        fs::copy_file(BinDir() / "model" / name, DriverHost() / name);
    }

private:
    fs::path m_Root;
    std::optional<qp::test::ScopedMachineRoot> m_Switched;
};

} // namespace dmptest
