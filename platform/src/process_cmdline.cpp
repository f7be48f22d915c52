// Command lines by the Windows rules. The program token is a quoted string (no escapes) or the
// text up to the first blank; the arguments after it follow the C runtime's rules: 2n
// backslashes before a quote give n and the quote toggles quoting, 2n+1 give n and a literal
// quote, other backslashes are literal, and "" inside quotes is a literal quote.
#include "qp/process.h"

#include <fstream>
#include <iterator>
#include <mutex>

namespace qp {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Length of the program token at the start of `text`, and its value.
std::size_t ProgramToken(std::string_view text, std::string& token) {
    std::size_t i = 0;
    token.clear();
    if (!text.empty() && text[0] == '"') {
        i = 1;
        while (i < text.size() && text[i] != '"')
            token += text[i++];
        if (i < text.size())
            ++i; // closing quote
        return i;
    }
    while (i < text.size() && !IsBlank(text[i]))
        token += text[i++];
    return i;
}

std::string QuoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\'); // the run doubled, plus one for the quote
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\'); // a trailing run before the closing quote is doubled
    out += '"';
    return out;
}

} // namespace

std::vector<std::string> CommandLineToArgs(std::string_view text) {
    std::vector<std::string> args;
    std::string token;
    std::size_t i = ProgramToken(text, token);
    args.push_back(token);
    for (;;) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i >= text.size())
            break;
        std::string arg;
        bool quoted = false;
        while (i < text.size() && (quoted || !IsBlank(text[i]))) {
            std::size_t backslashes = 0;
            while (i < text.size() && text[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg.append(backslashes, '\\');
            if (i < text.size() && (quoted || !IsBlank(text[i])))
                arg += text[i++];
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::string QuoteCommandLine(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i == 0) {
            // The program token takes no escapes: quote it whole when it has a blank.
            const bool quote = args[0].empty() || args[0].find_first_of(" \t") != std::string::npos;
            out += quote ? "\"" + args[0] + "\"" : args[0];
        } else {
            out += ' ';
            out += QuoteArgument(args[i]);
        }
    }
    return out;
}

namespace {

std::string& OwnCommandLine() {
    static std::string text = [] {
        if (const char* env = std::getenv("QP_CMDLINE"))
            return std::string(env);
        // Started from a Linux shell: build the text from argv.
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        std::string current;
        for (char c : raw) {
            if (c == '\0') {
                args.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        return QuoteCommandLine(args);
    }();
    return text;
}

} // namespace

LPSTR GetCommandLineA() {
    return OwnCommandLine().data();
}

std::string WinMainCommandTail() {
    const std::string& text = OwnCommandLine();
    std::string token;
    std::size_t i = ProgramToken(text, token);
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    return text.substr(i);
}

} // namespace qp
