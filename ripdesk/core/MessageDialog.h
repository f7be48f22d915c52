// The Messages box, the log file and the console's message routines. Every writer appends to
// the box's text under the messages lock; while logging is on the same bytes go to the log file.
// Before the box exists a message is shown in a system-modal box captioned "Quintrel 2000 msg".
#pragma once

#include "consoleresources.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace ripdesk {

// Message-box flags and results the console uses (Windows values).
enum : uint32_t {
    kMbOk = 0x0,
    kMbIconStop = 0x10,
    kMbIconExclamation = 0x30,
    kMbSystemModal = 0x1000,
};
constexpr int kIdOk = 1;

// Where message boxes go: by default the platform's message boxes (shown by the UI back end,
// answered headless by script or default, recorded in the machine's box log); tests may
// install a sink of their own.
using MessageBoxSink =
    std::function<int(const std::string& text, const std::string& caption, uint32_t flags)>;
void SetMessageBoxSink(MessageBoxSink sink);
int ConsoleMessageBox(const std::string& text, const std::string& caption, uint32_t flags);

void HostLogMessage(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void HostLogText(int32_t level, const char* text);
void HostLogMessageById(int32_t level, uint32_t stringId); // the loaded text is written raw
void AlertById(uint32_t stringId);
void AlertFormatById(uint32_t stringId, intptr_t a, intptr_t b);
void AlertText(const std::string& text); // system-modal stop box captioned "Quintrel"
void ToggleLogging();
bool LoggingOn();

// A text of the console's string table (consoleresources.h), or the one set over it.
std::string ConsoleString(uint32_t id);
void SetConsoleString(uint32_t id, std::string text);

// The Messages box (dialog 141, text control 1010).
class CMessageDialog {
public:
    static constexpr int kTemplateId = 141;
    static constexpr int kTextControl = 1010;
    static constexpr std::size_t kTextLimit = 65536;

    void Create(); // becomes the global box; resets the text count
    void Destroy();
    std::string Text() const;  // the box's text (the newest kTextLimit characters)
    std::size_t Count() const; // characters appended since creation
    void SetChanged(std::function<void(const std::string&)> changed); // view refresh hook
};
CMessageDialog* GlobalMessageDialog();

// Test and start-up support: drop the box, close the log, clear the counters.
void ResetMessages();

} // namespace ripdesk
