// Messages box, log file and message routines; see MessageDialog.h.
//
// The box's text is a model: writers append under the messages lock and the view is told
// afterwards, outside the lock, so no writer ever waits on the UI thread while holding it.
// At the 65536-character limit the oldest lines are dropped, so new messages keep appearing.
#include "MessageDialog.h"

#include "hostsys.h"
#include "settings.h"

#include "qp/files.h"
#include "qp/msgbox.h"
#include "qp/sync.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace ripdesk {

namespace {

std::mutex g_MessagesLock;
std::mutex g_BoxSinkLock;
MessageBoxSink g_BoxSink;
bool g_BoxExists = false;
std::string g_Text;
std::size_t g_Count = 0;
bool g_Logging = false;
std::FILE* g_LogFile = nullptr;
std::function<void(const std::string&)> g_Changed;
CMessageDialog g_Dialog;

// Texts set over the string table's (SetConsoleString).
std::map<uint32_t, std::string>& Strings() {
    static std::map<uint32_t, std::string> table;
    return table;
}

// The platform's boxes: shown by the UI back end, answered by script or default headless, and
// recorded in the machine's box log either way.
int DefaultBox(const std::string& text, const std::string& caption, uint32_t flags) {
    return qp::MessageBoxA(0, text.c_str(), caption.c_str(), flags);
}

// Appends to the box (and the log while logging); false when there is no box yet.
bool Append(const std::string& text) {
    std::function<void(const std::string&)> changed;
    {
        std::lock_guard lock(g_MessagesLock);
        if (!g_BoxExists)
            return false;
        g_Text += text;
        g_Count += text.size();
        if (g_Text.size() > CMessageDialog::kTextLimit) {
            std::size_t cut = g_Text.size() - CMessageDialog::kTextLimit;
            std::size_t lineEnd = g_Text.find('\n', cut);
            g_Text.erase(0, lineEnd == std::string::npos ? cut : lineEnd + 1);
        }
        if (g_Logging && g_LogFile) {
            std::fwrite(text.data(), 1, text.size(), g_LogFile); // write errors are ignored
            std::fflush(g_LogFile);
        }
        changed = g_Changed;
    }
    if (changed)
        changed(text);
    return true;
}

} // namespace

void SetMessageBoxSink(MessageBoxSink sink) {
    std::lock_guard lock(g_BoxSinkLock);
    g_BoxSink = std::move(sink);
}

int ConsoleMessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
    MessageBoxSink sink;
    {
        std::lock_guard lock(g_BoxSinkLock);
        sink = g_BoxSink;
    }
    return sink ? sink(text, caption, flags) : DefaultBox(text, caption, flags);
}

void HostLogMessage(int32_t level, const char* format, ...) {
    char buffer[1024]; // a formatted message holds at most 1023 characters
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (!Append(buffer))
        ConsoleMessageBox(buffer, "Quintrel 2000 msg", kMbOk | kMbSystemModal);
}

void HostLogText(int32_t level, const char* text) {
    if (!text)
        return;
    if (!Append(text))
        ConsoleMessageBox(text, "Quintrel 2000 msg", kMbOk | kMbSystemModal);
}

void HostLogMessageById(int32_t level, uint32_t stringId) {
    // A translated text is no format: a "%" in it stays a "%".
    HostLogText(level, ConsoleString(stringId).c_str());
}

void AlertText(const std::string& text) {
    ConsoleMessageBox(text, "Quintrel", kMbOk | kMbIconStop | kMbSystemModal);
}

void AlertById(uint32_t stringId) {
    AlertText(ConsoleString(stringId));
}

void AlertFormatById(uint32_t stringId, intptr_t a, intptr_t b) {
    // Only %d and %s placeholders occur in the console's strings; each takes the next value.
    std::string format = ConsoleString(stringId), text;
    intptr_t values[2] = {a, b};
    int next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && next < 2) {
            char kind = format[++i];
            if (kind == 'd')
                text += std::to_string(values[next++]);
            else if (kind == 's')
                text += values[next] ? reinterpret_cast<const char*>(values[next]) : "", ++next;
            else
                text += format[i];
        } else {
            text += format[i];
        }
    }
    AlertText(text);
}

void ToggleLogging() {
    // Read before the messages lock: a writer of the settings may log while it holds theirs.
    std::string name;
    {
        std::lock_guard settings(SettingsLock());
        name = Settings().logFileName;
    }
    bool wasOn;
    {
        std::lock_guard lock(g_MessagesLock);
        wasOn = g_Logging;
        if (!wasOn) {
            g_LogFile = qp::fopen(hostsys::FilePath(name).c_str(), "ab");
            if (!g_LogFile)
                return; // logging stays off
            g_Logging = true;
        } else {
            std::fclose(g_LogFile);
            g_LogFile = nullptr;
            g_Logging = false;
        }
    }
    if (!wasOn) {
        HostLogMessageById(1, kStrLoggingOn);
        qp::SYSTEMTIME t{};
        qp::GetLocalTime(&t);
        HostLogMessage(1, "<<<< %02d:%02d:%02d >>>>\r\n", t.wHour, t.wMinute, t.wSecond);
    } else {
        HostLogMessageById(1, kStrLoggingOff);
    }
}

bool LoggingOn() {
    std::lock_guard lock(g_MessagesLock);
    return g_Logging;
}

std::string ConsoleString(uint32_t id) {
    {
        std::lock_guard lock(g_MessagesLock);
        auto it = Strings().find(id);
        if (it != Strings().end())
            return it->second;
    }
    return ConsoleText(id);
}

void SetConsoleString(uint32_t id, std::string text) {
    std::lock_guard lock(g_MessagesLock);
    Strings()[id] = std::move(text);
}

void CMessageDialog::Create() {
    std::lock_guard lock(g_MessagesLock);
    g_BoxExists = true;
    g_Text.clear();
    g_Count = 0;
}

void CMessageDialog::Destroy() {
    std::lock_guard lock(g_MessagesLock);
    g_BoxExists = false;
}

std::string CMessageDialog::Text() const {
    std::lock_guard lock(g_MessagesLock);
    return g_Text;
}

std::size_t CMessageDialog::Count() const {
    std::lock_guard lock(g_MessagesLock);
    return g_Count;
}

void CMessageDialog::SetChanged(std::function<void(const std::string&)> changed) {
    std::lock_guard lock(g_MessagesLock);
    g_Changed = std::move(changed);
}

CMessageDialog* GlobalMessageDialog() {
    std::lock_guard lock(g_MessagesLock);
    return g_BoxExists ? &g_Dialog : nullptr;
}

void ResetMessages() {
    std::lock_guard lock(g_MessagesLock);
    g_BoxExists = false;
    g_Text.clear();
    g_Count = 0;
    if (g_LogFile)
        std::fclose(g_LogFile);
    g_LogFile = nullptr;
    g_Logging = false;
    g_Changed = nullptr;
}

} // namespace ripdesk
