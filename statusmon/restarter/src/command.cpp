// The restarter's command line: a case-sensitive keyword, then the end of the line or ";" and,
// for the shortcut commands, a shortcut name up to the next ";".
#include "restarter.h"

namespace wakora {

namespace {

struct Keyword {
    const char* text;
    Mode mode;
    bool takesName;
};
constexpr Keyword kKeywords[] = {
    {"ExecSM", Mode::Relaunch, true},
    {"StartUpEntry", Mode::CreateShortcut, true},
    {"StartUpDelete", Mode::DeleteShortcut, true},
    {"uninst", Mode::RemoveSelf, false},
};

bool AcceptableName(std::string_view name) {
    return name.size() >= 5 && name.size() <= kLongestShortcut &&
           (name.ends_with(".lnk") || name.ends_with(".LNK"));
}

} // namespace

std::optional<Command> ParseRestarterCommand(std::string_view line) {
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    for (const Keyword& k : kKeywords) {
        const std::string_view keyword = k.text;
        if (!line.starts_with(keyword))
            continue;
        std::string_view rest = line.substr(keyword.size());
        if (!rest.empty() && rest[0] != ';')
            return std::nullopt;
        Command command{k.mode, kDefaultShortcut};
        if (!k.takesName || rest.empty())
            return command;
        rest.remove_prefix(1);
        const std::string_view name = rest.substr(0, rest.find(';'));
        if (!AcceptableName(name))
            return std::nullopt;
        command.shortcut = name;
        return command;
    }
    return std::nullopt;
}

} // namespace wakora
