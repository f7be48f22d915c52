// The built utility libraries of the tests, loaded by file name and bound by name as Setwright
// and the setup program bind them, and the driver INF they read.
#pragma once

#include "qp/spooldrivers.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace setutils::test {

struct Built {
    qp::test::BuiltLibrary library;
    explicit Built(std::string_view name) : library(name) {}
    template <class F> F* Get(const char* name) const {
        F* f = library.Get<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
};

// A printer INF of one model whose model line is `modelLine` ("key = value").
inline std::string PrinterInf(std::string_view modelLine) {
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\nProvider=Mervan\r\n\r\n"
           "[Manufacturer]\r\nMervan=Mervan\r\n\r\n[Mervan]\r\n" +
           std::string(modelLine) + "\r\n\r\n[K5.Install]\r\nCopyFiles=K5.Files\r\n";
}

// The machine's printer-driver folder.
inline std::string PrinterDriverFolder() {
    char folder[qp::MAX_PATH] = {};
    qp::DWORD need = 0;
    EXPECT_TRUE(qp::GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<qp::LPBYTE>(folder),
                                               sizeof folder, &need));
    return folder;
}

// A driver of one file (written into the driver folder first) in a version.
inline void AddOneFileDriver(const qp::test::Machine& machine, const char* name, qp::DWORD version,
                             const char* file) {
    machine.Write(PrinterDriverFolder() + "\\" + file, "driver");
    std::string driverName = name, driverFile = file;
    qp::DRIVER_INFO_3A info{};
    info.cVersion = version;
    info.pName = driverName.data();
    info.pDriverPath = driverFile.data();
    ASSERT_TRUE(qp::AddPrinterDriverA(nullptr, 3, reinterpret_cast<qp::LPBYTE>(&info))) << qp::GetLastError();
}

} // namespace setutils::test
