// Lingmon: a stand-in for the printer maker's language monitor. It creates its mailslots for
// one port (COMtolm, where the communication process answers, and smtolm, where the status
// monitor writes), starts the communication process for that port, waits for its start-up
// notice, then plays the records a job would send, step by step:
//   send:<command>[:<text>]   an lmtoCOM record with the job's driver model and the port
//   frame:<key list>          command 781 with a status request frame for the keys
//   expect:<command>          waits for that record on COMtolm
//   sleep:<ms>                on the machine clock
// Every record it receives is written to standard output as "COMtolm <command>" or
// "smtolm <command>". Exit code 0 when every expectation was met, 1 when one was not, 2 for a
// bad command line.
#include "statusmon/names.h"
#include "statusmon/protocol.h"
#include "statusmon/records.h"

#include "qp/files.h"
#include "qp/mailslot.h"
#include "qp/process.h"
#include "qp/sync.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace statusmon;

namespace {

constexpr const char* kJobDriverModel = "HX K1 Series";
constexpr qp::DWORD kExpectMs = 5000;
constexpr qp::DWORD kPollMs = 10;

class Slot {
public:
    explicit Slot(const std::optional<std::string>& path)
        : m_Handle(path ? qp::CreateMailslotA(path->c_str(), 0, 0, nullptr) : qp::INVALID_HANDLE_VALUE) {}
    ~Slot() {
        if (Ok())
            qp::CloseHandle(m_Handle);
    }
    bool Ok() const { return m_Handle != qp::INVALID_HANDLE_VALUE; }
    std::optional<LmRecord> Take() const {
        qp::DWORD next = qp::MAILSLOT_NO_MESSAGE;
        if (!Ok() || !qp::GetMailslotInfo(m_Handle, nullptr, &next, nullptr, nullptr) ||
            next == qp::MAILSLOT_NO_MESSAGE)
            return std::nullopt;
        std::vector<uint8_t> bytes(next);
        qp::DWORD read = 0;
        if (!qp::ReadFile(m_Handle, bytes.data(), next, &read, nullptr))
            return std::nullopt;
        bytes.resize(read);
        return DecodeLmRecord(bytes);
    }

private:
    qp::HANDLE m_Handle;
};

struct Monitor {
    std::string port;
    Slot comToLm;
    Slot smToLm;

    // Reports every record that came; true when one with `command` was among them.
    bool Drain(int16_t command) {
        bool seen = false;
        for (auto [slot, name] : {std::pair{&comToLm, "COMtolm"}, std::pair{&smToLm, "smtolm"}})
            while (auto r = slot->Take()) {
                std::printf("%s %d\n", name, r->command);
                std::fflush(stdout);
                seen = seen || (slot == &comToLm && r->command == command);
            }
        return seen;
    }

    bool Expect(int16_t command) {
        const qp::DWORD start = qp::GetTickCount();
        while (qp::GetTickCount() - start < kExpectMs) {
            if (Drain(command))
                return true;
            qp::Sleep(kPollMs);
        }
        return false;
    }

    void Send(int16_t command, std::vector<uint8_t> extra) const {
        const auto bytes = EncodeMailslotRecord({command, kJobDriverModel, port, std::move(extra)});
        qp::HANDLE h =
            qp::CreateFileA(MailslotPath(Channel::LmToCom).c_str(), qp::GENERIC_WRITE, qp::FILE_SHARE_READ,
                            nullptr, qp::OPEN_EXISTING, qp::FILE_ATTRIBUTE_NORMAL, nullptr);
        if (!bytes || h == qp::INVALID_HANDLE_VALUE)
            return;
        qp::DWORD written = 0;
        qp::WriteFile(h, bytes->data(), static_cast<qp::DWORD>(bytes->size()), &written, nullptr);
        qp::CloseHandle(h);
    }
};

// "word:rest" split at the first ':'.
std::pair<std::string, std::string> Split(const std::string& step) {
    const std::size_t colon = step.find(':');
    if (colon == std::string::npos)
        return {step, {}};
    return {step.substr(0, colon), step.substr(colon + 1)};
}

std::optional<int16_t> Code(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || (*end != 0 && *end != ':'))
        return std::nullopt;
    return static_cast<int16_t>(value);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    Monitor monitor{argv[1], Slot(PortMailslotPath(Channel::ComToLm, argv[1])),
                    Slot(PortMailslotPath(Channel::SmToLm, argv[1]))};
    if (!monitor.comToLm.Ok())
        return 2;
    std::string line = "LINKORA.EXE LM;" + monitor.port;
    qp::PROCESS_INFORMATION info{};
    if (!qp::CreateProcessA(nullptr, line.data(), nullptr, nullptr, qp::FALSE, 0, nullptr, nullptr, nullptr,
                            &info))
        return 1;
    qp::CloseHandle(info.hThread);
    qp::CloseHandle(info.hProcess);
    int result = monitor.Expect(command::kReady) ? 0 : 1;
    for (int i = 2; i < argc; ++i) {
        const auto [word, rest] = Split(argv[i]);
        if (word == "send") {
            const auto code = Code(rest);
            if (!code)
                return 2;
            const auto [number, text] = Split(rest);
            monitor.Send(*code, std::vector<uint8_t>(text.begin(), text.end()));
        } else if (word == "frame") {
            monitor.Send(command::kLmFrame, BuildStatusFrame(rest).value_or(std::vector<uint8_t>{}));
        } else if (word == "expect") {
            const auto code = Code(rest);
            if (!code)
                return 2;
            if (!monitor.Expect(*code))
                result = 1;
        } else if (word == "sleep") {
            qp::Sleep(static_cast<qp::DWORD>(std::strtoul(rest.c_str(), nullptr, 10)));
        } else {
            return 2;
        }
    }
    monitor.Drain(0);
    return result;
}
