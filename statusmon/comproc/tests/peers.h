// The peers of the built communication process in a test: its program started on the test's
// machine, the monitors' reader mailslots and the records the monitors write.
#pragma once

#include "statusmon/names.h"
#include "statusmon/protocol.h"
#include "statusmon/records.h"

#include "qp/files.h"
#include "qp/mailslot.h"
#include "qp/process.h"
#include "qp/registry.h"
#include "qp/test/machine.h"
#include "qp/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace linkora::test {

inline constexpr const char* kLinkoraPath = "C:\\WINDOWS\\SYSTEM\\LINKORA.EXE";
inline constexpr const char* kPrintersKey = "System\\CurrentControlSet\\Control\\Print\\Printers\\";
// Every time of the process runs ten times faster than written.
inline constexpr const char* kClockScale = "10";

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A machine of the 9x family with the program installed and its clock sped up.
inline void PrepareMachine(qp::test::Machine& machine) {
    machine.Set("Clock", "Scale", kClockScale);
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{kLinkoraPath, "Linkora"}}));
}

// The started program; killed at the end of the test when it still runs.
class Process {
public:
    // Another program of the family may be started the same way by its path and file name.
    explicit Process(std::string_view line, const char* path = kLinkoraPath,
                     std::string_view file = "LINKORA.EXE") {
        std::string text = std::string(file) + " " + std::string(line);
        m_Started = qp::CreateProcessA(path, text.data(), nullptr, nullptr, qp::FALSE, 0, nullptr, nullptr,
                                       nullptr, &m_Info);
    }
    ~Process() {
        if (m_Started && Running())
            qp::TerminateProcess(m_Info.hProcess, 9);
        if (m_Started) {
            qp::CloseHandle(m_Info.hProcess);
            qp::CloseHandle(m_Info.hThread);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return m_Started; }
    bool Running() const {
        qp::DWORD code = 0;
        return qp::GetExitCodeProcess(m_Info.hProcess, &code) && code == qp::STILL_ACTIVE;
    }
    // The exit code once it ended within `limit`, else none.
    std::optional<qp::DWORD> WaitEnd(std::chrono::milliseconds limit) const {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            qp::DWORD code = 0;
            if (qp::GetExitCodeProcess(m_Info.hProcess, &code) && code != qp::STILL_ACTIVE)
                return code;
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

private:
    qp::PROCESS_INFORMATION m_Info{};
    bool m_Started = false;
};

// A reader end the test owns, as a monitor owns its own.
class Reader {
public:
    explicit Reader(const std::string& path) : m_Handle(qp::CreateMailslotA(path.c_str(), 0, 0, nullptr)) {}
    ~Reader() {
        if (m_Handle != qp::INVALID_HANDLE_VALUE)
            qp::CloseHandle(m_Handle);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    bool Ok() const { return m_Handle != qp::INVALID_HANDLE_VALUE; }

    std::optional<std::vector<uint8_t>> Next(std::chrono::milliseconds limit = 5000ms) {
        const auto end = Clock::now() + limit;
        do {
            qp::DWORD next = qp::MAILSLOT_NO_MESSAGE;
            if (qp::GetMailslotInfo(m_Handle, nullptr, &next, nullptr, nullptr) &&
                next != qp::MAILSLOT_NO_MESSAGE) {
                std::vector<uint8_t> bytes(next);
                qp::DWORD read = 0;
                if (qp::ReadFile(m_Handle, bytes.data(), next, &read, nullptr))
                    return bytes;
            }
            std::this_thread::sleep_for(5ms);
        } while (Clock::now() < end);
        return std::nullopt;
    }
    // The next record of the monitors' channel layout.
    std::optional<statusmon::MailslotRecord> NextRecord(std::chrono::milliseconds limit = 5000ms) {
        const auto bytes = Next(limit);
        return bytes ? statusmon::DecodeMailslotRecord(*bytes) : std::nullopt;
    }
    // Skips records until one with `command` comes.
    std::optional<statusmon::MailslotRecord> Await(int16_t command,
                                                   std::chrono::milliseconds limit = 5000ms) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end)
            if (auto r =
                    NextRecord(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
                r && r->command == command)
                return r;
        return std::nullopt;
    }

    // The language monitor's channels carry LmRecords.
    bool AwaitLm(int16_t command, std::chrono::milliseconds limit = 5000ms) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end)
            if (const auto bytes =
                    Next(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())))
                if (const auto r = statusmon::DecodeLmRecord(*bytes); r && r->command == command)
                    return true;
        return false;
    }

private:
    qp::HANDLE m_Handle;
};

inline void Send(statusmon::Channel channel, const std::vector<uint8_t>& bytes) {
    qp::HANDLE h =
        qp::CreateFileA(statusmon::MailslotPath(channel).c_str(), qp::GENERIC_WRITE, qp::FILE_SHARE_READ,
                        nullptr, qp::OPEN_EXISTING, qp::FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, qp::INVALID_HANDLE_VALUE);
    qp::DWORD written = 0;
    qp::WriteFile(h, bytes.data(), static_cast<qp::DWORD>(bytes.size()), &written, nullptr);
    qp::CloseHandle(h);
}

inline void SendRecord(statusmon::Channel channel, int16_t command, std::string_view model,
                       std::string_view port, std::vector<uint8_t> extra = {}) {
    Send(channel, *statusmon::EncodeMailslotRecord(
                      {command, std::string(model), std::string(port), std::move(extra)}));
}

inline statusmon::ModelRecord Model(std::string_view printer, uint32_t flags,
                                    std::string_view keys = "SSR=PID,CHD;") {
    statusmon::ModelRecord m;
    m.pollPeriod = 2000;
    m.flags = flags;
    m.printer = std::string(printer);
    m.modelName = "K1";
    m.frame = *statusmon::BuildStatusFrame(keys);
    return m;
}

// A printer of the family in the spooler's registry; bidirectional when `bidi`.
inline void AddPrinter(std::string_view printer, std::string_view port, bool bidi) {
    const std::string key = kPrintersKey + std::string(printer);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Port", port);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Printer Driver", "HX K1 Series");
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, key, "Attributes", bidi ? 0x800 : 0);
}

inline qp::DWORD PortValue(std::string_view portKey, std::string_view name) {
    return qp::RegReadDword(qp::HKEY_LOCAL_MACHINE,
                            statusmon::PrinterStatusKey() + "\\" + std::string(portKey), name, 99);
}
inline qp::DWORD PrinterValue(std::string_view portKey, std::string_view name = "Monitoring") {
    return qp::RegReadDword(qp::HKEY_LOCAL_MACHINE,
                            statusmon::PrinterStatusKey() + "\\" + std::string(portKey) + "\\K1", name, 99);
}

// Waits in real time until `pred` holds.
template <class Pred> bool Eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = Clock::now() + limit;
    while (!pred() && Clock::now() < end)
        std::this_thread::sleep_for(10ms);
    return pred();
}

} // namespace linkora::test
