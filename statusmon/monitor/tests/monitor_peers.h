// The status monitor's peers in a test: the built program started on the test's machine with
// the printer maker's stand-in libraries, and a communication process played by the test (its
// window found by the monitor, its smtoCOM channel read, its COMtosm replies written).
#pragma once

#include "peers.h"

#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/window.h"

#include <gtest/gtest.h>

namespace statora::test {

using namespace linkora::test;

inline constexpr const char* kStatoraPath = "C:\\WINDOWS\\SYSTEM\\STATORA.EXE";
inline constexpr const char* kDisplayClass = "Status Monitor WW Display Class";
inline constexpr const char* kModel = "HX K1 Series";

// The monitor and its libraries in the system folder, with the language monitor's of its version.
inline void PrepareMonitorMachine(qp::test::Machine& machine, bool withAnalysis = true) {
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{kStatoraPath, "Statora"},
                                                   {"C:\\WINDOWS\\SYSTEM\\RESMINT.DLL", "Resmint"},
                                                   {"C:\\WINDOWS\\SYSTEM\\PICTURA.DLL", "Pictura"},
                                                   {"C:\\WINDOWS\\SYSTEM\\LINGMON.DLL", "LingmonVersion"}}));
    if (withAnalysis) {
        ASSERT_TRUE(qp::test::InstallEntries(machine, {{"C:\\WINDOWS\\SYSTEM\\STATLYZE.DLL", "Statlyze"}}));
    }
}

// A printer of the family in the spooler, opened; null when it could not be added.
inline qp::HANDLE AddSpoolerPrinter(std::string name = "K1 desk", std::string port = "LPT1:") {
    std::string driver = qp::spool::STANDIN_DRIVER, processor = "winprint";
    qp::PRINTER_INFO_2A info{};
    info.pPrinterName = name.data();
    info.pDriverName = driver.data();
    info.pPortName = port.data();
    info.pPrintProcessor = processor.data();
    return qp::AddPrinterA(nullptr, 2, reinterpret_cast<qp::LPBYTE>(&info));
}

// The communication process as the monitor finds it: its window, its smtoCOM reader.
class FakeComProcess {
public:
    FakeComProcess() : m_SmToCom(statusmon::MailslotPath(statusmon::Channel::SmToCom)) {
        qp::WNDCLASSA wc{};
        wc.lpfnWndProc = qp::DefWindowProcA;
        wc.lpszClassName = "Mervan HX Status Monitor WW Class";
        qp::RegisterClassA(&wc);
        m_Window = qp::CreateWindowExA(0, wc.lpszClassName, "Mervan HX Status COM WW 550", 0, 0, 0, 0, 0, 0,
                                       nullptr, nullptr, nullptr);
    }
    ~FakeComProcess() {
        if (m_Window)
            qp::DestroyWindow(m_Window);
    }
    FakeComProcess(const FakeComProcess&) = delete;
    FakeComProcess& operator=(const FakeComProcess&) = delete;
    bool Ok() const { return m_Window && m_SmToCom.Ok(); }
    Reader& SmToCom() { return m_SmToCom; }

    // A status reply for the port with the printer's "KEY:value;" text.
    static void Reply(std::string_view port, std::string_view text) {
        Send(statusmon::Channel::ComToSm,
             *statusmon::EncodeMailslotRecord(statusmon::TextRecord(1, text, kModel, port)));
    }
    static void Code(std::string_view port, int16_t code) {
        SendRecord(statusmon::Channel::ComToSm, code, kModel, port);
    }

private:
    qp::HWND m_Window = 0;
    Reader m_SmToCom;
};

// The started monitor; ended at the end of the test when it still runs.
class MonitorProcess : public Process {
public:
    explicit MonitorProcess(std::string_view line) : Process(line, kStatoraPath, "STATORA.EXE") {}
};

// The display window with that title, once there.
inline qp::HWND WaitDisplay(std::string_view title, std::chrono::milliseconds limit = 5000ms) {
    qp::HWND found = 0;
    Eventually(
        [&] {
            found = qp::FindWindowA(kDisplayClass, std::string(title).c_str());
            return found != 0;
        },
        limit);
    return found;
}

// The next record on smtoCOM with `command`, skipping others.
inline std::optional<statusmon::MailslotRecord> AwaitCommand(Reader& r, int16_t command) {
    return r.Await(command, 5000ms);
}

} // namespace statora::test
