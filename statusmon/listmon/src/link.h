// The link with the communication process: its start in list mode, the COMtoLST reader, the
// records written on LSTtoCOM and the watcher that tells the display window a record waits.
// The watcher word is shared by the watcher, the refresh threads and the user-interface thread,
// so it is atomic; a refresh thread that waits for its own answer pauses the watcher so that
// the watcher never takes the record first.
#pragma once

#include "statusmon/records.h"

#include "qp/types.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace listora {

enum class Watch : int { On = 0, Paused = 1, Stop = 2 };

enum class ComStart { AlreadyRunning, Started, NotStarted };

// Which refresh pass holds the link's answers: the list's and the tree's wait for each other.
enum class Pass : int { Idle = 0, List = 1, Tree = 2 };

// What a port-state answer does to a printer: its status text and state, and the texts of the
// cartridge and ink columns (none: unchanged; 0: empty).
struct PortAnswer {
    int16_t command;
    qp::UINT status;
    int state;
    std::optional<qp::UINT> cartridge;
    std::optional<qp::UINT> ink;
};
std::optional<PortAnswer> PortAnswerOf(int16_t command);

class ComLink {
public:
    ComLink() = default;
    ~ComLink();
    ComLink(const ComLink&) = delete;
    ComLink& operator=(const ComLink&) = delete;

    // The program file of the communication process, as the own row names it.
    void SetProgram(std::string_view comFile, std::string_view caption, std::string_view missingText);
    bool Create();
    void Close();
    // The window that hears of waiting records and owns the missing-file box.
    void SetDisplay(qp::HWND display) { m_Display.store(display); }

    ComStart Start();
    // After a start: the first record that arrives, or five seconds.
    void WaitReady();
    // Starts the communication process when it is gone and waits until it is ready.
    void EnsureRunning();
    // One record on LSTtoCOM; lost when nobody reads.
    void Send(int16_t command, std::string_view model, std::string_view port,
              std::span<const uint8_t> extra = {});

    bool Waiting() const;
    std::optional<statusmon::MailslotRecord> Read();

    // Waits until no other pass holds the answers and takes them for `pass`; false when `stop`
    // was set first. The test and the set are one step, so two passes never both start.
    bool BeginPass(Pass pass, const std::atomic<bool>& stop);
    void EndPass() { m_Pass.store(Pass::Idle); }
    Pass CurrentPass() const { return m_Pass.load(); }

    void SetWatch(Watch w) { m_Watch.store(w); }
    Watch GetWatch() const { return m_Watch.load(); }
    void StartWatcher();
    void StopWatcher();

private:
    void WatchLoop();

    qp::HANDLE m_Slot = nullptr;
    std::string m_ComFile;
    std::string m_Caption;
    std::string m_MissingText;
    std::atomic<qp::HWND> m_Display{0};
    std::atomic<Watch> m_Watch{Watch::On};
    std::atomic<bool> m_CheckFirst{true};
    std::atomic<Pass> m_Pass{Pass::Idle};
    std::thread m_Watcher;
};

} // namespace listora
