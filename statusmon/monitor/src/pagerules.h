// The keyboard and text rules of the status and guide pages that need no window: the Tab order
// of each page, and the hard line break that keeps a closing mark from starting a wrapped line
// of a double-byte text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace statora {

// The control that Tab (forward) or Shift+Tab leaves `from` for, on the status or the guide
// page; 0 stands for the tab control, which is always usable; `usable` tells whether a button
// can take the focus (shown and enabled).
int NextFocusControl(bool guidePage, int from, bool forward, const std::function<bool(int)>& usable);

// Where each line of `text` starts when it is wrapped at `width` pixels, as a multi-line box
// wraps it: at the last blank that fits, before a double-byte character, or before the
// character that does not fit; hard breaks ("\r\n" or "\n") start a line of their own.
std::vector<std::size_t> WrapLineStarts(std::string_view text, int width,
                                        const std::function<int(std::string_view)>& measure,
                                        const std::function<bool(unsigned char)>& isLeadByte);

// The text with "\r\n" put in before the first wrapped line (from the second line on) that
// begins with a closing mark, taking the double-byte character before it along to the new line
// (or the one byte before it); none when no line needs it or the text would grow past `limit`.
std::optional<std::string> BreakBeforeClosingMark(std::string_view text,
                                                  const std::vector<std::size_t>& lineStarts,
                                                  const std::function<bool(unsigned char)>& isLeadByte,
                                                  std::size_t limit);

} // namespace statora
