// What the tests read from a nesting text.
#pragma once

#include <string>
#include <vector>

namespace nestingtest {

// The matrix lines of a nesting text, without their tabs and line ends.
inline std::vector<std::string> MatrixLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = text.find("\t\t\t["); at != std::string::npos; at = text.find("\t\t\t[", at + 1))
        lines.push_back(text.substr(at + 3, text.find("\r\n", at) - at - 3));
    return lines;
}

} // namespace nestingtest
