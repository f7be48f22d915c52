// Print data through the USB port monitor against a plain pipe. Ours: the built Vornmon, loaded
// by file name as the spooler loads it, StartDocPort, then WritePort until every byte went and
// EndDocPort, through the built port driver Vornppa on the in-process kernel model's simulated
// USB bus to the scripted printer, which keeps every byte. The peer: write() of the same bytes in chunks of
// the same size to a pipe that a second thread drains. Bytes per second of each and their ratio are printed;
// nothing is asserted.
#include "qp/kernel.h"
#include "qp/kernelhost.h"
#include "qp/machine.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/spoolinst.h"
#include "qp/usb.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qp;

namespace {

constexpr std::size_t kTotal = 32u << 20;
constexpr std::size_t kChunk = 4096; // one print buffer of the monitor
constexpr const char* kNode = "System\\CurrentControlSet\\Services\\Class\\USB\\0000";

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The printer as the USB installer leaves it: its driver node and its device key.
void SeedPrinter() {
    RegWriteString(HKEY_LOCAL_MACHINE, kNode, "Orlamede", "USB printer port");
    RegWriteString(HKEY_LOCAL_MACHINE, kNode, "Device", "USBPRN");
    RegWriteString(HKEY_LOCAL_MACHINE, kNode, "Instance", "Multiple");
    RegWriteString(HKEY_LOCAL_MACHINE, kNode, "ID", "VID_2D4A&PID_0001");
    RegWriteString(HKEY_LOCAL_MACHINE, kNode, "DeviceDesc", "Bench printer");
    RegWriteString(HKEY_LOCAL_MACHINE, "Enum\\USB\\VID_2D4A&PID_0001\\5&1", "Driver", "USB\\0000");
}

// Seconds for the whole job through the monitor; negative when a call failed.
double ThroughMonitor(const fs::path& library, const std::vector<BYTE>& data) {
    const HMODULE module = LoadLibraryA(library.c_str());
    const auto init = module ? GetProc<InitializeMonitorExFn>(module, INITIALIZE_MONITOR_EX) : nullptr;
    MONITOR table{};
    char root[] = "System\\CurrentControlSet\\Control\\Print\\Monitors\\VORNMON";
    char port[] = "USBPRN01";
    HANDLE handle = nullptr;
    if (!init || !init(root, &table) || !table.pfnOpenPort(port, &handle))
        return -1;
    const auto start = Clock::now();
    bool ok = table.pfnStartDocPort(handle, nullptr, 1, 1, nullptr);
    for (std::size_t at = 0; ok && at < data.size();) {
        DWORD written = 0;
        ok = table.pfnWritePort(handle, const_cast<BYTE*>(data.data() + at), DWORD(data.size() - at),
                                &written);
        at += written;
    }
    ok = table.pfnEndDocPort(handle) && ok;
    const double seconds = Seconds(start);
    table.pfnClosePort(handle);
    FreeLibrary(module);
    return ok ? seconds : -1;
}

double ThroughPipe(const std::vector<BYTE>& data) {
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    std::thread drain([fd = fds[0]] {
        std::vector<char> sink(65536);
        while (::read(fd, sink.data(), sink.size()) > 0) {
        }
    });
    const auto start = Clock::now();
    bool ok = true;
    for (std::size_t at = 0; ok && at < data.size();) {
        const ssize_t n = ::write(fds[1], data.data() + at, std::min(kChunk, data.size() - at));
        ok = n > 0;
        at += ok ? std::size_t(n) : 0;
    }
    ::close(fds[1]);
    drain.join();
    const double seconds = Seconds(start);
    ::close(fds[0]);
    return ok ? seconds : -1;
}

} // namespace

int main() {
    char pattern[] = "/tmp/qpbench-usbport-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    SwitchMachineRoot(root);
    const char* bin = std::getenv("QUINTREL_BIN_DIR");
    const fs::path folder = bin ? bin : QUINTREL_BENCH_BIN_DIR;
    SeedPrinter();
    std::vector<BYTE> data(kTotal);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = BYTE(i * 31 % 251);
    double ours = -1;
    {
        km::DriverShelf drivers;
        km::Kernel kernel;
        km::InProcessRoute route;
        usb::Bus bus(kernel);
        std::string error;
        km::DRIVER_OBJECT* driver = drivers.Load(kernel, (folder / "Vornppa.so").string(), error);
        auto printer = std::make_shared<usb::PrinterModel>(0x2D4A, 1, "MFG:Mervan;MDL:Bench;");
        if (driver) {
            km::DEVICE_OBJECT* pdo = bus.Plug(printer);
            km::IoSetDeviceInstanceId(pdo, u"USB\\VID_2D4A&PID_0001\\5&1");
            if (kernel.AddAndStart(driver, pdo) == km::STATUS_SUCCESS)
                ours = ThroughMonitor(folder / "Vornmon.so", data);
            if (printer->Received().size() != data.size())
                ours = -1;
            bus.Unplug(pdo);
        } else {
            std::fprintf(stderr, "bench_usbport: %s\n", error.c_str());
        }
    }
    const double peer = ThroughPipe(data);
    std::error_code ec;
    fs::remove_all(root, ec);
    if (ours <= 0 || peer <= 0) {
        std::fprintf(stderr, "bench_usbport: a run failed (monitor %.3f s, pipe %.3f s)\n", ours, peer);
        return 1;
    }
    const double mb = double(kTotal) / (1 << 20);
    std::printf("%-30s %10s %10s\n", "path", "MB", "MB/s");
    std::printf("%-30s %10.0f %10.1f\n", "WritePort -> USB printer", mb, mb / ours);
    std::printf("%-30s %10.0f %10.1f\n", "write() -> pipe", mb, mb / peer);
    std::printf("ratio monitor / pipe: %.3f\n", peer / ours);
    return 0;
}
