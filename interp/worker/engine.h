// The Ghostscript side of the interpreter library, run inside JawsWorker: the coordinator of
// the worker's modules and the three entries it serves (Start, Input, Eof).
//
// Session owns the Ghostscript instance and its stdio; Requests answers the prologue's
// requests from inside a job; Pages delivers the rendered pages. They share one State, and
// everything the host must see goes through the Channel (the socket to jawsnt.so). A job is
// everything from the first input after startup, or after the previous eof, to the next eof.
#pragma once

#include "channel.h"
#include "hostpaths.h"
#include "jobstate.h"
#include "pages.h"
#include "requests.h"
#include "session.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace jaws::worker {

class Engine final : SessionClient {
public:
    Engine(int socket, wire::Shared* shared, std::span<uint8_t> band, Paths paths);
    // JAWS_* results of the seven entries' startup, input and eof.
    int Start(const std::string& startName, const std::string& password);
    int Input(std::string_view data);
    int Eof();

private:
    Answer OnRequest(char opcode, const std::string& payload) override;
    int OnPresize(int width, int height) override;
    int OnRectangle(void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x, int* y, int* w,
                    int* h) override;
    int FinishJob();

    Paths m_Paths;
    State m_State;
    Channel m_Channel;
    Session m_Session;
    Pages m_Pages;
    Requests m_Requests;
    bool m_Dead = false; // Ghostscript reported a fatal error: the instance is gone
};

} // namespace jaws::worker
