// The kernel host's simulated USB bus and its scripted printers. A printer is plugged from its
// script: the bus makes its PDO, and the device installer and the PnP manager give it its devnode
// and start the driver the node names. A device whose node names none gets the driver the
// arrival seam takes from the script, loaded once and added and started over the PDO. Unplugging hands the
// PDO back to the bus, which fails held transfers and sends the removal down the stack.
#include "kernel_host_usb.h"

#include "kernel_host_arrival.h"
#include "kernel_host_pnp.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/kernelhost.h"
#include "qp/runtime.h"

namespace qp::km {
namespace {

struct Plugged {
    std::shared_ptr<usb::PrinterModel> printer;
    DEVICE_OBJECT* pdo = nullptr;
};

using Words = std::vector<std::string>;

} // namespace

struct UsbRack::State {
    State(Kernel& model, DriverShelf& shelf) : kernel(model), installer(model), bus(model), drivers(shelf) {
        bus.SetListener(&installer);
    }
    ~State() {
        for (auto& [name, device] : plugged)
            bus.Unplug(device.pdo);
    }

    Kernel& kernel;
    InstallingListener installer; // outlives the bus, which still reports departures as it goes
    usb::Bus bus;
    DriverShelf& drivers;
    std::map<std::string, Plugged> plugged; // by the name folded to upper case

    // The plugged printer a command names, or null with the reply and *error set.
    Plugged* Find(const std::string& name, std::string& reply, DWORD& error) {
        const auto found = plugged.find(ToUpper(name));
        if (found != plugged.end())
            return &found->second;
        reply = "no printer " + name + " is plugged";
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }

    DWORD Plug(const Words& words, std::string_view, std::string& reply) {
        const std::string& name = words[0];
        const std::filesystem::path path = PrinterScriptPath(name);
        if (path.empty()) {
            reply = "not a printer name: " + name;
            return ERROR_INVALID_NAME;
        }
        if (plugged.contains(ToUpper(name))) {
            reply = name + " is plugged already";
            return ERROR_ALREADY_EXISTS;
        }
        std::string text;
        if (!ReadWholeHostFile(path, text)) {
            reply = "no script " + path.string();
            return ERROR_FILE_NOT_FOUND;
        }
        PrinterScript script;
        if (!ParsePrinterScript(text, script, reply))
            return ERROR_INVALID_DATA;
        auto printer = std::make_shared<usb::PrinterModel>(script.vendor, script.product, script.deviceId);
        if (script.status)
            printer->SetStatus(*script.status);
        if (script.portModes)
            printer->SetPortModes(script.portModes->first, script.portModes->second);
        for (const auto& step : script.out)
            printer->ScriptOut(step);
        for (const std::string& block : script.in)
            printer->PushIn(block);
        DEVICE_OBJECT* pdo = bus.Plug(printer);
        const NTSTATUS arrival = installer.Manager().ArrivalStatus(pdo);
        const std::string driverFile = arrival == STATUS_NO_SUCH_DEVICE
                                           ? ArrivalDriverFile(Arrival{name, script.vendor, script.product,
                                                                       script.deviceId, script.driver})
                                           : std::string();
        if (arrival != STATUS_NO_SUCH_DEVICE && !NT_SUCCESS(arrival)) {
            bus.Unplug(pdo);
            reply = "the driver of " + name + " did not start";
            return RtlNtStatusToDosError(arrival);
        }
        if (!driverFile.empty()) {
            DRIVER_OBJECT* driver = drivers.Load(kernel, driverFile, reply);
            const NTSTATUS started = driver ? kernel.AddAndStart(driver, pdo) : STATUS_UNSUCCESSFUL;
            if (!NT_SUCCESS(started)) {
                // A device whose driver did not start leaves again, so the next plug starts afresh.
                bus.Unplug(pdo);
                if (driver)
                    reply = "the driver of " + name + " did not start";
                return driver ? RtlNtStatusToDosError(started) : ERROR_MOD_NOT_FOUND;
            }
        }
        plugged[ToUpper(name)] = Plugged{std::move(printer), pdo};
        reply = "plugged " + name;
        return ERROR_SUCCESS;
    }

    DWORD Unplug(const Words& words, std::string_view, std::string& reply) {
        DWORD error = ERROR_SUCCESS;
        if (Plugged* device = Find(words[0], reply, error)) {
            bus.Unplug(device->pdo);
            plugged.erase(ToUpper(words[0]));
            reply = "unplugged " + words[0];
        }
        return error;
    }

    DWORD Status(const Words& words, std::string_view, std::string& reply) {
        DWORD error = ERROR_SUCCESS;
        Plugged* device = Find(words[0], reply, error);
        if (device == nullptr)
            return error;
        PrinterScript parsed;
        if (!ParsePrinterScript("[Printer]\nStatus=" + words[1], parsed, reply))
            return ERROR_INVALID_PARAMETER;
        device->printer->SetStatus(*parsed.status);
        return ERROR_SUCCESS;
    }

    DWORD Push(const Words& words, std::string_view data, std::string& reply) {
        DWORD error = ERROR_SUCCESS;
        if (Plugged* device = Find(words[0], reply, error))
            device->printer->PushIn(data);
        return error;
    }

    DWORD Capture(const Words& words, std::string_view, std::string& reply) {
        DWORD error = ERROR_SUCCESS;
        if (Plugged* device = Find(words[0], reply, error))
            reply = device->printer->Received();
        return error;
    }

    DWORD Fault(const Words& words, std::string_view, std::string& reply) {
        DWORD error = ERROR_SUCCESS;
        Plugged* device = Find(words[0], reply, error);
        if (device == nullptr)
            return error;
        std::string step;
        for (std::size_t i = 1; i < words.size(); ++i)
            step += (i > 1 ? " " : "") + words[i];
        usb::PrinterModel::OutStep parsed;
        if (!ParseOutStep(step, parsed, reply))
            return ERROR_INVALID_PARAMETER;
        device->printer->ScriptOut(parsed);
        return ERROR_SUCCESS;
    }

    DWORD Release(const Words& words, std::string_view, std::string& reply) {
        DWORD error = ERROR_SUCCESS;
        Plugged* device = Find(words[0], reply, error);
        if (device != nullptr && !device->printer->ReleaseHeldOut()) {
            reply = "no transfer is held";
            return ERROR_NOT_READY;
        }
        return error;
    }
};

namespace {

struct UsbVerb {
    std::string_view name;
    std::size_t words; // the fewest words after the verb
    DWORD (UsbRack::State::*run)(const Words& words, std::string_view data, std::string& reply);
};
constexpr UsbVerb kUsbVerbs[] = {
    {"plug", 1, &UsbRack::State::Plug},       {"unplug", 1, &UsbRack::State::Unplug},
    {"status", 2, &UsbRack::State::Status},   {"push", 1, &UsbRack::State::Push},
    {"capture", 1, &UsbRack::State::Capture}, {"fault", 2, &UsbRack::State::Fault},
    {"release", 1, &UsbRack::State::Release},
};

} // namespace

UsbRack::UsbRack(Kernel& kernel, DriverShelf& drivers) : m_State(std::make_unique<State>(kernel, drivers)) {}
UsbRack::~UsbRack() = default;

void UsbRack::AddVerbs(ControlVerbs& verbs) {
    verbs["usb"] = [state = m_State.get()](const Words& words, std::string_view data, std::string& reply) {
        for (const UsbVerb& verb : kUsbVerbs) {
            if (words.empty() || words[0] != verb.name)
                continue;
            const Words rest(words.begin() + 1, words.end());
            if (rest.size() < verb.words) {
                reply = "usb " + std::string(verb.name) + ": too few words";
                return DWORD{ERROR_INVALID_PARAMETER};
            }
            return (state->*verb.run)(rest, data, reply);
        }
        reply = "usb: plug|unplug|status|push|capture|fault|release NAME ...";
        return DWORD{ERROR_INVALID_FUNCTION};
    };
}

} // namespace qp::km
