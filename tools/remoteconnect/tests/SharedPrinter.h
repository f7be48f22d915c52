// A print server of the test machine's network that shares one printer.
#pragma once

#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace remlinker::test {

inline void SharePrinter(const qp::test::Machine& machine, const std::string& server,
                         const std::string& printer, const std::string& comment, const std::string& driver) {
    std::filesystem::create_directories(machine.Root() / "net" / server);
    qp::HKEY remote = nullptr;
    ASSERT_EQ(qp::RegConnectRegistryA(("\\\\" + server).c_str(), qp::HKEY_LOCAL_MACHINE, &remote), 0);
    const std::string key = std::string(qp::SPOOL_PRINTERS_KEY) + "\\" + printer;
    qp::RegWriteString(remote, key, "Name", printer);
    qp::RegWriteString(remote, key, "Share Name", printer);
    qp::RegWriteString(remote, key, "Description", comment);
    qp::RegWriteString(remote, key, "Printer Driver", driver);
    qp::RegWriteDword(remote, key, "Attributes", qp::PRINTER_ATTRIBUTE_SHARED);
    qp::RegCloseKey(remote);
}

// The system PostScript driver's files supplied beside the tool in C:\QUINTREL.
inline void SupplyDriverFiles(const qp::test::Machine& machine) {
    for (const char* file : {"NT\\PSCRIPT.DLL", "NT\\Pscrptui.dll", "NT\\PSCRIPT.HLP"})
        machine.Write(std::string("C:\\QUINTREL\\") + file, file);
}

} // namespace remlinker::test
