// The worker's entries over its modules (see engine.h).
//
// Input feeds the job to the run-string session in pieces and checks the interrupt flag
// between them; an error or an interrupt puts the job into flush mode, where the rest of its
// input is dropped unparsed and every call returns 0 (the error lines are the job's outcome).
// A fatal Ghostscript error leaves the instance dead: the call returns 13 once, and the
// library restarts the worker at the job's eof.
#include "engine.h"

#include "jaws_api.h"
#include "text.h"

#include <algorithm>
#include <filesystem>

namespace jaws::worker {
namespace {

constexpr char kDefaultStart[] =
    "<< /OutputDevice (prband;roll;bits=32;totalsize=24000000;dpi=600) >> setpagedevice\n";

} // namespace

Engine::Engine(int socket, wire::Shared* shared, std::span<uint8_t> band, Paths paths)
    : m_Paths(std::move(paths)), m_Channel(socket, shared), m_Session(m_Channel, *this),
      m_Pages(m_Channel, m_State, band, m_Paths.temp),
      m_Requests(m_Channel, m_Session, m_Pages, m_State, m_Paths) {}

Answer Engine::OnRequest(char opcode, const std::string& payload) {
    return m_Requests.Handle(opcode, payload);
}

int Engine::OnPresize(int width, int height) {
    return m_Pages.OnPresize(width, height);
}

int Engine::OnRectangle(void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x, int* y,
                        int* w, int* h) {
    return m_Pages.OnRectangle(memory, ox, oy, raster, planeRaster, x, y, w, h);
}

int Engine::Start(const std::string& startName, const std::string& password) {
    if (int code = m_Session.Open(password); code != JAWS_OK)
        return code;
    std::error_code ec;
    m_Session.Permit(PathControl(std::filesystem::current_path(ec).string(), m_Paths.temp, m_Paths.libDirs));
    m_Session.ActivatePathControl();

    // Start name: empty is the built-in default; else a file, then LIB/<name>, LIB/<name>.ps.
    std::string name = WithoutOsPrefix(startName);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty())
        return m_Session.Run(kDefaultStart) < 0 ? JAWS_POSTSCRIPT_ERROR : JAWS_OK;
    std::string file = StartFile(name, m_Paths.libDirs);
    if (file.empty())
        return JAWS_FILE_NOT_FOUND;
    return m_Session.Run(PsString(file) + " run\n") < 0 ? JAWS_POSTSCRIPT_ERROR : JAWS_OK;
}

int Engine::Input(std::string_view data) {
    m_State.callResult = 0;
    if (m_Dead)
        return 0;
    JobState& job = m_State.job;
    if (!job.open) {
        m_State.OpenJob();
        Session::Step step = m_Session.Begin();
        job.session = step == Session::Step::NeedsInput;
        if (step == Session::Step::Dead) {
            m_Dead = true;
            return JAWS_FATAL_ERROR;
        }
    }
    while (!data.empty()) {
        if (m_Channel.Interrupted() && !job.flush) {
            job.flush = true;
            if (job.FirstInterruptReport())
                m_Channel.Line(wire::kInterruptLine);
        }
        if (job.flush || !job.session)
            return m_State.callResult;
        size_t n = std::min(data.size(), Session::kMaxPiece);
        Session::Step step = m_Session.Continue(data.substr(0, n));
        data.remove_prefix(n);
        if (step == Session::Step::Dead) {
            m_Dead = true;
            return JAWS_FATAL_ERROR;
        }
        if (step == Session::Step::Failed) {
            // The wrapper itself failed: the session is over; drop the rest of the job.
            job.session = false;
            job.flush = true;
        }
    }
    return m_State.callResult;
}

int Engine::Eof() {
    m_State.callResult = 0;
    JobState& job = m_State.job;
    if (!job.open || m_Dead)
        return 0;
    if (job.session) {
        Session::Step step = m_Session.End();
        job.session = false;
        if (step == Session::Step::Dead) {
            m_Dead = true;
            job.open = false;
            return JAWS_FATAL_ERROR;
        }
    }
    return FinishJob();
}

int Engine::FinishJob() {
    m_Pages.ConvertFiles();
    m_State.CloseJob();
    m_Channel.ClearInterrupt();
    return m_State.callResult;
}

} // namespace jaws::worker
