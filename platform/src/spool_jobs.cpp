// Spooler core, job side (first cut: the entry points, filled in next).
#include "qp/spool.h"

namespace qp {

namespace {
BOOL NotYet() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
} // namespace

BOOL EnumPrintersA(DWORD, LPSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) {
    return NotYet();
}
BOOL EnumPrintersW(DWORD, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) {
    return NotYet();
}
BOOL SetPrinterA(HANDLE, DWORD, LPBYTE, DWORD) {
    return NotYet();
}
BOOL SetPrinterW(HANDLE, DWORD, LPBYTE, DWORD) {
    return NotYet();
}
HANDLE AddPrinterA(LPSTR, DWORD, LPBYTE) {
    NotYet();
    return nullptr;
}
BOOL AddJobA(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD) {
    return NotYet();
}
BOOL AddJobW(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD) {
    return NotYet();
}
BOOL ScheduleJob(HANDLE, DWORD) {
    return NotYet();
}
BOOL EnumJobsA(HANDLE, DWORD, DWORD, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) {
    return NotYet();
}
BOOL EnumJobsW(HANDLE, DWORD, DWORD, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) {
    return NotYet();
}
BOOL SetJobA(HANDLE, DWORD, DWORD, LPBYTE, DWORD) {
    return NotYet();
}
BOOL SetJobW(HANDLE, DWORD, DWORD, LPBYTE, DWORD) {
    return NotYet();
}
DWORD StartDocPrinterA(HANDLE, DWORD, LPBYTE) {
    return NotYet();
}
DWORD StartDocPrinterW(HANDLE, DWORD, LPBYTE) {
    return NotYet();
}
BOOL StartPagePrinter(HANDLE) {
    return NotYet();
}
BOOL WritePrinter(HANDLE, LPVOID, DWORD, LPDWORD) {
    return NotYet();
}
BOOL EndPagePrinter(HANDLE) {
    return NotYet();
}
BOOL EndDocPrinter(HANDLE) {
    return NotYet();
}
BOOL AbortPrinter(HANDLE) {
    return NotYet();
}

namespace spool {
std::string SpoolFolder() {
    return {};
}
BOOL AddLocalPrinter(std::string_view, std::string_view, std::string_view) {
    return NotYet();
}
std::vector<std::string> LocalPrinterNames() {
    return {};
}
} // namespace spool

} // namespace qp
