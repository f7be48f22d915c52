/*
 * Starts the communication process and exchanges mailslot records with it. The incoming slot stays
 * open from Create to Close, while Send opens the outgoing one for each record. A watcher thread
 * polls the incoming slot, pauses itself and posts a message to the display window; it reports
 * nothing more until the watch word is set to On again. SetProgram must come before the first
 * start, since the file name and the box texts are taken from it.
 */
#include "link.h"

#include "files.h"
#include "ids.h"
#include "notice.h"

#include "statusmon/codes.h"
#include "statusmon/names.h"

#include "qp/files.h"
#include "qp/mailslot.h"
#include "qp/msgbox.h"
#include "qp/process.h"
#include "qp/sync.h"
#include "qp/window.h"

#include <chrono>

namespace listora {

using namespace statusmon;

namespace {

constexpr const char* kComClass = "Mervan HX Status Monitor WW Class";
constexpr std::string_view kComTitlePrefix = "Mervan HX Status COM WW ";
constexpr int kReadyTries = 50;
constexpr qp::DWORD kPollMs = 100;
// MAILSLOT_NO_MESSAGE has all its bits set, so its low word equals this mask.
constexpr qp::DWORD kNoMessage = 0xFFFF;

std::string ComTitle() {
    return std::string(kComTitlePrefix) + std::string(kVersionWord);
}

constexpr qp::UINT kTextUnknown = 1411;
constexpr qp::UINT kTextNoLink = 1412;
constexpr qp::UINT kTextOtherPrinter = 1413;
constexpr qp::UINT kTextOffline = 1414;
constexpr qp::UINT kTextWarning = 1407;
// Each row gives command, status text, state, cartridge text and ink text. Commands 260 and 265
// both set state 2, but 260 empties the two columns and 265 leaves them unchanged.
constexpr PortAnswer kPortAnswers[] = {
    {256, kTextNoLink, 4, kTextUnknown, kTextUnknown},  {258, kTextNoLink, 4, kTextUnknown, kTextUnknown},
    {259, kTextNoLink, 4, kTextUnknown, kTextUnknown},  {262, kTextNoLink, 4, kTextUnknown, kTextUnknown},
    {263, kTextNoLink, 4, kTextUnknown, kTextUnknown},  {260, kTextOtherPrinter, 2, 0, 0},
    {261, kTextOffline, 0, kTextUnknown, kTextUnknown}, {265, kTextWarning, 2, std::nullopt, std::nullopt},
};

} // namespace

std::optional<PortAnswer> PortAnswerOf(int16_t command) {
    for (const PortAnswer& a : kPortAnswers)
        if (a.command == command)
            return a;
    return std::nullopt;
}

bool ComLink::BeginPass(Pass pass, const std::atomic<bool>& stop) {
    // A failed exchange writes the current holder into `idle`, so it is reset before each try;
    // otherwise the next try would match that holder and take over its pass. A spurious failure
    // costs only one more poll.
    for (Pass idle = Pass::Idle; !m_Pass.compare_exchange_weak(idle, pass); idle = Pass::Idle) {
        if (stop.load())
            return false;
        qp::Sleep(kPollMs);
    }
    return true;
}

ComLink::~ComLink() {
    // The watcher must have ended before the slot is closed, because its loop polls that handle.
    StopWatcher();
    Close();
}

void ComLink::SetProgram(std::string_view comFile, std::string_view caption, std::string_view missingText) {
    m_ComFile = comFile;
    m_Caption = caption;
    m_MissingText = missingText;
}

bool ComLink::Create() {
    // The first 0 allows messages of any size; the second is the read timeout, so a read on an
    // empty slot returns at once.
    const qp::HANDLE h = qp::CreateMailslotA(MailslotPath(Channel::ComToLst).c_str(), 0, 0, nullptr);
    if (h == qp::INVALID_HANDLE_VALUE)
        return false;
    m_Slot = h;
    return true;
}

void ComLink::Close() {
    if (m_Slot)
        qp::CloseHandle(m_Slot);
    m_Slot = nullptr;
}

ComStart ComLink::Start() {
    // A running process is recognised by its window's class and title, not by its program file.
    if (qp::FindWindowA(kComClass, ComTitle().c_str()))
        return ComStart::AlreadyRunning;
    const auto program = SystemFile(m_ComFile);
    if (!program) {
        GuardedBox(m_Display.load(), m_Caption, m_MissingText, qp::MB_ICONWARNING);
        return ComStart::NotStarted;
    }
    // The line is kept in a string of its own because CreateProcessA takes a pointer to writable
    // characters.
    std::string line = *program + " LST;";
    qp::PROCESS_INFORMATION info{};
    if (!qp::CreateProcessA(nullptr, line.data(), nullptr, nullptr, qp::FALSE, qp::NORMAL_PRIORITY_CLASS,
                            nullptr, nullptr, nullptr, &info))
        return ComStart::NotStarted;
    // Closing these handles does not end the new process; it only gives up this side's references
    // to it.
    qp::CloseHandle(info.hProcess);
    qp::CloseHandle(info.hThread);
    return ComStart::Started;
}

void ComLink::WaitReady() {
    // Paused so that the watcher does not announce a record this loop is about to take. The record
    // that ends the wait is dropped; 50 tries of 100 ms make the five seconds.
    m_Watch.store(Watch::Paused);
    for (int i = 0; i < kReadyTries; ++i) {
        if (Read())
            break;
        qp::Sleep(kPollMs);
    }
    m_Watch.store(Watch::On);
}

void ComLink::EnsureRunning() {
    if (Start() == ComStart::Started)
        WaitReady();
}

void ComLink::Send(int16_t command, std::string_view model, std::string_view port,
                   std::span<const uint8_t> extra) {
    // Only a list query triggers this check, and only while no record has yet gone out through an
    // opened slot.
    if (m_CheckFirst.load() && command == command::kListQuery) {
        const ComStart started = Start();
        if (started == ComStart::NotStarted)
            return;
        if (started == ComStart::Started)
            WaitReady();
    }
    const auto bytes = EncodeMailslotRecord(
        {command, std::string(model), std::string(port), std::vector<uint8_t>(extra.begin(), extra.end())});
    if (!bytes)
        return;
    const qp::HANDLE h =
        qp::CreateFileA(MailslotPath(Channel::LstToCom).c_str(), qp::GENERIC_WRITE, qp::FILE_SHARE_READ,
                        nullptr, qp::OPEN_EXISTING, qp::FILE_ATTRIBUTE_NORMAL, nullptr);
    // Opening fails when no process has created the slot, and the record is then dropped without
    // notice.
    if (h == qp::INVALID_HANDLE_VALUE)
        return;
    qp::DWORD written = 0;
    qp::WriteFile(h, bytes->data(), static_cast<qp::DWORD>(bytes->size()), &written, nullptr);
    qp::CloseHandle(h);
    // The earlier returns leave the flag set, so the next list query checks the process again.
    m_CheckFirst.store(false);
}

bool ComLink::Waiting() const {
    qp::DWORD next = qp::MAILSLOT_NO_MESSAGE;
    return m_Slot && qp::GetMailslotInfo(m_Slot, nullptr, &next, nullptr, nullptr) &&
           (next & kNoMessage) != kNoMessage;
}

std::optional<MailslotRecord> ComLink::Read() {
    qp::DWORD next = qp::MAILSLOT_NO_MESSAGE;
    if (!m_Slot || !qp::GetMailslotInfo(m_Slot, nullptr, &next, nullptr, nullptr) ||
        (next & kNoMessage) == kNoMessage)
        return std::nullopt;
    // The whole message is taken so a long one never blocks the mailslot; it is then dropped.
    std::vector<uint8_t> buffer(std::max<qp::DWORD>(next, 1), 0);
    qp::DWORD read = 0;
    if (!qp::ReadFile(m_Slot, buffer.data(), static_cast<qp::DWORD>(buffer.size()), &read, nullptr) ||
        read > kMaxRecord)
        return std::nullopt;
    // Cut to the bytes really read, so the decoder does not take the buffer's zero filling for
    // data.
    buffer.resize(read);
    return DecodeMailslotRecord(buffer);
}

void ComLink::StartWatcher() {
    // Set before the thread starts: after an earlier StopWatcher the word still says Stop, and the
    // new loop would end at once.
    m_Watch.store(Watch::On);
    m_Watcher = std::thread([this] { WatchLoop(); });
}

void ComLink::StopWatcher() {
    // Makes a second stop harmless, such as the destructor's after an explicit one.
    if (!m_Watcher.joinable())
        return;
    m_Watch.store(Watch::Stop);
    m_Watcher.join();
}

void ComLink::WatchLoop() {
    while (m_Watch.load() != Watch::Stop) {
        Watch expected = Watch::On;
        // Only On changes to Paused here, so a Stop or a pause set by another thread is not
        // overwritten. The window gets one message for a waiting record instead of one every 100
        // ms.
        if (Waiting() && m_Watch.compare_exchange_strong(expected, Watch::Paused))
            qp::PostMessageA(m_Display.load(), kMsgRecordWaits, 0, 0);
        qp::Sleep(kPollMs);
    }
}

} // namespace listora
