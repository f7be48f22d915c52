// What the spooler-operation and removal tests share: the stand-in library of the outside
// parts, copied into the machine under a Windows name, and the calls it recorded.
#pragma once

#include "built_setwright.h"

#include "qp/files.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace setwright::test {

inline void PlaceStandin(const qp::test::Machine& machine, std::string_view windowsPath) {
    const std::filesystem::path target = machine.Host(windowsPath);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(SETWRIGHT_STANDIN, target, std::filesystem::copy_options::overwrite_existing);
}

// The stand-in's calls so far, one line each.
inline std::vector<std::string> StandinCalls(const qp::test::Machine& machine) {
    std::istringstream text(qp::test::ReadHostFile(machine.Host("C:\\standin.log")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// A multi-string's names.
inline std::vector<std::string> Names(const char* list) {
    std::vector<std::string> names;
    for (const char* at = list; at && *at; at += std::strlen(at) + 1)
        names.emplace_back(at);
    return names;
}

} // namespace setwright::test
