// The exports every file device library shares, forwarding to its DeviceCore. A library's
// exports.cpp defines `DeviceCore& TheDevice()` and expands QUINTREL_DEVICE_EXPORTS once.
// Each export is checked against its entry type in device_api.h.
#pragma once

#include "device_api.h"
#include "devicecore.h"

#include <type_traits>

// extern "C" turns off C++ name mangling, so each function is exported under exactly the name
// written in the macro below and can be looked up by that plain string. The visibility attribute
// keeps the symbol in the library's dynamic symbol table even when the library is built with
// hidden visibility as the default; without it such a build would compile and link, yet a lookup
// by name would fail at load time. C linkage also rules out overloads: two exports can't share a
// name and differ only in parameters. The macro goes in front of a single definition at namespace
// scope, since a linkage specification isn't allowed inside a function.
#define QUINTREL_EXPORT extern "C" __attribute__((visibility("default")))

// Pastes Fn onto the export's name to find its entry type, so SelectPrinterNum is compared with
// SelectPrinterNumFn. decltype(&name) is a pointer to function, so the entry type has to be a
// pointer type as well, and the match is exact: return type, parameter count and each parameter
// type. Changing an int32_t parameter to int64_t, or dropping an unused one, stops the build here
// instead of letting a caller pass arguments the function reads differently. C linkage carries no
// type information, so the linker can't catch such a mismatch. The terminating semicolon is left
// to the place of use.
#define QUINTREL_CHECK_ENTRY(name) static_assert(std::is_same_v<decltype(&name), name##Fn>)

// TheDevice() must be declared before the expansion, and a second expansion in one library would
// define every export twice. TheDevice() is called anew on each entry, so state carried from one
// call to the next depends on it returning the same object. DisablePM answers 1 without reaching
// the device; Renderproc drops its third argument and LoadPrinterDefaults its second, though both
// stay in the signatures to match the entry types. The checks follow the definitions because they
// take the functions' addresses. A new export needs a definition, a check and an Fn type. The last
// check has no semicolon: the expanding line supplies it.
#define QUINTREL_DEVICE_EXPORTS                                                                              \
    QUINTREL_EXPORT int32_t SelectPrinterNum(int32_t number) {                                               \
        return TheDevice().SelectPrinterNum(number);                                                         \
    }                                                                                                        \
    QUINTREL_EXPORT const char* GetPrinterName(void) {                                                       \
        return TheDevice().GetPrinterName();                                                                 \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t GetPrinterID(void) {                                                             \
        return TheDevice().GetPrinterID();                                                                   \
    }                                                                                                        \
    QUINTREL_EXPORT const char* GetPrinterDir(void) {                                                        \
        return TheDevice().GetPrinterDir();                                                                  \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t DisablePM(int32_t) {                                                             \
        return 1;                                                                                            \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t FillStructForStart(InterpreterStartRecord* out) {                                \
        return TheDevice().FillStructForStart(out);                                                          \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t GetResolutions(ResolutionPair** out) {                                           \
        return TheDevice().GetResolutions(out);                                                              \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t ReceiveHandle(int32_t kind, void* value) {                                       \
        return TheDevice().ReceiveHandle(kind, value);                                                       \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t Renderproc(const RenderPageInfo* page, const RenderBandInfo* band, int32_t,      \
                                       int32_t cancelled) {                                                  \
        return TheDevice().Renderproc(page, band, cancelled);                                                \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t PrinterPrePrep(char* buffer, int32_t size, int32_t* length,                      \
                                           DeviceJobSettings* record) {                                      \
        return TheDevice().PrinterPrePrep(buffer, size, length, record);                                     \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t PrinterPostPrep(char* buffer, int32_t size, int32_t* length,                     \
                                            DeviceJobSettings* record) {                                     \
        return TheDevice().PrinterPostPrep(buffer, size, length, record);                                    \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t PrinterPostJob(char* buffer, int32_t size, int32_t* length,                      \
                                           DeviceJobSettings* record) {                                      \
        return TheDevice().PrinterPostJob(buffer, size, length, record);                                     \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t ConfigureDevice(DeviceJobSettings* record) {                                     \
        return TheDevice().ConfigureDevice(record);                                                          \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t ExternalCommand(int32_t context, const char* text, int32_t length, char* out,    \
                                            int32_t* outLength, DeviceJobSettings* record) {                 \
        return TheDevice().ExternalCommand(context, text, length, out, outLength, record);                   \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t GetPorts(PortNode** first) {                                                     \
        return TheDevice().GetPorts(first);                                                                  \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t JobInfo(const char* text, int32_t length) {                                      \
        return TheDevice().JobInfo(text, length);                                                            \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t ParserFunc(int32_t event, char* argument) {                                      \
        return TheDevice().ParserFunc(event, argument);                                                      \
    }                                                                                                        \
    QUINTREL_EXPORT DeviceSpecificSettings* LoadPrinterDefaults(DeviceJobSettings* record, int32_t) {        \
        return TheDevice().LoadPrinterDefaults(record);                                                      \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t AdjustPage(int32_t kind, PageAdjustInfo* request, float* leftMargin,             \
                                       float* bottomMargin, float* xOffset, float* yOffset) {                \
        return TheDevice().AdjustPage(kind, request, leftMargin, bottomMargin, xOffset, yOffset);            \
    }                                                                                                        \
    QUINTREL_EXPORT int32_t AdjustRes(float* xOut, float* yOut, float xRequested, float yRequested) {        \
        return TheDevice().AdjustRes(xOut, yOut, xRequested, yRequested);                                    \
    }                                                                                                        \
    QUINTREL_CHECK_ENTRY(SelectPrinterNum);                                                                  \
    QUINTREL_CHECK_ENTRY(GetPrinterName);                                                                    \
    QUINTREL_CHECK_ENTRY(GetPrinterID);                                                                      \
    QUINTREL_CHECK_ENTRY(GetPrinterDir);                                                                     \
    QUINTREL_CHECK_ENTRY(DisablePM);                                                                         \
    QUINTREL_CHECK_ENTRY(FillStructForStart);                                                                \
    QUINTREL_CHECK_ENTRY(GetResolutions);                                                                    \
    QUINTREL_CHECK_ENTRY(ReceiveHandle);                                                                     \
    QUINTREL_CHECK_ENTRY(Renderproc);                                                                        \
    QUINTREL_CHECK_ENTRY(PrinterPrePrep);                                                                    \
    QUINTREL_CHECK_ENTRY(PrinterPostPrep);                                                                   \
    QUINTREL_CHECK_ENTRY(PrinterPostJob);                                                                    \
    QUINTREL_CHECK_ENTRY(ConfigureDevice);                                                                   \
    QUINTREL_CHECK_ENTRY(ExternalCommand);                                                                   \
    QUINTREL_CHECK_ENTRY(GetPorts);                                                                          \
    QUINTREL_CHECK_ENTRY(JobInfo);                                                                           \
    QUINTREL_CHECK_ENTRY(ParserFunc);                                                                        \
    QUINTREL_CHECK_ENTRY(LoadPrinterDefaults);                                                               \
    QUINTREL_CHECK_ENTRY(AdjustPage);                                                                        \
    QUINTREL_CHECK_ENTRY(AdjustRes)
