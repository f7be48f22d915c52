// File names a user can drop into a hot folder that no Windows text maps back to: beyond the
// ANSI code page, with a newline, with a backslash, and bytes that are no UTF-8; and a plain one.
#pragma once

#include <array>
#include <string>

namespace ripdesk {

inline const std::array<std::string, 5> kDroppedNames = {"\xc3\xbc"
                                                         "n"
                                                         "\xc3\xaf"
                                                         "c"
                                                         "\xc3\xb8"
                                                         "d"
                                                         "\xc3\xa9"
                                                         "-"
                                                         "\xe6\x97\xa5\xe6\x9c\xac"
                                                         ".ps",
                                                         "new\nline.ps", "back\\slash.ps", "latin\xe9.ps",
                                                         "plain.ps"};

} // namespace ripdesk
