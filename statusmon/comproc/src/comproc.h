// The communication process: the port sessions, the list monitor's printer records, the three
// reader mailslots and the hidden window whose procedure runs every request. Everything here
// runs on the window thread; the poll threads reach only their own session.
#pragma once

#include "channels.h"
#include "session.h"

#include "statusmon/records.h"

#include "qp/window.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace linkora {

enum class Mode { StatusMonitor = 0, LanguageMonitor = 1, ListMonitor = 2 };

struct CommandLine {
    Mode mode = Mode::StatusMonitor;
    std::string port;  // language monitor: the port to serve
    std::string alias; // and the alias it was given by, when it was
};
// " SM;", " LST;", "LM;<port or alias>"; none for anything else.
std::optional<CommandLine> ParseCommandLine(std::string_view line);

struct ListPrinterRecord {
    std::string printer;
    PortStatusContext context;
    std::string port;
    std::string driverModel;
    int16_t lastState = 0;
    bool ending = false;
};

inline constexpr qp::UINT kMsgSmToCom = 1025;
inline constexpr qp::UINT kMsgLmToCom = 1026;
inline constexpr qp::UINT kMsgLstToCom = 1027;
inline constexpr qp::UINT kMsgArmIdle = 1029;
inline constexpr qp::UINT_PTR kIdleTimer = 80;
inline constexpr qp::UINT_PTR kListRetryTimer = 81;

class ComProcess {
public:
    int Run(const CommandLine& line);
    qp::LRESULT WindowProc(qp::HWND hwnd, qp::UINT msg, qp::WPARAM w, qp::LPARAM l);

private:
    // sessions
    PortSession* FindPortSession(std::string_view port);
    PortSession& GetPortSession(std::string_view port);
    void RemovePortSession(std::string_view port);
    bool IsPortActive(std::string_view port, const std::string* driverModel = nullptr);
    bool NothingLeft() const { return m_Sessions.empty() && !m_ListConnected; }

    // status monitor
    void HandleMonitorRequest(const statusmon::MailslotRecord& r);
    void AttachMonitorPort(const statusmon::MailslotRecord& r, const statusmon::ModelRecord& m);
    void ReplyRequest(const statusmon::MailslotRecord& r);
    void RawWriteForMonitor(const statusmon::MailslotRecord& r);
    bool DetachMonitorPort(const statusmon::MailslotRecord& r);

    // language monitor
    void HandleLmMessage(const statusmon::MailslotRecord& r);
    void LmTakePort(PortSession& s, std::string_view answerTo);
    void LmGiveBack(PortSession& s);
    void LmRegistryUpdate(PortSession& s);

    // list monitor
    bool HandleListRequest(const statusmon::MailslotRecord& r);
    bool ListStatusQuery(const statusmon::MailslotRecord& r, const statusmon::ModelRecord& m);
    void ListDeviceIdQuery(const statusmon::MailslotRecord& r);
    void ListRawWrite(const statusmon::MailslotRecord& r);
    void ListEnds();
    void ListMonitoringOff();
    ListPrinterRecord* FindListRecord(std::string_view printer);
    bool ListWatches(std::string_view port, std::string_view driverModel,
                     const ListPrinterRecord* except = nullptr);
    bool ListOnPort(std::string_view port, const ListPrinterRecord* except = nullptr);
    void CopyReplyToListRecords(std::string_view port, std::string_view driverModel, std::string_view text,
                                bool fullReply, std::optional<qp::DWORD> busySince);
    void ReleaseOldListPlace(ListPrinterRecord& r);
    void PlaceListRecord(ListPrinterRecord& r, std::string_view port, std::string_view driverModel);
    void CopyFromSibling(ListPrinterRecord& r);
    void PruneListRecords();
    void AnswerList(int16_t code, const statusmon::MailslotRecord& r, std::string_view text = {});

    void EndSession();

    CommandLine m_Line;
    qp::HWND m_Window = 0;
    ComMailslots m_Mailslots;
    bool m_Marks[kReaderCount] = {};
    bool m_ListConnected = false;
    bool m_EndingSession = false;
    std::vector<std::unique_ptr<PortSession>> m_Sessions;
    std::vector<std::unique_ptr<ListPrinterRecord>> m_ListRecords;
    std::vector<uint8_t> m_StoredListRecord;
};

} // namespace linkora
