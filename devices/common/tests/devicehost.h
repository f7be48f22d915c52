// Test host for the device libraries: loads a built device library by file name, binds its
// entries as the console does, records every host callback, and drives the set-up protocol
// with the console's 32768-byte buffer. Each test gets its own machine root with the console's
// working folder C:\QUINTREL holding the device folders shipped in data/devices.
#pragma once

#include "device_api.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/test/machine.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace devicetest {

namespace fs = std::filesystem;

struct Message {
    int level;
    std::string text;
};
struct QueuedFile {
    std::string path;
    int source;
    DeviceJobSettings settings{};
    int jobNumber = 0; // the insert-job callback's
};

// What the device called back, in order.
struct Record {
    std::vector<int> statuses;
    std::vector<Message> messages;
    std::vector<std::string> restarts;
    std::vector<int> progress;
    int scans = 0;
    std::vector<QueuedFile> queued;
    std::vector<QueuedFile> inserted;
};
inline Record& Calls() {
    static Record record;
    return record;
}

extern "C" inline void HostStatus(int32_t code) {
    Calls().statuses.push_back(code);
}
extern "C" inline void HostMessage(int32_t level, const char* text) {
    Calls().messages.push_back({level, text});
}
extern "C" inline void HostRestart(const char* text) {
    Calls().restarts.emplace_back(text);
}
extern "C" inline void HostProgress(int32_t percent) {
    Calls().progress.push_back(percent);
}
extern "C" inline int32_t HostScan(const char*) {
    return ++Calls().scans, 1;
}
extern "C" inline int32_t HostQueue(const char* path, int32_t source, DeviceJobSettings* settings) {
    Calls().queued.push_back({path, source, settings ? *settings : DeviceJobSettings{}});
    return 1;
}

extern "C" inline int32_t HostInsert(const char* path, int32_t source, DeviceJobSettings* settings,
                                     int32_t jobNumber) {
    Calls().inserted.push_back({path, source, settings ? *settings : DeviceJobSettings{}, jobNumber});
    return 1;
}

// A seeded machine of its own with the console's working folder C:\QUINTREL as the current folder.
class MachineFolder {
public:
    explicit MachineFolder(std::string_view preset = "winxp") : m_Machine(preset) {
        m_Work = m_Machine.Host("C:\\QUINTREL");
        fs::create_directories(m_Work);
        m_Previous = fs::current_path();
        // The platform's current folder and the host's, which other libraries (the
        // interpreter) resolve relative names against.
        qp::SetCurrentDirectoryA("C:\\QUINTREL");
        fs::current_path(m_Work);
    }
    ~MachineFolder() { fs::current_path(m_Previous); }
    // Copies data/devices/<name> into the working folder.
    void ShipDeviceFolder(const std::string& name) const {
        const char* source = std::getenv("QUINTREL_SOURCE_DIR");
#ifdef QUINTREL_DEVICES_SOURCE_DIR
        if (!source)
            source = QUINTREL_DEVICES_SOURCE_DIR;
#endif
        ASSERT_NE(source, nullptr);
        fs::copy(fs::path(source) / "data" / "devices" / name, m_Work / name,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    void Write(const fs::path& relative, const std::string& text) const {
        fs::create_directories((m_Work / relative).parent_path());
        std::ofstream(m_Work / relative, std::ios::binary) << text;
    }
    const fs::path& Root() const {
        return m_Machine.Root();
    }
    const fs::path& Work() const {
        return m_Work;
    }
    fs::path DriveC() const {
        return m_Machine.Host("C:\\");
    }

private:
    qp::test::Machine m_Machine;
    fs::path m_Work;
    fs::path m_Previous;
};

// The entries of one device library, bound by name.
class DeviceLibrary {
public:
    explicit DeviceLibrary(const std::string& fileName) {
        const char* bin = std::getenv("QUINTREL_BIN_DIR");
        const std::string path = std::string(bin ? bin : ".") + "/" + fileName;
        m_Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_Handle) {
            ADD_FAILURE() << dlerror();
            return;
        }
        Bind(SelectPrinterNum, "SelectPrinterNum");
        Bind(GetPrinterName, "GetPrinterName");
        Bind(GetPrinterID, "GetPrinterID");
        Bind(GetPrinterDir, "GetPrinterDir");
        Bind(DisablePM, "DisablePM");
        Bind(FillStructForStart, "FillStructForStart");
        Bind(GetResolutions, "GetResolutions");
        Bind(ReceiveHandle, "ReceiveHandle");
        Bind(Renderproc, "Renderproc");
        Bind(PrinterPrePrep, "PrinterPrePrep");
        Bind(PrinterPostPrep, "PrinterPostPrep");
        Bind(PrinterPostJob, "PrinterPostJob");
        Bind(ConfigureDevice, "ConfigureDevice");
        Bind(ExternalCommand, "ExternalCommand");
        Bind(GetPorts, "GetPorts");
        Bind(JobInfo, "JobInfo");
        Bind(ParserFunc, "ParserFunc");
        Bind(LoadPrinterDefaults, "LoadPrinterDefaults");
        Bind(AdjustPage, "AdjustPage");
        Bind(AdjustRes, "AdjustRes");
        Bind(NesterCode, "NesterCode");
        Bind(ReceiveCAptr, "ReceiveCAptr");
        Bind(PostRIPFunc, "PostRIPFunc");
    }
    ~DeviceLibrary() {
        if (m_Handle)
            dlclose(m_Handle);
    }
    DeviceLibrary(const DeviceLibrary&) = delete;
    DeviceLibrary& operator=(const DeviceLibrary&) = delete;
    bool Loaded() const { return m_Handle != nullptr; }
    bool Exports(const char* name) const { return m_Handle && dlsym(m_Handle, name); }

    // Binding as the console does it: kinds 0, 1, 3, 4, 2, 5, 6, 7, 9.
    void Bind(InterpreterStartRecord* consoleStart) {
        Calls() = Record{};
        ReceiveHandle(HOST_PARENT_WINDOW, reinterpret_cast<void*>(uintptr_t{77}));
        ReceiveHandle(HOST_START_RECORD, consoleStart);
        ReceiveHandle(HOST_MESSAGE, reinterpret_cast<void*>(&HostMessage));
        ReceiveHandle(HOST_RESTART, reinterpret_cast<void*>(&HostRestart));
        ReceiveHandle(HOST_SET_STATUS, reinterpret_cast<void*>(&HostStatus));
        ReceiveHandle(HOST_PROGRESS, reinterpret_cast<void*>(&HostProgress));
        ReceiveHandle(HOST_SCAN_COMMENTS, reinterpret_cast<void*>(&HostScan));
        ReceiveHandle(HOST_QUEUE_FILE, reinterpret_cast<void*>(&HostQueue));
        ReceiveHandle(HOST_INSERT_JOB, nullptr);
    }

    SelectPrinterNumFn SelectPrinterNum = nullptr;
    GetPrinterNameFn GetPrinterName = nullptr;
    GetPrinterIDFn GetPrinterID = nullptr;
    GetPrinterDirFn GetPrinterDir = nullptr;
    DisablePMFn DisablePM = nullptr;
    FillStructForStartFn FillStructForStart = nullptr;
    GetResolutionsFn GetResolutions = nullptr;
    ReceiveHandleFn ReceiveHandle = nullptr;
    RenderprocFn Renderproc = nullptr;
    PrinterPrePrepFn PrinterPrePrep = nullptr;
    PrinterPostPrepFn PrinterPostPrep = nullptr;
    PrinterPostJobFn PrinterPostJob = nullptr;
    ConfigureDeviceFn ConfigureDevice = nullptr;
    ExternalCommandFn ExternalCommand = nullptr;
    GetPortsFn GetPorts = nullptr;
    JobInfoFn JobInfo = nullptr;
    ParserFuncFn ParserFunc = nullptr;
    LoadPrinterDefaultsFn LoadPrinterDefaults = nullptr;
    AdjustPageFn AdjustPage = nullptr;
    AdjustResFn AdjustRes = nullptr;
    NesterCodeFn NesterCode = nullptr;
    ReceiveCAptrFn ReceiveCAptr = nullptr;
    PostRIPFuncFn PostRIPFunc = nullptr;

private:
    template <typename Fn> void Bind(Fn& slot, const char* name) {
        slot = reinterpret_cast<Fn>(dlsym(m_Handle, name));
    }
    void* m_Handle = nullptr;
};

struct SetupCall {
    std::string text;
    int32_t result;
    std::size_t restartsAfter;
};

// The console's PrinterPrePrep loop: call until 0, or until a call asked for a restart (the
// console's cancel flag then ends the loop).
inline std::vector<SetupCall> RunPrePrep(DeviceLibrary& device, DeviceJobSettings& record) {
    std::vector<SetupCall> calls;
    std::vector<char> buffer(DEVICE_FEED_BUFFER_SIZE);
    for (int i = 0; i < 64; ++i) {
        const std::size_t before = Calls().restarts.size();
        int32_t length = -1;
        const int32_t result =
            device.PrinterPrePrep(buffer.data(), static_cast<int32_t>(buffer.size()), &length, &record);
        EXPECT_GE(length, 0);
        calls.push_back({std::string(buffer.data(), static_cast<std::size_t>(std::max(length, 0))), result,
                         Calls().restarts.size()});
        if (result == 0 || Calls().restarts.size() != before)
            break;
    }
    return calls;
}

inline std::string Joined(const std::vector<SetupCall>& calls) {
    std::string all;
    for (const auto& c : calls)
        all += c.text;
    return all;
}

inline int32_t Command(DeviceLibrary& device, DeviceJobSettings& record, const std::string& text,
                       std::string* out = nullptr) {
    char buffer[DEVICE_OUT_TEXT_CAPACITY] = {};
    int32_t length = 0;
    const int32_t result =
        device.ExternalCommand(0, text.c_str(), static_cast<int32_t>(text.size()), buffer, &length, &record);
    if (out)
        *out = std::string(buffer, static_cast<std::size_t>(length));
    return result;
}

// Rastoon in its Make Composite pass, as after the restart into the band mode: the settings
// with Make Composite on, bound to `start`, the restart asked for and the pass's set-up given.
inline void StartTiffCompositePass(DeviceLibrary& device, DeviceJobSettings& record,
                                   InterpreterStartRecord& start) {
    device.LoadPrinterDefaults(&record, 0);
    record.specific.tiff.makeComposite = 1;
    device.Bind(&start);
    RunPrePrep(device, record);
    RunPrePrep(device, record);
}

// One gray plate page as the composite pass delivers it: its %%PlateColor comment, then
// `height` lines of `width` bytes of `ink` in bands of `bandLines`, cancelled from line
// `cancelAt` on.
inline void SendGrayPlate(DeviceLibrary& device, const char* name, uint8_t ink, int width, int height,
                          int bandLines, int cancelAt = std::numeric_limits<int>::max()) {
    std::string plate = name;
    device.ParserFunc(PARSER_PLATE_COLOR, plate.data());
    const RenderPageInfo page{.colorOrganisation = 0,
                              .bitsPerComponent = 8,
                              .pixelsPerLine = width,
                              .pageHeight = height,
                              .bytesPerLine = width,
                              .bandBufferLines = bandLines};
    std::vector<uint8_t> data(static_cast<std::size_t>(width * bandLines), ink);
    for (int line = 0; line < height; line += bandLines) {
        RenderBandInfo band{};
        band.raster = data.data();
        band.byteCount = width * bandLines;
        band.firstLine = line;
        band.lineCount = bandLines;
        band.lastBand = line + bandLines >= height;
        device.Renderproc(&page, &band, 0, line >= cancelAt);
    }
}

} // namespace devicetest
