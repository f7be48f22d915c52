// The kernel host's simulated USB bus and its scripted printers. A printer is plugged from its
// script: the bus makes its PDO; the device installer gives a new instance the driver node of its
// model, and the Plug and Play manager its devnode and, when the machine's device tree names one,
// starts its function driver. A device the tree names no driver for gets
// the one its script names, loaded once and added and started over the PDO. Unplugging hands the
// PDO back to the bus, which fails held transfers and has the manager remove it in the family's
// order.
#include "kernel_host_usb.h"

#include "kernel_host_pnp.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/kernelhost.h"
#include "qp/module.h"
#include "qp/portsim.h"
#include "qp/runtime.h"

namespace qp::km {
namespace {

// A responder plug-in and what it made: the responder goes before its library.
struct LoadedResponder {
    Library library;
    std::unique_ptr<port::Responder> made;
};

// The printer's responder from the script's library, or null with the reply set.
std::shared_ptr<LoadedResponder> LoadResponder(const PrinterScript& script, const std::string& name,
                                               std::string& reply) {
    auto loaded = std::make_shared<LoadedResponder>();
    loaded->library = Library(script.responder.c_str());
    const auto factory = loaded->library.proc<port::ResponderFactory>(port::kResponderFactoryName);
    loaded->made.reset(factory ? factory(name.c_str(), script.responderArgument.c_str()) : nullptr);
    if (!loaded->made) {
        reply = "no responder from " + script.responder;
        return nullptr;
    }
    return loaded;
}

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
    InstallingListener installer; // outlives the bus it listens to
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
        if (!script.responder.empty()) {
            auto loaded = LoadResponder(script, name, reply);
            if (!loaded)
                return ERROR_MOD_NOT_FOUND;
            // The closure keeps the plug-in loaded for as long as the printer may call it.
            printer->SetOutResponder(
                [loaded](std::string_view block) { return loaded->made->Answer(block); });
        }
        installer.SetOwnDriver(!script.driver.empty());
        DEVICE_OBJECT* pdo = bus.Plug(printer);
        NTSTATUS started = installer.Manager().ArrivalStatus(pdo);
        if (started == STATUS_NO_SUCH_DEVICE && !script.driver.empty()) {
            DRIVER_OBJECT* driver = drivers.Load(kernel, script.driver, reply);
            started = driver ? kernel.AddAndStart(driver, pdo) : STATUS_OBJECT_NAME_NOT_FOUND;
        }
        if (!NT_SUCCESS(started) && started != STATUS_NO_SUCH_DEVICE) {
            // A device whose driver did not start leaves again, so the next plug starts afresh.
            bus.Unplug(pdo);
            if (started != STATUS_OBJECT_NAME_NOT_FOUND || reply.empty())
                reply = "the driver of " + name + " did not start";
            return RtlNtStatusToDosError(started);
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
