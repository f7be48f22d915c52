// A scripted spooler and printer DC for the print-path tests: it logs every call in order and
// fails the calls a test asks it to.
#pragma once

#include "gdijob.h"

#include <optional>
#include <string>
#include <vector>

namespace quintrel::inkjet::test {

inline void* const kPrinter = reinterpret_cast<void*>(0x100);
inline void* const kDc = reinterpret_cast<void*>(0x200);

// Public fields set the script before a run, and the log is compared afterwards. The printer,
// DEVMODE, form, error code and version queries leave no log entry, so exact comparisons cover
// only the other calls.
class ScriptedSpooler final : public PrintCalls {
public:
    std::optional<std::vector<PrinterInfo>> EnumLocalPrinters() override { return printers; }
    void* OpenPrinter(const std::string& name) override {
        log.push_back("OpenPrinter " + name);
        return openFails ? nullptr : kPrinter;
    }
    std::optional<std::vector<uint8_t>> GetPrinterDevMode(void*) override {
        if (getPrinterFails)
            return std::nullopt;
        return printerDevMode;
    }
    std::vector<PrinterForm> EnumForms(void*) override { return {{"Letter", 215900, 279400}}; }
    void ClosePrinter(void*) override { log.push_back("ClosePrinter"); }
    void* CreateDC(const std::string& driver, const std::string& device, const uint8_t* devMode) override {
        log.push_back("CreateDC " + driver + " " + device + (devMode ? "" : " defaults"));
        // Copies as many bytes as printerDevMode holds, so the block passed in must be at least
        // that long. A null devMode leaves the previous copy in place.
        if (devMode)
            dcDevMode.assign(devMode, devMode + printerDevMode.size());
        return kDc;
    }
    int StartDoc(void*, const std::string& name) override {
        log.push_back("StartDoc " + name);
        // The count drops on every call: set to 4, four calls return 0 and the fifth returns 1.
        // Below zero it goes on succeeding.
        return startDocFailures-- > 0 ? 0 : 1;
    }
    int StartPage(void*) override {
        log.push_back("StartPage");
        return 1;
    }
    int EndPage(void*) override {
        log.push_back("EndPage");
        return 1;
    }
    int EndDoc(void*) override {
        log.push_back("EndDoc");
        return 1;
    }
    void DeleteDC(void*) override { log.push_back("DeleteDC"); }
    uint32_t GetLastError() override { return 1234; }
    bool IsNtFamily() override { return true; }
    void MessageBox(const std::string& text, const std::string& caption) override {
        log.push_back("box " + caption + ": " + text);
    }
    int StretchDIBits(int, int y, int, int cy, int, int, int, int, const void*, const qp::BITMAPINFO*,
                      qp::UINT, qp::DWORD) override {
        log.push_back("StretchDIBits " + std::to_string(y) + "+" + std::to_string(cy));
        return cy;
    }

    // Two printers share a driver and another comes before them, so a search by driver has one to
    // pass over and a duplicate to settle.
    std::vector<PrinterInfo> printers{
        {"Office", "Other Driver"}, {"HX-3", "Mervan K3"}, {"HX-3b", "Mervan K3"}};
    std::vector<uint8_t> printerDevMode = DriverDevMode();
    std::vector<uint8_t> dcDevMode;
    bool openFails = false;
    bool getPrinterFails = false;
    int startDocFailures = 0;
    std::vector<std::string> log;

    // Builds a zeroed block with only its two sizes filled in. The extra size is split low byte
    // first: 1200 is 0x04B0, stored as 0xB0 then 0x04.
    static std::vector<uint8_t> DriverDevMode() {
        std::vector<uint8_t> bytes(156 + 1200, 0);
        bytes[devmode::kSize] = 156;
        bytes[devmode::kDriverExtra] = 1200 & 0xFF;
        bytes[devmode::kDriverExtra + 1] = 1200 >> 8;
        return bytes;
    }
};

} // namespace quintrel::inkjet::test
