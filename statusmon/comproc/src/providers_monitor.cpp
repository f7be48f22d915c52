// The providers that reach a port through a port monitor's function table: USB ports through
// the USB port monitor, IEEE 1394 ports through the IEEE 1394 monitor, and ports of the other
// registered monitors. Every handle they give out points to a tagged record that each
// operation checks before it calls the monitor.
#include "portkind.h"
#include "providers.h"
#include "providers_common.h"

#include "statusmon/codes.h"
#include "statusmon/protocol.h"

#include "qp/module.h"
#include "qp/spoolinst.h"
#include "qp/sync.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

namespace linkora {

using namespace qp;

namespace {

// Packs four characters into one number, the first in the lowest byte. "BULB" is 42 55 4C 42 in
// hex and so becomes 0x424C5542, which the static_assert below pins. The array size of 5 admits
// only literals of four characters and their terminator.
constexpr uint32_t Tag(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}
constexpr uint32_t kUsbLinkTag = Tag("BULB");
constexpr uint32_t kLinkTag = Tag("BULJ");
constexpr uint32_t kUsbHandleTag = Tag("BUSB");
constexpr uint32_t kHandleTag = Tag("BUSJ");
static_assert(kUsbLinkTag == 0x424C5542);

constexpr const char* kUsbMonitorFile = "VORNMON.DLL";
constexpr const char* kIeeeMonitorFile = "Ieeemon.DLL";
constexpr std::size_t kMaxPortName = 255;
constexpr DWORD kDeviceIdControl = 17;
constexpr DWORD kIeeeDeviceIdControl = 0x16000C;
constexpr DWORD kIeeeFlushControl = 0x222070;
constexpr int kUsbWaitSteps = 15;
constexpr DWORD kDocInfoLevel = 2;
constexpr DWORD kRescanPortSize = 100;

// The level-2 document record StartDocPort takes; the monitors get it zeroed.
struct DocInfo2 {
    // The record reaches the monitor through a cast to bytes, so the order and types of these
    // fields must stay as they are.
    LPSTR docName;
    LPSTR outputFile;
    LPSTR datatype;
    DWORD mode;
    DWORD jobId;
};
// ReadInterval, ReadTotalMultiplier, ReadTotalConstant, WriteTotalMultiplier, WriteTotalConstant.
constexpr DWORD kUsbPortTimeouts[] = {500, 1988, 500, 500, 1000};

// A loaded monitor library and the functions it gave out. The table's pointers lead into the
// module, so they must not be called once FreeMonitor has unloaded it.
struct MonitorLink {
    uint32_t tag = 0;
    HMODULE module = nullptr;
    MONITOR table{};
    std::string file;
};

// The record behind each HANDLE that MonitorOpen returns. It borrows the link and does not own it,
// so the handle has to be closed before the link is freed.
struct MonitorPortHandle {
    uint32_t tag = 0;
    HANDLE port = nullptr;
    MonitorLink* link = nullptr;
    std::string name;
};

// Guards the two link pointers and the tried flag below. Providers call the monitor's functions
// without it.
std::mutex g_LinkLock;
MonitorLink* g_UsbLink = nullptr;
MonitorLink* g_IeeeLink = nullptr;
// Set before the first load, whether or not that load succeeds. A missing library is therefore not
// searched for again with each new IEEE 1394 provider, until Ieee1394MonFree clears the flag.
bool g_IeeeTried = false;

// Gives null both when the library does not load and when it lacks the initialize function; in the
// second case the library is released again. The callers hold g_LinkLock and become the owners of
// the result.
MonitorLink* LoadMonitor(const char* file, uint32_t tag) {
    auto link = std::make_unique<MonitorLink>();
    link->module = LoadLibraryA(file);
    const auto init =
        link->module ? GetProc<InitializeMonitorExFn>(link->module, INITIALIZE_MONITOR_EX) : nullptr;
    if (!init) {
        if (link->module)
            FreeLibrary(link->module);
        return nullptr;
    }
    // The table starts zeroed, so an entry the monitor does not fill stays null. That is why the
    // code below tests an entry before calling through it.
    init(nullptr, &link->table);
    link->tag = tag;
    link->file = file;
    return link.release();
}

// Takes the pointer by reference and clears it, so a second free does nothing and a later open
// finds no link and fails.
void FreeMonitor(MonitorLink*& link) {
    if (!link)
        return;
    FreeLibrary(link->module);
    delete link;
    link = nullptr;
}

// Links live until the end of the process's message loop, after every poll thread stopped.
MonitorLink* CurrentLink(MonitorLink* const& link) {
    // The lock covers only the read of the pointer; its use afterwards rests on the lifetime rule
    // above.
    std::lock_guard lock(g_LinkLock);
    return link;
}

// The null and INVALID_HANDLE_VALUE tests come first because the handle is dereferenced right
// after. The tag then tells a USB handle from one of the other providers, so a handle passed to
// the wrong provider is refused.
bool PortHandleOk(HANDLE handle, uint32_t tag) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    const auto* h = static_cast<const MonitorPortHandle*>(handle);
    return h->tag == tag && h->port != nullptr && h->port != INVALID_HANDLE_VALUE && h->link;
}

// Opens the port and starts a document on it at once, so a returned handle is ready for reads and
// writes. Failure gives INVALID_HANDLE_VALUE, not null. The name is taken by value because it is
// shortened here and handed over as a writable buffer.
HANDLE MonitorOpen(MonitorLink* link, std::string name, const char* printer, uint32_t tag, bool timeouts) {
    if (!link || !link->table.pfnOpenPort || !link->table.pfnStartDocPort)
        return INVALID_HANDLE_VALUE;
    name.resize(std::min(name.size(), kMaxPortName));
    HANDLE port = nullptr;
    if (!link->table.pfnOpenPort(name.data(), &port))
        return INVALID_HANDLE_VALUE;
    DocInfo2 doc{};
    std::string printerName = printer ? printer : "";
    // A missing printer name is passed on as null, not as an empty string. If the document does
    // not start, the port just opened is closed again, since no handle will exist through which to
    // close it later.
    if (!link->table.pfnStartDocPort(port, printer ? printerName.data() : nullptr, 0, kDocInfoLevel,
                                     reinterpret_cast<LPBYTE>(&doc))) {
        if (link->table.pfnClosePort)
            link->table.pfnClosePort(port);
        return INVALID_HANDLE_VALUE;
    }
    if (timeouts && link->table.pfnSetPortTimeOuts) {
        // The monitor raises the values it finds too small in the caller's record: give it a copy.
        DWORD asked[std::size(kUsbPortTimeouts)];
        std::copy(std::begin(kUsbPortTimeouts), std::end(kUsbPortTimeouts), asked);
        link->table.pfnSetPortTimeOuts(port, asked, 0);
    }
    auto* handle = new MonitorPortHandle{tag, port, link, name};
    return handle;
}

// Undoes MonitorOpen in reverse order: the document ends first, while its port is still open, then
// the port closes. A handle with another tag is left untouched.
void MonitorClose(HANDLE handle, uint32_t tag) {
    if (!PortHandleOk(handle, tag))
        return;
    auto* h = static_cast<MonitorPortHandle*>(handle);
    if (h->link->table.pfnEndDocPort)
        h->link->table.pfnEndDocPort(h->port);
    if (h->link->table.pfnClosePort)
        h->link->table.pfnClosePort(h->port);
    h->tag = 0;
    delete h;
}

// Sends a control code to the monitor and takes its answer in `out`. The byte count is zeroed
// first, so it is 0 when the handle is refused or the monitor has no such function.
bool MonitorControl(HANDLE handle, uint32_t tag, DWORD control, std::span<uint8_t> out, DWORD& returned) {
    returned = 0;
    if (!PortHandleOk(handle, tag))
        return false;
    auto* h = static_cast<MonitorPortHandle*>(handle);
    if (!h->link->table.pfnGetPrinterDataFromPort)
        return false;
    return h->link->table.pfnGetPrinterDataFromPort(h->port, control, nullptr, nullptr, 0,
                                                    reinterpret_cast<LPSTR>(out.data()),
                                                    static_cast<DWORD>(out.size()), &returned) != FALSE;
}

bool MonitorReadOnce(HANDLE handle, uint32_t tag, std::span<uint8_t> buffer, DWORD& length) {
    length = 0;
    if (!PortHandleOk(handle, tag))
        return false;
    auto* h = static_cast<MonitorPortHandle*>(handle);
    return h->link->table.pfnReadPort &&
           h->link->table.pfnReadPort(h->port, buffer.data(), static_cast<DWORD>(buffer.size()), &length);
}

// USB and IEEE 1394 ports: the write waits 1.5 s between tries; a failed read counts as an
// empty one, never as a reply (a timed-out read may hold a torn block).
class MonitorProvider : public PortProvider {
public:
    MonitorProvider(int kind, uint32_t tag, DWORD deviceIdControl)
        : m_Kind(kind), m_Tag(tag), m_DeviceIdControl(deviceIdControl) {}
    int Kind() const override { return m_Kind; }

    bool Write(HANDLE handle, std::span<const uint8_t> data, DWORD& written, int firstTry,
               const std::atomic<bool>& stop) override {
        if (!PortHandleOk(handle, m_Tag)) {
            written = 0;
            return false;
        }
        auto* h = static_cast<MonitorPortHandle*>(handle);
        const auto once = [h](std::span<const uint8_t> bytes, DWORD& count) {
            // Adapts the monitor's write to the form WriteWithRetries calls. A monitor without a
            // write function counts as a failed try. The cast is needed because the table's
            // function takes a pointer to writable bytes.
            return h->link->table.pfnWritePort &&
                   h->link->table.pfnWritePort(h->port, const_cast<uint8_t*>(bytes.data()),
                                               static_cast<DWORD>(bytes.size()), &count);
        };
        return WriteWithRetries(once, data, written, firstTry, kUsbWaitSteps, stop);
    }

    // The result is true on every path, so a caller learns from `length` alone whether anything
    // arrived.
    bool Read(HANDLE handle, std::span<uint8_t> buffer, DWORD& length, uint32_t modelFlags) override {
        bool ok = MonitorReadOnce(handle, m_Tag, buffer, length);
        // For models with this flag a failed or empty first read is followed by one more at once,
        // without a wait. The second outcome replaces the first, length included.
        if ((modelFlags & statusmon::modelflag::kRepeatRead) && (!ok || length == 0))
            ok = MonitorReadOnce(handle, m_Tag, buffer, length);
        if (!ok) {
            length = 0;
            return true;
        }
        // The blocks are joined inside the same buffer, and the length after joining replaces the
        // count of bytes read.
        length = static_cast<DWORD>(statusmon::JoinReplyBlocks(buffer, length));
        return true;
    }

    void Close(HANDLE handle) override { MonitorClose(handle, m_Tag); }

    bool GetDeviceId(HANDLE handle, std::span<uint8_t> buffer, DWORD& length) override {
        return MonitorControl(handle, m_Tag, m_DeviceIdControl, buffer, length);
    }

protected:
    int m_Kind;
    uint32_t m_Tag;
    DWORD m_DeviceIdControl;
};

class UsbPortProvider final : public MonitorProvider {
public:
    UsbPortProvider() : MonitorProvider(kPortUsb, kUsbHandleTag, kDeviceIdControl) {}
    bool Open(std::string_view port, HANDLE& handle, std::string_view) override {
        // The monitor is given the name without its final colon, so "USB001:" is opened as
        // "USB001". The cut to 255 characters comes first, and only one colon is removed.
        std::string name(port.substr(0, kMaxPortName));
        if (!name.empty() && name.back() == ':')
            name.pop_back();
        // Without an earlier UsbPortMonLoad the link is null, and the open fails like any other.
        handle = MonitorOpen(CurrentLink(g_UsbLink), name, nullptr, m_Tag, true);
        return handle != INVALID_HANDLE_VALUE;
    }
};

class Ieee1394PortProvider final : public MonitorProvider {
public:
    Ieee1394PortProvider() : MonitorProvider(kPortIeee1394, kHandleTag, kIeeeDeviceIdControl) {
        // The first provider of this kind loads the monitor and later ones share the link. The
        // lock keeps two providers made at the same time from both loading it.
        std::lock_guard lock(g_LinkLock);
        if (!g_IeeeTried) {
            g_IeeeTried = true;
            g_IeeeLink = LoadMonitor(kIeeeMonitorFile, kLinkTag);
        }
    }
    bool Open(std::string_view port, HANDLE& handle, std::string_view) override {
        MonitorLink* link = CurrentLink(g_IeeeLink);
        handle = MonitorOpen(link, std::string(port), nullptr, m_Tag, true);
        return handle != INVALID_HANDLE_VALUE;
    }
    void Flush(HANDLE handle) override {
        DWORD returned = 0;
        // No answer is wanted, so an empty buffer is passed and the outcome is ignored.
        MonitorControl(handle, m_Tag, kIeeeFlushControl, {}, returned);
    }
};

// Ports of the other registered monitors: nothing records a monitor for such a port, so the
// open fails and the port is never used (the status fetch refuses them before opening).
class OtherMonitorPortProvider final : public MonitorProvider {
public:
    OtherMonitorPortProvider() : MonitorProvider(kPortOtherMonitor, kHandleTag, kDeviceIdControl) {}
    bool Open(std::string_view, HANDLE& handle, std::string_view) override {
        handle = INVALID_HANDLE_VALUE;
        return false;
    }
};

} // namespace

std::unique_ptr<PortProvider> MakeParallelProvider();
std::unique_ptr<PortProvider> MakeIrCommProvider();

// The result can be null, for an unknown kind as well as for a kind whose maker returns none, so
// the caller has to test it before opening.
std::unique_ptr<PortProvider> SelectPortProvider(std::string_view port) {
    switch (SelectPortKind(port)) {
    case kPortParallel:
        return MakeParallelProvider();
    case kPortIrDA:
        return MakeIrCommProvider();
    case kPortUsb:
        return std::make_unique<UsbPortProvider>();
    case kPortIeee1394:
        return std::make_unique<Ieee1394PortProvider>();
    case kPortOtherMonitor:
        return std::make_unique<OtherMonitorPortProvider>();
    default:
        return nullptr;
    }
}

// Tries at least twice, even when the first open alone takes longer than the limit. After that it
// gives up once 1 s has passed, or 6 s for IEEE 1394, with 100 ms between tries. The limit is
// checked only between opens, so a slow open can overrun it.
bool OpenPortWithRetry(PortProvider& provider, HANDLE& handle, std::string_view port,
                       std::string_view printer) {
    constexpr DWORD kRetryMs = 1000;
    constexpr DWORD kIeeeRetryMs = 6000;
    const DWORD limit = provider.Kind() == kPortIeee1394 ? kIeeeRetryMs : kRetryMs;
    const DWORD start = GetTickCount();
    for (int tries = 0;; ++tries) {
        if (provider.Open(port, handle, printer))
            return true;
        // The unsigned difference stays right when the tick count wraps: a start at 0xFFFFFF00 and
        // a present value of 0x100 give 512 ms.
        if (tries >= 1 && GetTickCount() - start >= limit)
            return false;
        Sleep(kWaitStepMs);
    }
}

void UsbPortMonLoad() {
    std::lock_guard lock(g_LinkLock);
    // A failed load leaves the pointer null, so the next call tries again, unlike the IEEE 1394
    // monitor with its tried flag.
    if (!g_UsbLink)
        g_UsbLink = LoadMonitor(kUsbMonitorFile, kUsbLinkTag);
}

void UsbPortMonFree() {
    std::lock_guard lock(g_LinkLock);
    FreeMonitor(g_UsbLink);
}

// Clearing the tried flag as well lets the next IEEE 1394 provider load the monitor afresh.
void Ieee1394MonFree() {
    std::lock_guard lock(g_LinkLock);
    FreeMonitor(g_IeeeLink);
    g_IeeeTried = false;
}

void RefreshUsbPorts() {
    // Has to come before the lock is taken here: it locks the same mutex, which a thread may not
    // lock twice.
    UsbPortMonLoad();
    std::lock_guard lock(g_LinkLock);
    if (!g_UsbLink || !g_UsbLink->table.pfnEnumPorts)
        return;
    DWORD needed = 0;
    DWORD returned = 0;
    // The first call passes no buffer and only learns the size needed. The second passes a block
    // of that size, or of 100 bytes if less was asked for. The port list itself is dropped; the
    // calls are made only so that the monitor enumerates.
    g_UsbLink->table.pfnEnumPorts(nullptr, 2, nullptr, 0, &needed, &returned);
    std::vector<BYTE> block(std::max<DWORD>(needed, kRescanPortSize));
    g_UsbLink->table.pfnEnumPorts(nullptr, 2, block.data(), static_cast<DWORD>(block.size()), &needed,
                                  &returned);
}

} // namespace linkora
