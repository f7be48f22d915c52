// A print server of the test machine's network that shares one printer.
#pragma once

#include "qp/files.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

// What a workstation application does: a raw document printed to a printer by name.
inline bool PrintRaw(const std::string& printer, const std::string& document, std::string bytes) {
    qp::spool::Printer handle(printer);
    std::string name = document;
    qp::DOC_INFO_1A info{name.data(), nullptr, nullptr};
    qp::DWORD written = 0;
    return handle && qp::StartDocPrinterA(handle.get(), 1, reinterpret_cast<qp::LPBYTE>(&info)) != 0 &&
           qp::WritePrinter(handle.get(), bytes.data(), qp::DWORD(bytes.size()), &written) &&
           qp::EndDocPrinter(handle.get());
}

// The jobs in the server's own queue of a printer: document name and the bytes of its spool file.
inline std::vector<std::pair<std::string, std::string>>
ServerJobs(const qp::test::Machine& machine, const std::string& server, const std::string& printer) {
    std::vector<std::pair<std::string, std::string>> jobs;
    qp::test::ScopedMachineRoot onServer(machine.Root() / "net" / server);
    qp::spool::Printer handle(printer);
    qp::DWORD need = 0, count = 0;
    qp::EnumJobsA(handle.get(), 0, 100, 2, nullptr, 0, &need, &count);
    std::vector<qp::BYTE> buffer(need);
    if (!handle || !qp::EnumJobsA(handle.get(), 0, 100, 2, buffer.data(), need, &need, &count))
        return jobs;
    for (qp::DWORD i = 0; i < count; ++i) {
        const auto& job = reinterpret_cast<const qp::JOB_INFO_2A*>(buffer.data())[i];
        char file[32];
        std::snprintf(file, sizeof file, "\\%05u.SPL", unsigned(job.JobId));
        jobs.emplace_back(job.pDocument,
                          qp::test::ReadHostFile(qp::MapPath(qp::spool::SpoolFolder() + file)));
    }
    return jobs;
}

} // namespace remlinker::test
