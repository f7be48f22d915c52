// The quoted strings of the platform's text scripts (resource scripts, dialog templates).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::detail {

// Reads the rest of a string whose opening quote stands before `i`, with the escapes \n, \r, \t
// and \<char>; false when the line ends before the closing quote.
inline bool ReadQuoted(std::string_view line, std::size_t& i, std::string& word) {
    while (i < line.size()) {
        char c = line[i++];
        if (c == '"')
            return true;
        if (c == '\\' && i < line.size()) {
            char e = line[i++];
            word += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        } else {
            word += c;
        }
    }
    return false;
}

} // namespace qp::detail
