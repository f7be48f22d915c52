// A driver INF's vendor setup for the printer class installer's tests: each call is recorded in
// the machine's registry with the printer it was for and the file it was loaded from.
#include "qp/module.h"
#include "qp/registry.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT qp::BOOL RecordPrinter(qp::HWND, qp::HINSTANCE instance, qp::LPCSTR printer, int) {
    constexpr const char* kKey = "SOFTWARE\\QptVendorSetup";
    char file[qp::MAX_PATH] = {};
    qp::GetModuleFileNameA(instance, file, sizeof file);
    const qp::DWORD calls = qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, kKey, "Calls") + 1;
    return qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kKey, "Printer", printer ? printer : "") == 0 &&
           qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kKey, "Module", file) == 0 &&
           qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, kKey, "Calls", calls) == 0;
}
