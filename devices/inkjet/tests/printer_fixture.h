// The printer side of the print-path tests: a model's driver installed into the machine's
// spooler as the platform's recording stand-in with a driver description, a printer that uses
// it with the driver's DEVMODE as its own, and the documents the stand-in recorded.
#pragma once

#include "qp/files.h"
#include "qp/printdrv.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/test/machine.h"
#include "qp/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace inktest {

namespace fs = std::filesystem;

// 10 dpi keeps a Letter page at 85 x 110 device pixels.
inline std::string DriverDescription(const std::string& version = "0x0804", int extra = 1200) {
    return "[Driver]\nXResolution=10\nYResolution=10\nDriverVersion=" + version +
           "\nDriverExtra=" + std::to_string(extra) + "\nForm=Letter\n[Forms]\nSuper B=329000 483000\n";
}

// The printer's own DEVMODE, public part and private area.
inline std::vector<qp::BYTE> PrinterDevMode(const std::string& printer) {
    qp::spool::Printer handle(printer);
    std::vector<qp::BYTE> bytes(static_cast<std::size_t>(
        std::max<qp::LONG>(qp::DocumentPropertiesA(0, handle.get(), nullptr, nullptr, nullptr, 0), 0)));
    if (!bytes.empty())
        qp::DocumentPropertiesA(0, handle.get(), nullptr, reinterpret_cast<qp::DEVMODEA*>(bytes.data()),
                                nullptr, qp::DM_OUT_BUFFER);
    return bytes;
}

inline void InstallModelPrinter(const std::string& printer, const std::string& driver,
                                const std::string& description = DriverDescription()) {
    const std::string file = "C:\\" + printer + ".INI";
    ASSERT_TRUE(qp::WriteFileAtomic(file, description));
    const std::string key =
        std::string("System\\CurrentControlSet\\Control\\Print\\Environments\\") +
        (qp::IsWin9x() ? "Windows 4.0\\Drivers\\" : "Windows NT x86\\Drivers\\Version-3\\") + driver;
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Data File", file), 0);
    ASSERT_TRUE(qp::spool::AddLocalPrinter(printer, "FILE:", driver));

    // The printer's own DEVMODE, as a driver's property sheet leaves it.
    std::vector<qp::BYTE> devMode = PrinterDevMode(printer);
    ASSERT_GT(devMode.size(), sizeof(qp::DEVMODEA));
    qp::HKEY printerKey = nullptr;
    ASSERT_EQ(qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE,
                                (std::string(qp::SPOOL_PRINTERS_KEY) + "\\" + printer).c_str(), 0,
                                qp::KEY_ALL_ACCESS, &printerKey),
              0);
    EXPECT_EQ(qp::RegSetValueExA(printerKey, "Default DevMode", 0, qp::REG_BINARY, devMode.data(),
                                 static_cast<qp::DWORD>(devMode.size())),
              0);
    qp::RegCloseKey(printerKey);
}

// One recorded print document: its call log and its pages as RGB rows.
struct Document {
    std::string log;
    std::vector<std::string> calls; // the log's lines from StartDoc on
    struct Page {
        int width = 0, height = 0;
        std::vector<unsigned char> rgb;
        bool White(int x, int y) const {
            const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            return p[0] == 255 && p[1] == 255 && p[2] == 255;
        }
    };
    std::vector<Page> pages;
    // The value of "key=" on the log's DevMode line, or of a "Key=" line.
    std::string Field(const std::string& key) const {
        const auto at = log.find(key + "=");
        if (at == std::string::npos)
            return {};
        const auto start = at + key.size() + 1;
        return log.substr(start, log.find_first_of(" \n", start) - start);
    }
};

// A binary PPM ("P6", width, height, 255, RGB bytes) as the recording writes it.
inline Document::Page ReadPpm(const fs::path& file) {
    const std::string bytes = qp::test::ReadHostFile(file);
    std::istringstream head(bytes);
    std::string magic;
    int maxValue = 0;
    Document::Page page;
    head >> magic >> page.width >> page.height >> maxValue;
    const auto start = static_cast<std::size_t>(head.tellg()) + 1;
    page.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    page.rgb.resize(static_cast<std::size_t>(page.width) * page.height * 3);
    return page;
}

// The documents the stand-in recorded for a printer, in job order.
inline std::vector<Document> RecordedDocuments(const std::string& printer) {
    const fs::path folder = qp::print::CaptureFolder(printer, 0);
    std::vector<int> jobs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder.parent_path(), error))
        jobs.push_back(std::atoi(entry.path().filename().c_str()));
    std::sort(jobs.begin(), jobs.end());
    std::vector<Document> documents;
    for (const int job : jobs) {
        const fs::path jobFolder = qp::print::CaptureFolder(printer, static_cast<qp::DWORD>(job));
        Document document;
        document.log = qp::test::ReadHostFile(jobFolder / "job.rec");
        std::istringstream lines(document.log);
        bool started = false;
        for (std::string line; std::getline(lines, line);) {
            started = started || line == "StartDoc";
            if (started)
                document.calls.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
        }
        for (int page = 1; fs::exists(jobFolder / ("page" + std::to_string(page) + ".ppm")); ++page)
            document.pages.push_back(ReadPpm(jobFolder / ("page" + std::to_string(page) + ".ppm")));
        documents.push_back(std::move(document));
    }
    return documents;
}

} // namespace inktest
