// A throw-away machine root for one platform test, and the paths of the test helpers.
#pragma once

#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/sync.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace qpt {

inline std::filesystem::path TestsFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}
inline std::filesystem::path HelperProgram() {
    return TestsFolder() / "helpers" / "qpt_child";
}
inline std::filesystem::path Fixture(const std::string& file) {
    return TestsFolder() / "fixtures" / file;
}

// A fresh seeded machine (qp::test::Machine) with the folders these tests use.
class TempMachine {
public:
    explicit TempMachine(const std::string& preset = "winxp") : m_Machine(preset) {
        std::filesystem::create_directories(C("QUINTREL"));
    }
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    const std::filesystem::path& Root() const { return m_Machine.Root(); }
    // "C:\QUINTREL" -> <root>/drives/c/QUINTREL
    std::filesystem::path C(const std::string& rest) const { return Root() / "drives/c" / rest; }

    // A reboot as far as these layers see one: volatile state dropped, the next boot epoch.
    void Reboot() const {
        qp::RegDropVolatileState();
        qp::BeginNextBoot();
    }

private:
    qp::test::Machine m_Machine;
};

} // namespace qpt
