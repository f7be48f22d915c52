// Message boxes. A box runs on the process's UI thread when there is one: a box asked for on any
// other thread becomes a request to the UI thread, and the asking thread waits for the answer,
// meanwhile still serving the messages sent to it and its own thread timers (so the UI thread
// may send to it, and its own timeouts keep ticking, while its box is open). Without a UI thread
// the box is answered where it is asked.
//
// Where the box runs, the answer comes, in this order, from the test script (first unused
// matching entry), from the UI back end's presenter, or from the headless policy (the default
// button; strict mode records the box as unexpected and answers 0, as a failed MessageBox does).
// Every box is recorded in memory and appended to <root>/log/msgbox.log.
#include "qp/msgbox.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/sync.h"
#include "qp/trace.h"
#include "qp/ui.h"
#include "sync_internal.h"
#include "ui_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace qp {
namespace {

constexpr auto WatchdogDelay = std::chrono::seconds(5);

struct ScriptEntry {
    test::MessageBoxAnswer answer;
    bool used = false;
};

struct BoxState {
    std::mutex lock;
    std::optional<MessageBoxPresenter> presenter;
    std::deque<ScriptEntry> script;
    bool scriptFileLoaded = false;
    bool strict = false;
    std::vector<MessageBoxRecord> log;
    std::vector<MessageBoxRecord> unexpected;
};

BoxState& State() {
    static BoxState state;
    return state;
}

const bool g_hooked = [] {
    RegisterResetHook([] {
        BoxState& s = State();
        std::lock_guard guard(s.lock);
        s.script.clear();
        s.log.clear();
        s.unexpected.clear();
        s.strict = false;
        s.scriptFileLoaded = false;
    });
    return true;
}();

// Button sets by MB_TYPEMASK value, in display order.
const std::map<UINT, std::vector<int>>& ButtonTable() {
    static const std::map<UINT, std::vector<int>> table = {
        {MB_OK, {IDOK}},
        {MB_OKCANCEL, {IDOK, IDCANCEL}},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}},
        {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}},
        {MB_YESNO, {IDYES, IDNO}},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}},
    };
    return table;
}

bool PatternMatches(const std::string& pattern, const std::string& text) {
    if (pattern.empty())
        return true;
    if (pattern[0] == '^')
        return text.compare(0, pattern.size() - 1, pattern, 1) == 0;
    return text.find(pattern) != std::string::npos;
}

int AnswerFromName(const std::string& word) {
    static const std::map<std::string, int> names = {
        {"IDOK", IDOK},         {"IDCANCEL", IDCANCEL}, {"IDABORT", IDABORT}, {"IDRETRY", IDRETRY},
        {"IDIGNORE", IDIGNORE}, {"IDYES", IDYES},       {"IDNO", IDNO},       {"DEFAULT", 0}};
    if (auto it = names.find(word); it != names.end())
        return it->second;
    return std::atoi(word.c_str());
}

// QP_MSGBOX_SCRIPT=<file>: lines "<answer>\t<text pattern>[\t<caption pattern>]" for child
// processes; <answer> is a number or IDOK ... IDNO or DEFAULT.
void LoadScriptFileLocked(BoxState& s) {
    if (s.scriptFileLoaded)
        return;
    s.scriptFileLoaded = true;
    const char* file = std::getenv("QP_MSGBOX_SCRIPT");
    if (!file || !*file)
        return;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const auto tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        ScriptEntry e;
        e.answer.answer = AnswerFromName(fields[0]);
        if (fields.size() > 1)
            e.answer.textPattern = fields[1];
        if (fields.size() > 2)
            e.answer.captionPattern = fields[2];
        s.script.push_back(std::move(e));
    }
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

void AppendToFile(const MessageBoxRecord& r) {
    const auto folder = MachineRoot() / "log";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string line = std::to_string(r.pid) + "\t" + std::to_string(r.thread) + "\t" +
                             std::to_string(r.owner) + "\t" + std::to_string(r.type) + "\t" +
                             std::to_string(r.answer) + "\t" + Escape(r.caption) + "\t" + Escape(r.text) +
                             "\n";
    const int fd = ::open((folder / "msgbox.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::write(fd, line.data(), line.size()) < 0) {
    }
    ::close(fd);
}

int Present(const MessageBoxPresenter& p, const MessageBoxRecord& record) {
    if (!p.post || !p.onUiThread || p.onUiThread())
        return p.show(record);
    // Marshal to the UI thread; the asking thread waits for the answer.
    auto done = std::make_shared<std::promise<int>>();
    auto answer = done->get_future();
    auto show = p.show;
    p.post([done, show, record] { done->set_value(show(record)); });
    if (answer.wait_for(WatchdogDelay) != std::future_status::ready) {
        Trace(TraceChannel::Platform,
              "message box \"" + record.caption + "\" on thread " + std::to_string(record.thread) +
                  " has waited 5 s for the UI thread (is it blocked on this thread?)");
    }
    return answer.get();
}

// Answers the box on the calling thread (the UI thread, or the asking thread when there is no
// UI thread) and records it.
void Answer(MessageBoxRecord& record) {
    record.answeredOn = GetCurrentThreadId();
    std::optional<int> scripted;
    std::optional<MessageBoxPresenter> presenter;
    bool strict = false;
    {
        BoxState& s = State();
        std::lock_guard guard(s.lock);
        LoadScriptFileLocked(s);
        for (auto it = s.script.begin(); it != s.script.end(); ++it) {
            if (it->used || !PatternMatches(it->answer.textPattern, record.text) ||
                !PatternMatches(it->answer.captionPattern, record.caption))
                continue;
            scripted = it->answer.answer ? it->answer.answer : MessageBoxDefaultAnswer(record.type);
            if (!it->answer.repeat)
                it->used = true;
            break;
        }
        presenter = s.presenter;
        strict = s.strict;
    }

    if (scripted)
        record.answer = *scripted;
    else if (presenter && presenter->show)
        record.answer = Present(*presenter, record);
    else if (strict)
        record.answer = 0;
    else
        record.answer = MessageBoxDefaultAnswer(record.type);

    AppendToFile(record);
    BoxState& s = State();
    std::lock_guard guard(s.lock);
    s.log.push_back(record);
    if (!scripted && !presenter && strict)
        s.unexpected.push_back(record);
}

bool ThreadAlive(DWORD tid) {
    return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// The box of a thread other than the UI thread: a request to the UI thread, which serves
// requests in its loops and in every wait. The asking thread waits without a time-out, as the
// person in front of the box may take as long as they like; when the UI thread ends without
// serving it, the box comes back here.
void AskUiThread(DWORD uiThread, MessageBoxRecord& record) {
    MessageBoxRecord answered = record;
    wnd::RunOnThread(
        uiThread, [&answered] { Answer(answered); },
        "message box \"" + record.caption + "\" on thread " + std::to_string(record.thread) +
            " has waited 5 s for the UI thread (is it blocked on this thread?)");
    record = answered;
}

} // namespace

std::vector<int> MessageBoxButtons(UINT type) {
    const auto& table = ButtonTable();
    auto it = table.find(type & MB_TYPEMASK);
    return it != table.end() ? it->second : std::vector<int>{IDOK};
}

int MessageBoxDefaultAnswer(UINT type) {
    const auto buttons = MessageBoxButtons(type);
    const std::size_t index = (type & MB_DEFMASK) >> 8;
    return index < buttons.size() ? buttons[index] : buttons.front();
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    MessageBoxRecord record;
    record.pid = detail::SelfPid();
    record.thread = GetCurrentThreadId();
    record.owner = owner;
    record.caption = caption ? caption : "Error"; // Windows' caption for a null one
    record.text = text ? text : "";
    record.type = type;

    const DWORD uiThread = ui::UiThreadId();
    if (uiThread && uiThread != record.thread && ThreadAlive(uiThread))
        AskUiThread(uiThread, record);
    else
        Answer(record);
    return record.answer;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    // Boxes carry code-page text; characters outside Latin-1 become "?" (the A-call rule).
    auto narrow = [](LPCWSTR w) -> std::string {
        std::string out;
        for (; w && *w; ++w)
            out += *w < 0x100 ? static_cast<char>(*w) : '?';
        return out;
    };
    const std::string t = narrow(text);
    const std::string c = caption ? narrow(caption) : std::string("Error");
    return MessageBoxA(owner, t.c_str(), c.c_str(), type);
}

BOOL MessageBeep(UINT) {
    return TRUE;
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    BoxState& s = State();
    std::lock_guard guard(s.lock);
    s.presenter = std::move(presenter);
}

void ClearMessageBoxPresenter() {
    BoxState& s = State();
    std::lock_guard guard(s.lock);
    s.presenter.reset();
}

std::vector<MessageBoxRecord> MessageBoxLog() {
    BoxState& s = State();
    std::lock_guard guard(s.lock);
    return s.log;
}

namespace test {

void ScriptMessageBox(MessageBoxAnswer answer) {
    BoxState& s = State();
    std::lock_guard guard(s.lock);
    s.script.push_back(ScriptEntry{std::move(answer), false});
}

void ScriptMessageBox(std::string textPattern, int answer) {
    MessageBoxAnswer a;
    a.textPattern = std::move(textPattern);
    a.answer = answer;
    ScriptMessageBox(std::move(a));
}

void ClearMessageBoxes() {
    BoxState& s = State();
    std::lock_guard guard(s.lock);
    s.script.clear();
    s.log.clear();
    s.unexpected.clear();
}

void SetMessageBoxStrict(bool strict) {
    BoxState& s = State();
    std::lock_guard guard(s.lock);
    s.strict = strict;
}

std::vector<MessageBoxRecord> UnexpectedMessageBoxes() {
    BoxState& s = State();
    std::lock_guard guard(s.lock);
    return s.unexpected;
}

size_t PendingMessageBoxAnswers() {
    BoxState& s = State();
    std::lock_guard guard(s.lock);
    size_t n = 0;
    for (const auto& e : s.script)
        n += !e.used && !e.answer.repeat;
    return n;
}

} // namespace test
} // namespace qp
