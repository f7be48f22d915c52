// Line and word reading of the printer device's text files (ink curve files, BLACKREP.BRT).
//
// The formats were written for the C runtime's text-mode stdio: a file is read through fgets
// with a fixed buffer, so a line longer than the buffer arrives in pieces, and "\r\n" arrives
// as "\n". The readers here take the text that qp::fopen's text mode gives and cut it the same
// way, so that a parser sees exactly the pieces fgets would hand it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel::inkjet {

// The whole of a file read in text mode; nothing when it cannot be opened.
std::optional<std::string> ReadTextFile(std::string_view windowsPath);

// Calls each piece as fgets with a buffer of maxChars + 1 bytes returns it: up to and with the
// next "\n", at most maxChars characters.
void ForEachLine(std::string_view text, std::size_t maxChars,
                 const std::function<void(std::string_view)>& piece);

// The words of a line split at blanks (several blanks count as one); nothing else separates.
std::vector<std::string_view> SplitBlanks(std::string_view line);

} // namespace quintrel::inkjet
