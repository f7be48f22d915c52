// The host side of the output-device interface: the device list found by loading every library
// of the working folder, the one bound device with its entries, the wrappers that supply a
// default for a missing entry, the one-call loads of the settings dialogs and the per-device
// settings files. Binding and the bound device's wrappers are serialised by DeviceLock(); the
// engine holds it for the length of a job.
#pragma once

#include "devicerecords.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ripdesk {

struct QueueEntry;

struct PrinterEntry {
    char name[100] = {};        // GetPrinterName
    char folder[100] = {};      // GetPrinterDir, relative to the working folder
    char libraryFile[260] = {}; // file name in the working folder
    int32_t disablePM = 0;
    int32_t reserved = 0;
    int32_t deviceNumber = 0;
    uint32_t id = 0; // 1-based; the value of DeviceJobSettings::deviceEntrySlot
};

// The device list (built once; entries live until the program ends).
int ScanDeviceLibraries();
const std::vector<PrinterEntry>& DeviceList();
const PrinterEntry* FindPrinterEntry(const char* name); // first entry when no name matches
const PrinterEntry* PrinterEntryById(uint32_t id);
void SetDeviceEntry(DeviceJobSettings& settings); // deviceEntrySlot = FindPrinterEntry(deviceName)

// The console's routines behind the host callbacks that a bound device receives, and the one
// engine state the device host consults; the engine's wiring fills them (an empty routine:
// the callback does nothing and returns 0).
struct DeviceHostRoutes {
    std::function<void(int32_t code)> setStatus;           // kind 2
    std::function<void(const char* text)> restart;         // kind 4
    std::function<void(int32_t percent)> progress;         // kind 5
    std::function<int32_t(const char* path)> scanComments; // kind 6; null path: the running job's
    std::function<int32_t(const char* path, int32_t source, DeviceJobSettings* settings)> queueFile; // 7
    std::function<int32_t(const char* path, int32_t source, DeviceJobSettings* settings, int32_t number)>
        insertJob;                    // kind 9
    std::function<bool()> jobAborted; // external commands are refused while a job is put back
    // A device's "ERROR:" line at level 1: the running job ends Failed with it.
    std::function<void(std::string_view text)> deviceError;
};
void SetDeviceHostRoutes(DeviceHostRoutes routes);

std::recursive_mutex& DeviceLock();
int BindDeviceLibrary(const char* libraryFile, int32_t deviceNumber);
int SelectDeviceByName(const char* name);
bool DeviceBound();
std::string BoundLibrary();
std::string BoundDeviceName();
bool DeviceHasParser();
void UnbindDevice();

// The console's start record, handed to the device as kind 1.
InterpreterStartRecord& StartRecord();
int FillStartRecord(InterpreterStartRecord& record);

// Wrappers of the bound device.
int32_t DevSelectPrinterNum(int32_t device);
std::string DevGetPrinterName();
bool DevHasRenderproc();
int32_t DevRenderproc(const RenderPageInfo* page, const RenderBandInfo* band, int32_t flag,
                      int32_t cancelled);
int32_t DevPrinterPrePrep(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* s);
int32_t DevPrinterPostPrep(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* s);
int32_t DevPrinterPostJob(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* s);
int32_t DevExternalCommand(int32_t context, const char* text, int32_t length, char* out, int32_t* outLength,
                           DeviceJobSettings* settings);
void DevJobInfo(const char* text, int32_t length);
bool DevParserFunc(int32_t event, char* argument); // false: no ParserFunc
int32_t DevNesterCode(const char* path, DeviceJobSettings* settings);
void DevReceiveCAptr(DeviceJobSettings* settings);
int32_t DevPostRIPFunc(DeviceJobSettings* settings, int32_t code);
int32_t DevExternResString(int32_t id, char* text, std::size_t size);
void NotifyDeviceCancel();
extern "C" int32_t HostAdjustPage(int32_t kind, PageAdjustInfo* request, float* leftMargin,
                                  float* bottomMargin, float* xOffset, float* yOffset);
extern "C" int32_t HostAdjustRes(float* xOut, float* yOut, float xRequested, float yRequested);

// One-call loads of a device's library for the settings dialogs (the bound device's current
// selection is restored afterwards).
int32_t ConfigureDeviceOf(DeviceJobSettings* settings);
PortNode* GetPortsOf(DeviceJobSettings* settings, int32_t arg); // caller frees with FreePortList
void FreePortList(PortNode* first);
void LoadPrinterDefaultsOf(DeviceJobSettings* settings, int32_t arg);
void SaveDeviceSpecificSettings(DeviceJobSettings* settings, const char* name);
void LoadDeviceSpecificSettings(DeviceJobSettings* settings, const char* name);

// The console window handed to every device bound from now on (ReceiveHandle kind 0): the
// view that parents the console's boxes, recorded at each of its paints. 0 before the first.
void SetConsoleWindow(std::uint32_t window);
std::uint32_t ConsoleWindow();

// Main window caption hook ("Quintrel 2000 <device>").
void SetMainTitleHook(void (*setTitle)(const char* title));
std::string MainWindowTitle();

void ResetDeviceHost(); // tests: unbind and clear the list

} // namespace ripdesk
