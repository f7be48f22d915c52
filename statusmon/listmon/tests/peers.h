// The peers of the built list monitor in a test: the programs it starts, its windows, and a stand-in for the
// communication process's window so that the monitor takes it as running.
#pragma once

// The communication process's test peers: its reader ends and the waiting helper.
#include "../../comproc/tests/peers.h"

#include "qp/test/started.h"

namespace listora::test {

inline constexpr const char* kListoraPath = "C:\\WINDOWS\\SYSTEM\\LISTORA.EXE";
inline constexpr const char* kLinkoraPath = "C:\\WINDOWS\\SYSTEM\\LINKORA.EXE";
inline constexpr const char* kResmintPath = "C:\\WINDOWS\\SYSTEM\\RESMINT.DLL";
inline constexpr const char* kStatlyzePath = "C:\\WINDOWS\\SYSTEM\\STATLYZE.DLL";
inline constexpr const char* kFrameClass = "Mervan HX Status Monitor WW Class";
inline constexpr const char* kFrameTitle = "Mervan HX Printer Monitor WW 550";
inline constexpr const char* kComTitle = "Mervan HX Status COM WW 550";
inline constexpr const char* kDisplayClass = "Status Monitor WW Display Class";

using linkora::test::Eventually;
using linkora::test::Reader;
using Process = qp::test::StartedProgram;
using namespace std::chrono_literals;

// A window with the communication process's class and title: the monitor then starts none.
class ComWindow {
public:
    ComWindow() {
        qp::WNDCLASSA wc{};
        wc.lpfnWndProc = qp::DefWindowProcA;
        wc.lpszClassName = kFrameClass;
        qp::RegisterClassA(&wc);
        m_Window =
            qp::CreateWindowExA(0, kFrameClass, kComTitle, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    }
    ~ComWindow() { qp::DestroyWindow(m_Window); }
    ComWindow(const ComWindow&) = delete;
    ComWindow& operator=(const ComWindow&) = delete;

private:
    qp::HWND m_Window;
};

inline std::optional<qp::WindowEntry> TopWindow(std::string_view className, std::string_view title = {}) {
    for (const qp::WindowEntry& e : qp::EnumDirectory()) {
        if (e.className == className && (title.empty() || e.title == title))
            return e;
    }
    return std::nullopt;
}

// The machine of the 9x family with the list monitor, its resource library and a file in the
// analysis library's place.
inline void PrepareMachine(qp::test::Machine& machine, bool withResources = true) {
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{kListoraPath, "Listora"}, {kLinkoraPath, "Linkora"}}));
    if (withResources) {
        ASSERT_TRUE(qp::test::InstallEntries(machine, {{kResmintPath, "ResmintStandin"}}));
    }
    machine.Write(kStatlyzePath, "analysis");
}

} // namespace listora::test
