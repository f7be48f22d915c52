// Text helpers of the interpreter library: case folding, trimming and splitting of request
// payloads, numbers in the C locale, PostScript literals and line files.
//
// Case folding is ASCII only, on purpose, and so not qp's code-page pair: the names compared
// here are host file names (UTF-8 on this system) against names from jobs and index files, and
// a Windows-1252 fold would equate distinct UTF-8 names (the continuation bytes 0x8A and 0x9A
// of "Ê" and "Ú" fold together); qp's pair also reads the machine's code page, which seeds a
// machine where none exists yet, a side effect the worker must not have at start-up (path
// control is computed before any machine is asked for). Bytes 0x80 and above never change.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace jaws::worker {

std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
bool EqualAsciiNoCase(std::string_view a, std::string_view b);

// Without leading blanks and tabs, and without trailing blanks, tabs, CR and LF.
std::string_view Trim(std::string_view text);
// Without trailing blanks.
std::string_view TrimTrailingBlanks(std::string_view text);
// The words of text, split at white space.
std::vector<std::string> Words(std::string_view text);
// The lines of text, split at LF (a last line without its LF counts).
std::vector<std::string> Lines(std::string_view text);
// The lines of a text file, without their CR LF or LF ends; empty when unreadable.
std::vector<std::string> ReadLines(const std::filesystem::path& file);

// The whole of text as a decimal number, else fallback (also for infinities and NaN).
float ToFloat(const std::string& text, float fallback);
long ToLong(std::string_view text, long fallback);
// A number as PostScript reads it ("%g": no locale, no trailing zeros).
std::string Num(float value);

// A PostScript string literal for text: "(", ")" and "\" escaped.
std::string PsString(std::string_view text);
// A PostScript name literal for any text (the scanner would split a blank or a delimiter).
std::string PsName(std::string_view text);

} // namespace jaws::worker
