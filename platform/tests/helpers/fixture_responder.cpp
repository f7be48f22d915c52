// A responder plug-in for the simulated ports: answers every block with its argument, then
// the block.
#include "qp/portsim.h"

#include <string>

namespace {

class Prefixing final : public qp::port::Responder {
public:
    explicit Prefixing(std::string prefix) : m_Prefix(std::move(prefix)) {}
    std::string Answer(std::string_view block) override { return m_Prefix + std::string(block); }

private:
    std::string m_Prefix;
};

} // namespace

extern "C" __attribute__((visibility("default"))) qp::port::Responder*
CreatePortResponder(const char*, const char* argument) {
    return new Prefixing(argument);
}
