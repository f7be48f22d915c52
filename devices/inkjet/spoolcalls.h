// The print path's spooler and printer-DC calls over the platform: the level-2 printer list and
// printer information with their size protocols, the printer's forms, printer DCs and their
// documents. The band drawing has no DC argument: it draws into the DC made last, the one DC
// the print path holds at a time. Message boxes are system-modal and owned by the window with the focus;
// raised on the interpreter thread they run on the UI thread while that thread waits.
#pragma once

#include "gdijob.h"

namespace quintrel::inkjet {

class SpoolerCalls final : public PrintCalls {
public:
    std::optional<std::vector<PrinterInfo>> EnumLocalPrinters() override;
    void* OpenPrinter(const std::string& name) override;
    std::optional<std::vector<uint8_t>> GetPrinterDevMode(void* printer) override;
    std::vector<PrinterForm> EnumForms(void* printer) override;
    void ClosePrinter(void* printer) override;
    void* CreateDC(const std::string& driver, const std::string& device, const uint8_t* devMode) override;
    int StartDoc(void* dc, const std::string& documentName) override;
    int StartPage(void* dc) override;
    int EndPage(void* dc) override;
    int EndDoc(void* dc) override;
    void DeleteDC(void* dc) override;
    uint32_t GetLastError() override;
    bool IsNtFamily() override;
    void MessageBox(const std::string& text, const std::string& caption) override;
    int StretchDIBits(int x, int y, int cx, int cy, int sx, int sy, int scx, int scy, const void* bits,
                      const qp::BITMAPINFO* info, qp::UINT usage, qp::DWORD rop) override;

private:
    qp::HDC m_Dc = nullptr;
};

} // namespace quintrel::inkjet
