// The requests the prologue sends from inside a job, one handler each, chosen by opcode from
// one table.
//
// A request's answer is a status and a text; for the page-device requests the text is
// PostScript that the prologue runs on the request dictionary (see prologue.ps). Handlers of
// the job's bracket (requests.cpp) and of the page device (pagedevice.cpp) share this class:
// both work on the one State. While an interrupt is pending every request is answered '!'
// (the prologue then stops the job), except those the job's own bookkeeping needs.
#pragma once

#include "channel.h"
#include "hostpaths.h"
#include "jobstate.h"
#include "pages.h"
#include "session.h"

#include <string>
#include <vector>

namespace jaws::worker {

class Requests {
public:
    Requests(Channel& channel, Session& session, Pages& pages, State& state, const Paths& paths);

    Answer Handle(char opcode, const std::string& payload);

private:
    struct Route;
    static const Route kRoutes[];
    struct EventRoute;
    static const EventRoute kEvents[];

    // The job's bracket and its files (requests.cpp).
    Answer OnEvent(const std::string& payload);
    std::string OnError(const std::vector<std::string>& words, const std::string& payload);
    std::string OnFlushEvent(const std::vector<std::string>& words, const std::string& payload);
    std::string OnOutputFileEvent(const std::vector<std::string>& words, const std::string& payload);
    std::string OnWarnEvent(const std::vector<std::string>& words, const std::string& payload);
    std::string OnExitServer(const std::vector<std::string>& words, const std::string& payload);
    std::string OnEnd(const std::vector<std::string>& words, const std::string& payload);
    std::string OnEnded(const std::vector<std::string>& words, const std::string& payload);
    std::string OnPdfEvent(const std::vector<std::string>& words, const std::string& payload);
    Answer OnExternal(const std::string& text);
    Answer OnJobFile(const std::string& path);
    Answer OnPdfName(const std::string& text);
    Answer OnResource(const std::string& text);
    Answer OnColour(const std::string& text);

    // The page device (pagedevice.cpp).
    Answer OnOutputDevice(const std::string& text);
    Answer OnFlags(const std::string& text);
    Answer OnResolution(const std::string& text);
    Answer OnPageStart(const std::string& text);
    Answer OnNesting(const std::string& text);
    Answer OnPageEnd(const std::string& text);
    Answer OnRestoredPage(const std::string& text);
    static std::string CellMatrix(const Nesting& n, int placed);
    static std::string CellClip(const Nesting& n);
    std::string DeviceCode(OutputMode& mode);
    void AdjustPage();

    Channel& m_Channel;
    Session& m_Session;
    Pages& m_Pages;
    State& m_State;
    const Paths& m_Paths;
    const std::string m_Scratch; // pdfwrite's file between the job's PDF files
    int m_RawSeq = 0;            // page file patterns so far: each names its files apart
    int m_Serial = 0;            // AdjustPage records so far: the device copies one back
};

} // namespace jaws::worker
