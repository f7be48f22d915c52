// The printer maker's driver for the Mervan K models, as an installed printer driver: each
// document of a printer DC becomes one dump job. The DC's StretchDIBits calls compose the page
// band by band, each band goes to the raster dump module with the model's printer-dependence
// library, and the printer command bytes the output module makes go into the document's spooler
// job, which the spooler sends to the printer's port.
//
// The driver's settings live in its data file, beside the platform's [Driver] section; names
// are files of the driver folder (the data file's folder):
//   [Render]  DumpModule=Bandweave.DLL  BandRows=64
//   [Models]  <driver name>=<printer-dependence library>
#include "bandpage.h"
#include "harness.h"

#include "qp/error.h"
#include "qp/printdrv.h"
#include "qp/profile.h"
#include "qp/spool.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qp;

constexpr int kDefaultBandRows = 64;
constexpr const char* kDefaultDumpModule = "Bandweave.DLL";
constexpr short kMonochrome = 1; // dmColor

std::string Folder(std::string_view file) {
    const auto slash = file.rfind('\\');
    return std::string(slash == std::string_view::npos ? std::string_view() : file.substr(0, slash + 1));
}

// The job's options from the driver's settings and the DC's DEVMODE; nothing for a driver whose
// data file names no library for the model (last error 1797).
std::optional<harness::Options> JobOptions(const print::DcInfo& info, int& bandRows) {
    const std::string file(info.dataFile);
    const auto database = file.empty() ? std::nullopt : ReadProfileValue(file, "Models", info.driver);
    if (!database || database->empty()) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return std::nullopt;
    }
    const std::string folder = Folder(file);
    harness::Options o;
    o.bandweave = folder + ReadProfileValue(file, "Render", "DumpModule").value_or(kDefaultDumpModule);
    o.database = folder + *database;
    o.driverFile = std::u16string(file.begin(), file.end());
    o.printer = std::string(info.printer);
    bandRows = int(GetPrivateProfileIntA("Render", "BandRows", kDefaultBandRows, file.c_str()));
    DEVMODEA dm{};
    std::memcpy(&dm, info.devMode.data(), std::min(info.devMode.size(), sizeof dm));
    if (dm.dmColor == kMonochrome) {
        o.colour = false;
        o.selector = 1;
    }
    return o;
}

class MervanDc final : public print::DriverDc {
public:
    explicit MervanDc(const print::DcInfo& info)
        : m_Info(info), m_Printer(info.printer), m_Driver(info.driver), m_DataFile(info.dataFile),
          m_DevMode(info.devMode.begin(), info.devMode.end()) {
        m_Info.printer = m_Printer;
        m_Info.driver = m_Driver;
        m_Info.dataFile = m_DataFile;
        m_Info.devMode = m_DevMode;
    }

    BOOL StartDoc(std::string_view, print::JobWriter& job) override {
        auto options = JobOptions(m_Info, m_BandRows);
        if (!options)
            return FALSE;
        m_Options = std::move(*options);
        m_Session = std::make_unique<harness::Session>(
            m_Options, harness::Geometry{m_Info.pageWidth, m_Info.pageHeight, 24, 6},
            [&job](std::span<const std::uint8_t> bytes) { return job.Write(bytes) != FALSE; });
        m_Pages = 0;
        return Check(m_Session->ok());
    }
    BOOL StartPage() override {
        m_Page.emplace(m_Info.pageWidth, m_Info.pageHeight, m_BandRows,
                       [this](int y, int rows, const std::uint8_t* raster, std::int64_t rowBytes) {
                           return m_Session->Band(y, rows, raster, rowBytes);
                       });
        return Check(m_Session->StartPage(++m_Pages));
    }
    int StretchDIBits(const print::DibCall& call) override {
        if (!m_Page->Draw(call)) {
            Check(false);
            return GDI_ERROR;
        }
        return int(call.src.bottom - call.src.top);
    }
    BOOL EndPage() override {
        const bool drawn = m_Page->Finish();
        m_Page.reset();
        return Check(drawn && m_Session->EndPage());
    }
    BOOL EndDoc() override {
        const BOOL ended = Check(m_Session->EndDoc());
        m_Session.reset();
        return ended;
    }
    void AbortDoc() override {
        m_Page.reset();
        m_Session.reset();
    }

private:
    // The result of a step, with the last error of the dump job's failure (a failure that set
    // none reports a device failure).
    BOOL Check(bool ok) {
        if (!ok && !m_Session->ok())
            SetLastError(m_Session->lastError() ? m_Session->lastError() : ERROR_GEN_FAILURE);
        return ok ? TRUE : FALSE;
    }

    print::DcInfo m_Info;
    std::string m_Printer, m_Driver, m_DataFile;
    std::vector<BYTE> m_DevMode;
    int m_BandRows = kDefaultBandRows;
    harness::Options m_Options;
    std::unique_ptr<harness::Session> m_Session;
    std::optional<mervan::BandPage> m_Page;
    int m_Pages = 0;
};

} // namespace

extern "C" __attribute__((visibility("default"))) qp::print::DriverDc*
QpOpenDriverDc(const qp::print::DcInfo& info) {
    return new MervanDc(info);
}
