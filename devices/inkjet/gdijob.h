// One print document per page: the printer whose driver is the current model's is looked up,
// its DEVMODE prepared from the job (devmode.h), a printer DC created and a document and page
// started; the page's end closes both. The printer is looked up and its DEVMODE prepared again
// for every page, so a change of media, quality, colour mode or page size between pages takes
// effect on the next page. The edited DEVMODE only goes to CreateDC, never back to the printer.
//
// The spooler and GDI calls are reached through PrintCalls, which keeps their Win32 names and
// results, so the document protocol is tested without a spooler. Every printer handle and DC
// opened on a path is closed on that path.
#pragma once

#include "devmode.h"
#include "dibbands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel::inkjet {

class PrintCalls : public DibTarget {
public:
    struct PrinterInfo {
        std::string printerName;
        std::string driverName;
    };
    // EnumPrinters(PRINTER_ENUM_LOCAL, level 2), with its size retry; nothing on failure.
    virtual std::optional<std::vector<PrinterInfo>> EnumLocalPrinters() = 0;
    virtual void* OpenPrinter(const std::string& name) = 0; // null on failure
    // GetPrinter level 2's DEVMODE (public part and driver area); nothing on failure, an empty
    // vector for a printer without one.
    virtual std::optional<std::vector<uint8_t>> GetPrinterDevMode(void* printer) = 0;
    virtual std::vector<PrinterForm> EnumForms(void* printer) = 0; // level 1; empty on failure
    virtual void ClosePrinter(void* printer) = 0;
    // A null devMode asks for the driver's defaults.
    virtual void* CreateDC(const std::string& driver, const std::string& device, const uint8_t* devMode) = 0;
    virtual int StartDoc(void* dc, const std::string& documentName) = 0; // > 0 on success
    virtual int StartPage(void* dc) = 0;                                 // >= 1 on success
    virtual int EndPage(void* dc) = 0;
    virtual int EndDoc(void* dc) = 0;
    virtual void DeleteDC(void* dc) = 0;
    virtual uint32_t GetLastError() = 0;
    virtual bool IsNtFamily() = 0; // GetVersionEx platform id 2
    // A system-modal message box, shown on the UI thread while the caller waits.
    virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
};

// What the page is printed with, from the device's copy of the job's settings.
struct PageJob {
    int modelRow = 0;
    std::string documentName;
    std::string mediaName;
    std::string missingDriverText; // the model's message from the device's string table
    DevModeRequest request;
};

class GdiPrintJob {
public:
    explicit GdiPrintJob(PrintCalls& calls) : m_Calls(calls) {}
    ~GdiPrintJob() { EndGdiPrintJob(); }
    GdiPrintJob(const GdiPrintJob&) = delete;
    GdiPrintJob& operator=(const GdiPrintJob&) = delete;

    // StartGdiPrintJob: true when the DC exists and StartDoc succeeded (a box has said why not).
    // media: the job's media definition, or the model's first; nothing shows the missing-media box
    // and prints with the driver's DEVMODE.
    bool StartGdiPrintJob(const PageJob& job, const std::optional<MediaDefinition>& media);
    bool StartGdiPage();
    BandResult SendColorRasters(const RenderPageInfo& page, const RenderBandInfo& band);
    void EndGdiPage();
    // EndDoc and DeleteDC of a DC this job opened; nothing otherwise.
    void EndGdiPrintJob();
    bool DcOpen() const { return m_Dc != nullptr; }

private:
    std::optional<std::string> FindInstalledDriver(const PageJob& job);
    void ApiError(const char* api);
    void PrepareDevMode(void* printer, const PageJob& job, const std::optional<MediaDefinition>& media,
                        std::vector<uint8_t>& devMode);

    PrintCalls& m_Calls;
    void* m_Dc = nullptr;
    bool m_DocStarted = false;
    DibBandWriter m_Bands;
};

} // namespace quintrel::inkjet
