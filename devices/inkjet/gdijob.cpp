/*
 * Carries one print job through GDI: it finds the printer, prepares its DEVMODE, opens the DC and
 * the document, and then draws pages. The calls belong in the order StartGdiPrintJob, then
 * StartGdiPage, SendColorRasters and EndGdiPage for a page, then EndGdiPrintJob. m_Dc and
 * m_DocStarted record how far the start got, and the end call undoes just that much.
 */
#include "gdijob.h"

#include "models.h"

#include <cstdio>

namespace quintrel::inkjet {

namespace {

constexpr const char* kCaption = "Quintrel";
constexpr const char* kPrintCaption = "Quintrel 2000 Mervan";
constexpr const char* kApiCaption = "DEBUG";
// A failing StartDoc is tried this many times in all.
constexpr int kStartDocAttempts = 4;

// Text beyond 255 characters is cut, which a long media name can reach.
std::string Format(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof(text), format, args...);
    return text;
}

uint16_t DriverVersion(const std::vector<uint8_t>& devMode) {
    return static_cast<uint16_t>(devMode[devmode::kDriverVersion] |
                                 (devMode[devmode::kDriverVersion + 1] << 8));
}

} // namespace

void GdiPrintJob::ApiError(const char* api) {
    m_Calls.MessageBox(Format("Error in %s", api), kApiCaption);
}

// The missing-driver message appears only when the printer list was read and holds no match; an
// unknown model or a failed listing returns without it. The first printer with the driver wins.
std::optional<std::string> GdiPrintJob::FindInstalledDriver(const PageJob& job) {
    const PrinterModel* model = ModelRow(job.modelRow);
    const auto printers = m_Calls.EnumLocalPrinters();
    if (!model || !printers)
        return std::nullopt;
    for (const PrintCalls::PrinterInfo& printer : *printers)
        if (printer.driverName == model->driverName) // exactly, with case
            return printer.printerName;
    m_Calls.MessageBox(job.missingDriverText, kCaption);
    return std::nullopt;
}

void GdiPrintJob::PrepareDevMode(void* printer, const PageJob& job,
                                 const std::optional<MediaDefinition>& media, std::vector<uint8_t>& devMode) {
    // Also covers the empty buffer left by a failed GetPrinter. The version's two bytes, 34 and
    // 35, must exist before they are read.
    if (devMode.size() <= devmode::kDriverVersion + 1)
        return;
    const WindowsFamily family = m_Calls.IsNtFamily() ? WindowsFamily::Nt : WindowsFamily::Win9x;
    const DevModeLayout layout = ChooseDevModeLayout(family, job.modelRow, DriverVersion(devMode));
    if (layout == DevModeLayout::None)
        return;
    // Checked after the layout, because a model that takes the driver's DEVMODE unchanged needs no
    // media. The job still goes on, with the DEVMODE as it was.
    if (!media) {
        m_Calls.MessageBox(Format("MISSING MEDIA: %s", job.mediaName.c_str()), kCaption);
        return;
    }
    const std::vector<PrinterForm> forms = m_Calls.EnumForms(printer);
    SetUpDevMode(devMode, layout, *media, job.request, forms);
}

bool GdiPrintJob::StartGdiPrintJob(const PageJob& job, const std::optional<MediaDefinition>& media) {
    EndGdiPrintJob();
    const auto printerName = FindInstalledDriver(job);
    if (!printerName)
        return false;
    void* printer = m_Calls.OpenPrinter(*printerName);
    if (!printer) {
        ApiError("OpenPrinter");
        return false;
    }
    // Without the printer's DEVMODE the DC takes the driver's defaults.
    std::vector<uint8_t> devMode;
    if (auto got = m_Calls.GetPrinterDevMode(printer))
        devMode = std::move(*got);
    else
        ApiError("GetPrinter");
    PrepareDevMode(printer, job, media, devMode);
    // Not before PrepareDevMode, which still lists the forms through this handle.
    m_Calls.ClosePrinter(printer);

    // ModelRow cannot be null here, since FindInstalledDriver gives a name only for a known model.
    m_Dc = m_Calls.CreateDC(ModelRow(job.modelRow)->driverName, *printerName,
                            devMode.empty() ? nullptr : devMode.data());
    if (!m_Dc) {
        ApiError("CreateDC");
        return false;
    }
    for (int attempt = 0; attempt < kStartDocAttempts; ++attempt)
        if (m_Calls.StartDoc(m_Dc, job.documentName) > 0) {
            m_DocStarted = true;
            return true;
        }
    m_Calls.MessageBox(Format("Error %u creating print job (StartDoc)", m_Calls.GetLastError()),
                       kPrintCaption);
    // The DC stays open with m_DocStarted false. EndGdiPrintJob, also run at the next start, then
    // deletes it without calling EndDoc.
    return false;
}

bool GdiPrintJob::StartGdiPage() {
    if (m_Dc && m_Calls.StartPage(m_Dc) >= 1)
        return true;
    m_Calls.MessageBox(Format("Error %u creating print job (StartPage)", m_Calls.GetLastError()),
                       kPrintCaption);
    return false;
}

// The result goes back to the caller as well as into a message. A Skipped band, say 3000 bytes per
// line for 1000 pixels that need 4000, is reported here but drew nothing.
BandResult GdiPrintJob::SendColorRasters(const RenderPageInfo& page, const RenderBandInfo& band) {
    const BandResult result = m_Bands.Send(page, band, m_Calls);
    switch (result) {
    case BandResult::Sent:
        break;
    case BandResult::Skipped:
        m_Calls.MessageBox(Format("Band at line %d skipped: %d bytes per line for %d pixels", band.firstLine,
                                  page.bytesPerLine, page.pixelsPerLine),
                           kCaption);
        break;
    case BandResult::NoMemory:
        m_Calls.MessageBox("OUT OF MEMORY in devSendColorRasters", kCaption);
        break;
    case BandResult::DrawFailed:
        m_Calls.MessageBox(Format("Error %u writting print job (StretchDIBits)", m_Calls.GetLastError()),
                           kPrintCaption);
        break;
    }
    return result;
}

void GdiPrintJob::EndGdiPage() {
    if (m_Dc)
        m_Calls.EndPage(m_Dc);
}

// A second call finds no DC and only drops the row buffer. EndDoc has to come before DeleteDC
// because it needs the DC.
void GdiPrintJob::EndGdiPrintJob() {
    m_Bands.Release();
    if (!m_Dc)
        return;
    if (m_DocStarted)
        m_Calls.EndDoc(m_Dc);
    m_Calls.DeleteDC(m_Dc);
    m_Dc = nullptr;
    m_DocStarted = false;
}

} // namespace quintrel::inkjet
