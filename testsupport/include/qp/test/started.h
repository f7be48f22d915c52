// A program that a test starts by its Windows name on the test's machine and that runs beside
// the test; killed at the end of the test when it still runs, so a failed assertion leaves no
// process behind.
#pragma once

#include "qp/process.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qp::test {

class StartedProgram {
public:
    // The command line is the path, a blank and `line` (the path alone for an empty line).
    StartedProgram(const char* windowsPath, std::string_view line) {
        std::string text = std::string(windowsPath) + (line.empty() ? "" : " ") + std::string(line);
        m_Started = CreateProcessA(windowsPath, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   nullptr, &m_Info);
    }
    ~StartedProgram() {
        if (m_Started && Running())
            TerminateProcess(m_Info.hProcess, 9);
        if (m_Started) {
            CloseHandle(m_Info.hProcess);
            CloseHandle(m_Info.hThread);
        }
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    bool Started() const { return m_Started; }
    bool Running() const {
        DWORD code = 0;
        return GetExitCodeProcess(m_Info.hProcess, &code) && code == STILL_ACTIVE;
    }
    // The exit code once it ended within `limit`, else none.
    std::optional<DWORD> WaitEnd(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            DWORD code = 0;
            if (GetExitCodeProcess(m_Info.hProcess, &code) && code != STILL_ACTIVE)
                return code;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

private:
    PROCESS_INFORMATION m_Info{};
    bool m_Started = false;
};

} // namespace qp::test
