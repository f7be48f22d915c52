// Message boxes: button sets and default answers, scripted answers on worker threads, boxes
// marshalled to the UI thread through the presenter, strict mode, and the log of what was shown
// (in memory and in log/msgbox.log, also from a child process).
#include "qp/msgbox.h"
#include "qp/process.h"
#include "qp/sync.h"

#include "helpers/test_machine.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

using namespace qp;

TEST(MessageBox, ButtonsAndDefaultAnswers) {
    struct Case {
        UINT type;
        std::vector<int> buttons;
        int answer;
    };
    // The low bits of the type choose the button set and the MB_DEFBUTTON bits an index into it:
    // MB_YESNOCANCEL with MB_DEFBUTTON3 takes the third of Yes, No, Cancel, so IDCANCEL. Icon and
    // modality bits must not disturb either choice.
    const std::vector<Case> cases = {
        {MB_OK | MB_ICONSTOP, {IDOK}, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL, {IDYES, IDNO}, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {IDABORT, IDRETRY, IDIGNORE}, IDRETRY},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY},
        {MB_OK | MB_DEFBUTTON3, {IDOK}, IDOK}, // a default past the last button falls back to the first
    };
    qpt::TempMachine machine;
    for (const auto& c : cases) {
        EXPECT_EQ(MessageBoxButtons(c.type), c.buttons) << std::hex << c.type;
        EXPECT_EQ(MessageBoxDefaultAnswer(c.type), c.answer) << std::hex << c.type;
        // No script entry and no presenter is set, so the box itself has to give the same answer
        // as the helper above.
        EXPECT_EQ(MessageBoxA(0, "headless", "Caption", c.type), c.answer) << "headless: the default button";
    }
}

TEST(MessageBox, ScriptAnswersAWorkerThreadsBox) {
    qpt::TempMachine machine;
    // Matches by text and is used up by its first match, so the second "Save changes" box below no
    // longer finds it.
    test::ScriptMessageBox("Save changes", IDNO);
    // Has a caption pattern and no text pattern of its own, and stays after a match because repeat
    // is set.
    test::MessageBoxAnswer byCaption;
    byCaption.captionPattern = "^Inkhaven";
    byCaption.answer = IDRETRY;
    byCaption.repeat = true;
    test::ScriptMessageBox(byCaption);

    // Plain variables are enough here: the worker writes them and this thread reads them only
    // after join.
    int saveAnswer = 0, again = 0, retry1 = 0, retry2 = 0;
    DWORD workerId = 0;
    std::thread worker([&] {
        workerId = GetCurrentThreadId();
        saveAnswer = MessageBoxA(0, "Save changes to Job 3?", "Rastoon", MB_YESNO | MB_ICONQUESTION);
        again = MessageBoxA(0, "Save changes to Job 4?", "Rastoon", MB_YESNO);
        retry1 = MessageBoxA(0, "Media missing", "Inkhaven band output", MB_RETRYCANCEL);
        // The default button would be Cancel here, so IDRETRY can only come from the repeating
        // entry.
        retry2 = MessageBoxA(0, "Media missing", "Inkhaven band output", MB_RETRYCANCEL | MB_DEFBUTTON2);
    });
    worker.join();
    EXPECT_EQ(saveAnswer, IDNO);
    EXPECT_EQ(again, IDYES) << "a used entry answers once; then the default button";
    EXPECT_EQ(retry1, IDRETRY);
    EXPECT_EQ(retry2, IDRETRY) << "a repeating entry stays";
    // The repeating entry is still in force but does not count as pending once it has been used.
    EXPECT_EQ(test::PendingMessageBoxAnswers(), 0u);

    // One worker asked the boxes one after another, so the log order is the order of the calls.
    const auto log = MessageBoxLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].text, "Save changes to Job 3?");
    EXPECT_EQ(log[0].caption, "Rastoon");
    EXPECT_EQ(log[0].thread, workerId);
    EXPECT_EQ(log[0].answeredOn, workerId) << "without a UI thread the box is answered where it is asked";
    EXPECT_EQ(log[0].pid, GetCurrentProcessId());
    EXPECT_EQ(log[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(log[0].answer, IDNO);
}

namespace {

// A stand-in UI thread: runs posted jobs until told to stop.
class UiThread {
public:
    // Returns only when the thread has published its id, so callers can compare against m_Id at
    // once. The thread starts in the constructor's body, when the lock, condition and queue
    // declared after m_Thread already exist.
    UiThread() {
        m_Thread = std::thread([this] {
            m_Id = GetCurrentThreadId();
            std::unique_lock lock(m_Lock);
            for (;;) {
                // Queued jobs alone do not wake the loop: pumping must be on too. It starts off,
                // so a test can look at a waiting job before letting it run.
                m_Cv.wait(lock, [&] { return m_Stop || (!m_Jobs.empty() && m_Pumping); });
                // Checked before the queue, so jobs still waiting at the end are dropped and not
                // run.
                if (m_Stop)
                    return;
                auto job = std::move(m_Jobs.front());
                m_Jobs.pop_front();
                // The job runs without the lock, so other threads can post or count meanwhile, and
                // a job may post another without deadlock.
                lock.unlock();
                job();
                lock.lock();
            }
        });
        while (m_Id == 0)
            std::this_thread::yield();
    }
    ~UiThread() {
        {
            // The flag changes under the lock, so the thread cannot miss it between testing its
            // condition and going to sleep.
            std::lock_guard guard(m_Lock);
            m_Stop = true;
        }
        m_Cv.notify_all();
        // Waits for a job that is still running, so the queue and lock outlive their last use.
        m_Thread.join();
    }
    void Post(std::function<void()> job) {
        std::lock_guard guard(m_Lock);
        m_Jobs.push_back(std::move(job));
        m_Cv.notify_all();
    }
    // Turning it on wakes the thread, which then works through what was queued before.
    void Pump(bool on) {
        std::lock_guard guard(m_Lock);
        m_Pumping = on;
        m_Cv.notify_all();
    }
    std::size_t Queued() {
        std::lock_guard guard(m_Lock);
        return m_Jobs.size();
    }
    std::atomic<DWORD> m_Id{0};

private:
    std::thread m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_Cv;
    std::deque<std::function<void()>> m_Jobs;
    bool m_Pumping = false;
    bool m_Stop = false;
};

} // namespace

TEST(MessageBox, PresenterRunsTheBoxOnTheUiThread) {
    qpt::TempMachine machine;
    // Declared before the presenter whose functions refer to it, so it is destroyed after the
    // presenter has been taken down.
    UiThread ui;
    std::atomic<DWORD> shownOn{0};
    MessageBoxPresenter presenter;
    presenter.show = [&](const MessageBoxRecord& box) {
        shownOn = GetCurrentThreadId();
        // MB_YESNO without a default flag would be answered Yes by the default rule, so No shows
        // that the presenter decided.
        return box.type & MB_YESNO ? IDNO : IDOK;
    };
    presenter.post = [&](std::function<void()> job) { ui.Post(std::move(job)); };
    // Decides between showing the box directly and posting it: only a caller on another thread
    // needs the queue.
    presenter.onUiThread = [&] { return GetCurrentThreadId() == ui.m_Id; };
    test::ScopedMessageBoxPresenter presenting(presenter);

    std::atomic<int> answer{0};
    std::thread worker(
        [&] { answer = MessageBoxA(0, "Delete the job?", "RipDesk", MB_YESNO | MB_SYSTEMMODAL); });
    // Waits in steps of 1 ms, up to 2000 of them, until the worker has posted its box.
    for (int i = 0; i < 2000 && ui.Queued() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Pumping is still off, so the job cannot have been taken from the queue yet.
    ASSERT_EQ(ui.Queued(), 1u) << "posted to the UI thread";
    EXPECT_EQ(answer.load(), 0) << "the worker waits for the answer";
    ui.Pump(true);
    worker.join();
    EXPECT_EQ(answer.load(), IDNO);
    EXPECT_EQ(shownOn.load(), ui.m_Id.load());

    // The script still wins over the presenter, so tests can answer boxes of a real UI too.
    test::ScriptMessageBox("Delete", IDYES);
    EXPECT_EQ(MessageBoxA(0, "Delete the job?", "RipDesk", MB_YESNO), IDYES);
}

TEST(MessageBox, StrictModeRecordsUnexpectedBoxes) {
    qpt::TempMachine machine;
    test::SetMessageBoxStrict(true);
    test::ScriptMessageBox("expected", IDOK);
    EXPECT_EQ(MessageBoxA(0, "expected box", "T", MB_OKCANCEL), IDOK);
    // No entry matches, and strict mode gives no default: the result is 0, which is no button's
    // id, where the default rule would give IDOK.
    EXPECT_EQ(MessageBoxA(0, "surprise", "T", MB_OKCANCEL), 0);
    const auto unexpected = test::UnexpectedMessageBoxes();
    ASSERT_EQ(unexpected.size(), 1u);
    EXPECT_EQ(unexpected[0].text, "surprise"); // strict mode ends with the machine
}

TEST(MessageBox, BoxesOfSeveralProcessesAreLogged) {
    qpt::TempMachine machine;
    const auto script = machine.Root() / "answers.txt";
    // Fields are separated by tabs, and a line starting with # is skipped. The temporary stream
    // closes the file here, before the child reads it.
    std::ofstream(script) << "# answer, text pattern, caption pattern\nIDNO\tRemove\tChild\n";
    const auto out = machine.Root() / "child.out";
    DWORD childPid = 0;
    {
        // The variables are set only for this block, and the child inherits them when it is
        // created.
        test::ScopedEnv outEnv("QPT_OUT", out.string());
        test::ScopedEnv scriptEnv("QP_MSGBOX_SCRIPT", script.string());
        // Asked before the child starts, so the parent's line is the first in the log. Its line
        // break tests the escaping.
        MessageBoxA(0, "Parent's box\nsecond line", "Parent", MB_OK);
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessArgs(qpt::HelperProgram().string(), {"msgbox", "Remove the port?"}, &pi));
        // Once the child has ended, its output file and its log line are complete and can be read.
        WaitForSingleObject(pi.hProcess, INFINITE);
        childPid = pi.dwProcessId;
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    // 7 is the value of IDNO, the answer given in the script file.
    EXPECT_NE(qp::test::ReadHostFile(out).find("answer=7"), std::string::npos)
        << "the child's box was answered No";

    const std::string log = qp::test::ReadHostFile(machine.Root() / "log" / "msgbox.log");
    const std::string parentLine = std::to_string(GetCurrentProcessId()) + "\t";
    const std::string childLine = std::to_string(childPid) + "\t";
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // log begins with the parent's id.
    EXPECT_EQ(log.rfind(parentLine, 0), 0u) << log;
    EXPECT_NE(log.find("Parent's box\\nsecond line"), std::string::npos) << "one line per box";
    // The line break in front ties the id to the start of a line; without it, 42 would also be
    // found inside 142.
    EXPECT_NE(log.find("\n" + childLine), std::string::npos) << log;
    EXPECT_NE(log.find("\tChild\tRemove the port?"), std::string::npos) << log;
}
