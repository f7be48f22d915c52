// Fuzzes the Windows command-line rules: any text splits without failing, and any argument list
// (NUL-separated in the input) survives QuoteCommandLine and CommandLineToArgs unchanged.
#include "qp/process.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)qp::CommandLineToArgs(text);

    std::vector<std::string> args(1);
    for (char c : text) {
        if (c == '\0')
            args.emplace_back();
        else
            args.back() += c;
    }
    // A program token takes no escapes: it cannot hold a quote.
    std::string program;
    for (char c : args[0])
        if (c != '"')
            program += c;
    args[0] = program;
    if (qp::CommandLineToArgs(qp::QuoteCommandLine(args)) != args)
        std::abort();
    return 0;
}
