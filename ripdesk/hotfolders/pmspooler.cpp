// The print-manager scanners' spooler steps (see pmspooler.h).
#include "pmspooler.h"

#include "qp/error.h"
#include "qp/runtime.h"

#include <algorithm>
#include <new>

namespace ripdesk {

namespace {

// Queues the console's own installation makes for its output; scanning one would feed the
// console its own jobs.
constexpr const char* kOwnQueues[] = {"VORLYLPT1", "VORLYLPT2", "VORLYLPT3", "TWXX1", "TWXX2", "TWXX3"};

} // namespace

std::string JobSpoolFileName(std::string_view spoolFolder, qp::DWORD jobId) {
    // The id is padded to at least five digits, so job 42 in "C:\SPOOL\" gives
    // "C:\SPOOL\00042.SPL". No separator is added, so the folder must bring its own.
    return std::string(spoolFolder) + qp::fmt("%05u.SPL", unsigned(jobId));
}

std::string SpoolFolderOf(std::string_view spoolPath) {
    // Cutting at a colon too keeps the drive of a path without a backslash: "C:00042.SPL" gives
    // "C:". With neither character the folder is empty.
    const std::size_t cut = spoolPath.find_last_of("\\:");
    return cut == std::string_view::npos ? std::string() : std::string(spoolPath.substr(0, cut + 1));
}

bool QueuePaused(qp::HANDLE printer, bool& paused, qp::DWORD& error) {
    qp::DWORD needed = 0;
    // Called without a buffer to learn the size; ERROR_INSUFFICIENT_BUFFER is the expected answer,
    // and other errors end the query with paused untouched.
    if (!qp::GetPrinterA(printer, 2, nullptr, 0, &needed) &&
        qp::GetLastError() != qp::ERROR_INSUFFICIENT_BUFFER) {
        error = qp::GetLastError();
        return false;
    }
    // Holds at least one whole record even if needed stayed 0, as Status is read through a cast
    // below.
    std::vector<qp::BYTE> buffer(std::max<std::size_t>(needed, sizeof(qp::PRINTER_INFO_2A)) + kEnumSlack);
    if (!qp::GetPrinterA(printer, 2, buffer.data(), qp::DWORD(buffer.size()), &needed)) {
        error = qp::GetLastError();
        return false;
    }
    paused = (reinterpret_cast<const qp::PRINTER_INFO_2A*>(buffer.data())->Status &
              qp::PRINTER_STATUS_PAUSED) != 0;
    return true;
}

bool ScannableQueueNames(std::vector<std::string>& names, qp::DWORD& error) {
    names.clear();
    qp::DWORD needed = 0, returned = 0;
    // The result is ignored because this call only asks for the size; the second one decides
    // success and supplies the error.
    qp::EnumPrintersA(qp::PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
    std::vector<qp::BYTE> buffer;
    try {
        buffer.assign(std::size_t{needed} + kEnumSlack, 0);
    } catch (const std::bad_alloc&) {
        error = qp::DWORD(-1);
        return false;
    }
    if (!qp::EnumPrintersA(qp::PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), qp::DWORD(buffer.size()),
                           &needed, &returned)) {
        error = qp::GetLastError();
        return false;
    }
    const auto* printers = reinterpret_cast<const qp::PRINTER_INFO_2A*>(buffer.data());
    for (qp::DWORD i = 0; i < returned; ++i) {
        // A null name becomes an empty one, which matches no own queue and is therefore listed.
        const std::string name = printers[i].pPrinterName ? printers[i].pPrinterName : "";
        const bool own = std::any_of(std::begin(kOwnQueues), std::end(kOwnQueues),
                                     [&](const char* queue) { return qp::EqualNoCase(name, queue); });
        if (!own)
            names.push_back(name);
    }
    return true;
}

} // namespace ripdesk
