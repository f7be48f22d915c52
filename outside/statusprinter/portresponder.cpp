// StatusPrinterPort: the status-protocol printer as a responder plug-in of the simulated ports.
// The kernel host loads it by file name for one port; the argument holds the printer's values
// as "KEY:value;" fields, and the word "silent" for a printer that never answers.
#include "statusprinter.h"

#include "statusmon/protocol.h"

#include "qp/portsim.h"

#include <map>
#include <string>

namespace {

constexpr std::string_view kSilent = "silent";

class PortResponder final : public qp::port::Responder {
public:
    explicit PortResponder(std::string_view argument) : m_Printer(Values(argument)) {
        if (argument == kSilent)
            m_Printer.SetMode(statusprinter::Mode::Silent);
    }
    std::string Answer(std::string_view block) override { return m_Printer.Answer(block); }

private:
    static std::map<std::string, std::string> Values(std::string_view argument) {
        std::map<std::string, std::string> values;
        for (const auto& field : statusmon::ParseReplyFields(argument))
            values[field.key] = field.value;
        return values;
    }
    statusprinter::StatusResponder m_Printer;
};

} // namespace

extern "C" __attribute__((visibility("default"))) qp::port::Responder*
CreatePortResponder(const char*, const char* argument) {
    return new PortResponder(argument ? argument : "");
}
