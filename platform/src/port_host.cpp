// The simulated ports of the kernel host and their control verbs:
//   port pace LINK BYTES DELAY_MS      each write step takes BYTES (0: all) DELAY_MS after the last
//   port id LINK length|bare           the device id (the command's data) and its format
//   port reply LINK                    queues the command's data for the host's reads
//   port received LINK                 what the host wrote so far (the reply's bytes)
//   port responder LINK LIBRARY [ARG]  answers every write through the library's factory
//   port silent LINK                   drops the responder
// A port kept busy by default takes nothing: the first step comes after any sane write time-out.
#include "port_host.h"

#include "qp/error.h"
#include "qp/module.h"
#include "qp/portsim.h"
#include "qp/runtime.h"

#include <cstdlib>
#include <map>
#include <vector>

namespace qp::port {
namespace {

// A port with no printer answering yet: writes time out, reads find nothing.
constexpr DWORD kIdleStepMs = 0x7FFFFFFF;

struct DefaultPorts {
    const char* prefix;
    int count;
    bool serial;
} const kDefaultPorts[] = {{"LPT", 3, false}, {"COM", 4, true}};

} // namespace

struct PortRack::State {
    explicit State(km::Kernel& kernel) : driver(kernel) {}
    // A responder's library outlives the responder it made.
    struct Plugged {
        Library library;
        std::shared_ptr<Responder> responder;
    };
    std::vector<std::unique_ptr<Plugged>> plugins; // before the driver: the ports drop theirs first
    PortDriver driver;
    std::map<std::string, std::shared_ptr<SimulatedPort>, std::less<>> ports;
};

PortRack::PortRack(km::Kernel& kernel) : m_State(std::make_unique<State>(kernel)) {
    for (const DefaultPorts& kind : kDefaultPorts)
        for (int n = 1; n <= kind.count; ++n) {
            const std::string link = fmt("%s%d", kind.prefix, n);
            std::shared_ptr<SimulatedPort> port;
            if (kind.serial)
                port = std::make_shared<IrdaPort>();
            else
                port = std::make_shared<ParallelPrinter>(std::string());
            port->ScriptWrites(0, kIdleStepMs);
            if (m_State->driver.Attach(link, port))
                m_State->ports.emplace(link, std::move(port));
        }
}

PortRack::~PortRack() {
    for (auto& [link, port] : m_State->ports)
        port->SetResponder(nullptr);
}

void PortRack::AddVerbs(km::ControlVerbs& verbs) {
    verbs["port"] = [state = m_State.get()](const std::vector<std::string>& words, std::string_view data,
                                            std::string& reply) -> DWORD {
        if (words.size() < 2) {
            reply = "port: a command and a port are needed";
            return ERROR_INVALID_PARAMETER;
        }
        const auto found = state->ports.find(ToUpper(words[1]));
        if (found == state->ports.end()) {
            reply = "port: no such port " + words[1];
            return ERROR_FILE_NOT_FOUND;
        }
        SimulatedPort& port = *found->second;
        const std::string& verb = words[0];
        if (verb == "pace" && words.size() == 4) {
            port.ScriptWrites(std::strtoul(words[2].c_str(), nullptr, 10),
                              static_cast<DWORD>(std::strtoul(words[3].c_str(), nullptr, 10)));
        } else if (verb == "id" && words.size() == 3) {
            auto* printer = dynamic_cast<ParallelPrinter*>(&port);
            if (!printer) {
                reply = "port: " + words[1] + " has no printer id";
                return ERROR_INVALID_FUNCTION;
            }
            printer->SetDeviceId(std::string(data),
                                 words[2] == "bare" ? DeviceIdFormat::Bare : DeviceIdFormat::WithLength);
        } else if (verb == "reply" && words.size() == 2) {
            port.PushReply(data);
        } else if (verb == "received" && words.size() == 2) {
            reply = port.Received();
        } else if (verb == "responder" && (words.size() == 3 || words.size() == 4)) {
            auto plugged = std::make_unique<State::Plugged>();
            plugged->library = Library(words[2].c_str());
            const auto factory = plugged->library.proc<ResponderFactory>(kResponderFactoryName);
            Responder* made =
                factory ? factory(found->first.c_str(), words.size() == 4 ? words[3].c_str() : "") : nullptr;
            if (!made) {
                reply = "port: no responder from " + words[2];
                return ERROR_MOD_NOT_FOUND;
            }
            plugged->responder.reset(made);
            port.SetResponder(plugged->responder);
            state->plugins.push_back(std::move(plugged));
        } else if (verb == "silent" && words.size() == 2) {
            port.SetResponder(nullptr);
        } else {
            reply = "port: unknown command " + verb;
            return ERROR_INVALID_PARAMETER;
        }
        return DWORD{0};
    };
}

} // namespace qp::port
