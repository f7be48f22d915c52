/*
 * Forwards the print path's calls to the platform's spooler and GDI, and copies what the spooler
 * returns into vectors and strings that the caller owns. A job picks a printer, opens it for its
 * DEVMODE, makes a DC, then runs StartDoc, StartPage, the drawing, EndPage, EndDoc and DeleteDC on
 * it. The only state kept between calls is the handle of the last DC made: CreateDC sets it,
 * StretchDIBits draws into it and DeleteDC clears it. Closing printers and deleting DCs is left to
 * the caller.
 */
#include "spoolcalls.h"

#include "qp/error.h"
#include "qp/msgbox.h"
#include "qp/spool.h"
#include "qp/version.h"
#include "qp/window.h"

#include <cstring>

namespace quintrel::inkjet {

namespace {

// The first guesses of the level calls' size protocols, and the room added to a reported size.
constexpr qp::DWORD kPrinterListGuess = 8400;
constexpr qp::DWORD kFormListGuess = 32;
constexpr qp::DWORD kSizeSlack = 1024;
constexpr qp::DWORD kPlatformNt = 2; // VER_PLATFORM_WIN32_NT

// The document block handed to StartDoc: the DOCINFO fields, then room the block was given.
constexpr int kDocInfoSize = 1044;
struct PrinterDocInfo {
    qp::DOCINFOA info;
    uint8_t reserved[kDocInfoSize - sizeof(qp::DOCINFOA)];
};

qp::HDC AsDc(void* dc) {
    return static_cast<qp::HDC>(dc);
}

} // namespace

// Any failure of the first call leads to one retry with the size the spooler reported. A second
// failure gives nullopt, which stays distinct from the empty list of a machine without printers.
std::optional<std::vector<PrintCalls::PrinterInfo>> SpoolerCalls::EnumLocalPrinters() {
    std::vector<uint8_t> buffer(kPrinterListGuess);
    qp::DWORD needed = 0, returned = 0;
    bool ok = qp::EnumPrintersA(qp::PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(),
                                static_cast<qp::DWORD>(buffer.size()), &needed, &returned);
    if (!ok) {
        // The list can grow between the two calls, hence the slack: a reported 9000 gives 10024
        // bytes.
        buffer.assign(needed + kSizeSlack, 0);
        ok = qp::EnumPrintersA(qp::PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(),
                               static_cast<qp::DWORD>(buffer.size()), &needed, &returned);
    }
    if (!ok)
        return std::nullopt;
    std::vector<PrinterInfo> printers;
    // The records' string pointers lead into the buffer, so the names are copied out before it
    // goes.
    const auto* info = reinterpret_cast<const qp::PRINTER_INFO_2A*>(buffer.data());
    for (qp::DWORD i = 0; i < returned; ++i)
        printers.push_back({info[i].pPrinterName ? info[i].pPrinterName : "",
                            info[i].pDriverName ? info[i].pDriverName : ""});
    return printers;
}

void* SpoolerCalls::OpenPrinter(const std::string& name) {
    qp::HANDLE printer = nullptr;
    if (!qp::OpenPrinterA(name.c_str(), &printer, nullptr))
        return nullptr;
    return printer;
}

std::optional<std::vector<uint8_t>> SpoolerCalls::GetPrinterDevMode(void* printer) {
    qp::DWORD needed = 0;
    // Without a buffer this call only reports the size, so its result is ignored and a size still
    // 0 counts as the failure.
    qp::GetPrinterA(printer, 2, nullptr, 0, &needed);
    if (needed == 0)
        return std::nullopt;
    std::vector<uint8_t> buffer(needed + kSizeSlack);
    if (!qp::GetPrinterA(printer, 2, buffer.data(), static_cast<qp::DWORD>(buffer.size()), &needed))
        return std::nullopt;
    const auto* info = reinterpret_cast<const qp::PRINTER_INFO_2A*>(buffer.data());
    // Empty means that the printer was read but has no DEVMODE; nullopt means that it could not be
    // read.
    if (!info->pDevMode)
        return std::vector<uint8_t>{};
    const auto* bytes = reinterpret_cast<const uint8_t*>(info->pDevMode);
    // The driver's private bytes follow the public part, so both sizes count: 156 + 1200 copies
    // 1356 bytes.
    const std::size_t size = std::size_t{info->pDevMode->dmSize} + info->pDevMode->dmDriverExtra;
    return std::vector<uint8_t>(bytes, bytes + size);
}

// A failure on the retry gives an empty list, which callers cannot tell from a printer without
// forms.
std::vector<PrinterForm> SpoolerCalls::EnumForms(void* printer) {
    std::vector<uint8_t> buffer(kFormListGuess);
    qp::DWORD needed = 0, returned = 0;
    if (!qp::EnumFormsA(printer, 1, buffer.data(), static_cast<qp::DWORD>(buffer.size()), &needed,
                        &returned)) {
        buffer.assign(needed + kSizeSlack, 0);
        if (!qp::EnumFormsA(printer, 1, buffer.data(), static_cast<qp::DWORD>(buffer.size()), &needed,
                            &returned))
            return {};
    }
    std::vector<PrinterForm> forms;
    const auto* info = reinterpret_cast<const qp::FORM_INFO_1A*>(buffer.data());
    for (qp::DWORD i = 0; i < returned; ++i)
        forms.push_back({info[i].pName ? info[i].pName : "", info[i].Size.cx, info[i].Size.cy});
    return forms;
}

void SpoolerCalls::ClosePrinter(void* printer) {
    qp::ClosePrinter(printer);
}

void* SpoolerCalls::CreateDC(const std::string& driver, const std::string& device, const uint8_t* devMode) {
    // A failed creation stores null here too, replacing the earlier handle. A null devMode asks
    // for the driver's defaults.
    m_Dc = qp::CreateDCA(driver.c_str(), device.c_str(), nullptr,
                         reinterpret_cast<const qp::DEVMODEA*>(devMode));
    return m_Dc;
}

int SpoolerCalls::StartDoc(void* dc, const std::string& documentName) {
    PrinterDocInfo block{};
    block.info.cbSize = kDocInfoSize;
    block.info.lpszDocName = documentName.c_str();
    return qp::StartDocA(AsDc(dc), &block.info);
}

int SpoolerCalls::StartPage(void* dc) {
    return qp::StartPage(AsDc(dc));
}

int SpoolerCalls::EndPage(void* dc) {
    return qp::EndPage(AsDc(dc));
}

int SpoolerCalls::EndDoc(void* dc) {
    return qp::EndDoc(AsDc(dc));
}

void SpoolerCalls::DeleteDC(void* dc) {
    qp::DeleteDC(AsDc(dc));
    // Deleting an older DC must not clear the handle of a newer one that is still being drawn
    // into.
    if (AsDc(dc) == m_Dc)
        m_Dc = nullptr;
}

// Call this straight after the failing call, since later platform calls may overwrite the code.
uint32_t SpoolerCalls::GetLastError() {
    return qp::GetLastError();
}

bool SpoolerCalls::IsNtFamily() {
    qp::OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    return qp::GetVersionExA(&version) && version.dwPlatformId == kPlatformNt;
}

void SpoolerCalls::MessageBox(const std::string& text, const std::string& caption) {
    qp::MessageBoxA(qp::GetFocus(), text.c_str(), caption.c_str(), qp::MB_SYSTEMMODAL);
}

int SpoolerCalls::StretchDIBits(int x, int y, int cx, int cy, int sx, int sy, int scx, int scy,
                                const void* bits, const qp::BITMAPINFO* info, qp::UINT usage, qp::DWORD rop) {
    return qp::StretchDIBits(m_Dc, x, y, cx, cy, sx, sy, scx, scy, bits, info, usage, rop);
}

} // namespace quintrel::inkjet
