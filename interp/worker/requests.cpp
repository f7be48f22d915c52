// The request table, the job's bracket events and the job's files (see requests.h).
#include "requests.h"

#include "colour.h"
#include "text.h"

#include <ghostscript/iapi.h>

#include <algorithm>
#include <cstring>

namespace jaws::worker {
namespace {

// Answers the requests that reach the worker from inside a running job. Handle picks a handler
// from kRoutes by opcode; opcode E goes on to OnEvent, which picks a second handler from kEvents
// by the payload's first word and wraps the PostScript it returns in a '1' answer. The handlers
// share one State: OnExitServer, OnPdfName and the error and flush events leave marks in the job
// there, and OnEnd reads the PDF and nesting marks to choose the code that closes the job.
constexpr size_t kMaxCommand = 255;  // the longest ExternalCommand text the host takes
constexpr int kMaxCommandOut = 4095; // the host's answer buffer, less its terminator
constexpr char kUnknownError[] = "unknownerror";
constexpr std::string_view kWarnEvent = "warn ";

} // namespace

struct Requests::Route {
    char opcode;
    bool whileInterrupted; // the job's own bookkeeping goes on while an interrupt stops it
    Answer (Requests::*handler)(const std::string& payload);
};

// Opcodes as the prologue's procedures send them.
const Requests::Route Requests::kRoutes[] = {
    {'X', false, &Requests::OnExternal},     {'D', false, &Requests::OnOutputDevice},
    {'F', false, &Requests::OnFlags},        {'R', false, &Requests::OnResolution},
    {'A', false, &Requests::OnPageStart},    {'E', true, &Requests::OnEvent},
    {'N', true, &Requests::OnJobFile},       {'W', false, &Requests::OnPdfName},
    {'S', false, &Requests::OnResource},     {'G', false, &Requests::OnNesting},
    {'P', false, &Requests::OnPageEnd},      {'C', false, &Requests::OnColour},
    {'M', false, &Requests::OnRestoredPage},
};

struct Requests::EventRoute {
    std::string_view name;
    std::string (Requests::*handler)(const std::vector<std::string>& words, const std::string& payload);
};

// The job's events ("begin" needs nothing: the job's state was replaced when it opened).
const Requests::EventRoute Requests::kEvents[] = {
    {"error", &Requests::OnError},
    {"flush", &Requests::OnFlushEvent},
    {"outputfile", &Requests::OnOutputFileEvent},
    {"warn", &Requests::OnWarnEvent},
    {"exitserver", &Requests::OnExitServer},
    {"end", &Requests::OnEnd},
    {"ended", &Requests::OnEnded},
    {"pdf", &Requests::OnPdfEvent},
};

Requests::Requests(Channel& channel, Session& session, Pages& pages, State& state, const Paths& paths)
    : m_Channel(channel), m_Session(session), m_Pages(pages), m_State(state), m_Paths(paths),
      m_Scratch(paths.temp + "/scratch.pdf") {}

// The lookup comes first, so an opcode without a route is answered '0' even during an interrupt.
// Routes E and N skip the interrupt test, so a stopped job can still report its error and its end.
Answer Requests::Handle(char opcode, const std::string& payload) {
    auto route = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                              [&](const Route& r) { return r.opcode == opcode; });
    if (route == std::end(kRoutes))
        return {'0', {}};
    if (!route->whileInterrupted && m_Channel.Interrupted())
        return {'!', {}};
    return (this->*route->handler)(payload);
}

// An empty payload or an unlisted name still succeeds, with a bare pop. Handlers get the raw
// payload beside the words, because splitting loses the original blanks.
Answer Requests::OnEvent(const std::string& payload) {
    std::vector<std::string> w = Words(payload);
    std::string_view what = w.empty() ? std::string_view() : std::string_view(w[0]);
    for (const EventRoute& e : kEvents)
        if (e.name == what)
            return {'1', (this->*e.handler)(w, payload)};
    return {'1', "pop "};
}

std::string Requests::OnError(const std::vector<std::string>& w, const std::string& payload) {
    JobState& job = m_State.job;
    // A pending interrupt outranks whatever error name the job reports: stopping the job also
    // surfaces here as an error, and then no error line may go out.
    if (m_Channel.Interrupted() || (w.size() > 1 && w[1] == "interrupt")) {
        if (job.FirstInterruptReport())
            m_Channel.Line(wire::kInterruptLine);
    } else {
        std::string name = w.size() > 1 ? w[1] : kUnknownError;
        // Cuts the command out of the raw payload so that its inner blanks survive; the search for
        // the third word starts behind the error name. "error undefined foo bar " gives the name
        // undefined and, once trimmed, the command "foo bar".
        std::string command =
            w.size() > 2 ? payload.substr(payload.find(w[2], payload.find(name) + name.size())) : "";
        m_Channel.Line("%%[ Error: " + name +
                       "; OffendingCommand: " + std::string(TrimTrailingBlanks(command)) + " ]%%");
        m_Channel.Line("%%[ Flushing: rest of job (to end-of-file) will be ignored ]%%");
    }
    job.flush = true;
    return "pop ";
}

std::string Requests::OnFlushEvent(const std::vector<std::string>&, const std::string&) {
    m_State.job.flush = true;
    return "pop ";
}

std::string Requests::OnOutputFileEvent(const std::vector<std::string>&, const std::string&) {
    m_Channel.Line("%%[ Warning: OutputFile ignored; output files are named by the output device ]%%");
    return "pop ";
}

std::string Requests::OnWarnEvent(const std::vector<std::string>&, const std::string& payload) {
    // Drops five characters, "warn ", and keeps the rest with its spacing. The min stops substr
    // from throwing on a bare "warn", which has only four.
    std::string text(TrimTrailingBlanks(payload.substr(std::min(payload.size(), kWarnEvent.size()))));
    if (m_State.job.warned.insert(text).second) // once per job
        m_Channel.Line("%%[ Warning: " + text + " ]%%");
    return "pop ";
}

std::string Requests::OnExitServer(const std::vector<std::string>&, const std::string&) {
    m_State.job.persist = true;
    // The flag marks the job, while this assignment carries over the mode reached so far.
    m_State.persistent = m_State.job.mode;
    return "pop ";
}

std::string Requests::OnEnd(const std::vector<std::string>&, const std::string&) {
    JobState& job = m_State.job;
    job.ending = true;
    const bool pdf = m_State.Mode().kind == Kind::Distill && job.pdfNamed;
    // A partly filled nesting medium goes out at the job's end.
    if (job.nesting.Active() && job.nesting.placed % job.nesting.Cells() != 0) {
        // With 4 cells and 5 pages placed, 5 % 4 = 1 leaves a partial medium; with 8 placed the
        // remainder is 0 and no showpage is sent. The flag must be set here, since the showpage
        // runs only after this answer returns.
        job.nesting.flushing = true;
        // showpage has to precede the OutputFile switch, so that the last medium still lands in
        // the job's PDF. exch exec hands the dictionary to the operand that the other answers pop.
        if (pdf)
            return "showpage << /OutputFile " + PsString(m_Scratch) + " >> exch exec ";
        return "showpage pop ";
    }
    // Finish the job's PDF now: switching OutputFile back closes it with its trailer.
    if (pdf)
        return "<< /OutputFile " + PsString(m_Scratch) + " >> exch exec ";
    return "pop ";
}

std::string Requests::OnEnded(const std::vector<std::string>&, const std::string&) {
    // The conversion belongs to this event and not to "end", because the PostScript OnEnd answers
    // with runs only after that handler has returned.
    m_Pages.ConvertFiles();
    return "pop ";
}

// A PDF file is about to run: it holds the medium when its pages are nested.
std::string Requests::OnPdfEvent(const std::vector<std::string>&, const std::string&) {
    return m_State.job.nesting.Active() ? "pop true " : "pop false ";
}

// The job cannot tell failures apart: no open job, a text that is empty or too long, a reply
// shorter than its header and a zero result all give '0' without text.
Answer Requests::OnExternal(const std::string& text) {
    if (!m_State.job.open || text.empty() || text.size() > kMaxCommand)
        return {'0', {}};
    std::string reply = m_Channel.Call(wire::Op::ExtCmd, text.data(), text.size());
    wire::ExtReply head{};
    if (reply.size() < sizeof head)
        return {'0', {}};
    std::memcpy(&head, reply.data(), sizeof head);
    if (!head.result)
        return {'0', {}};
    // Bounds the length the host reports, first to 0..4095, then to the bytes that follow the
    // header: 5000 reported with 100 received gives 100, and -1 gives 0.
    int n = std::clamp(head.outLength, 0, kMaxCommandOut);
    n = std::min<int>(n, int(reply.size() - sizeof head));
    return {'1', reply.substr(sizeof head, size_t(n))};
}

Answer Requests::OnJobFile(const std::string& path) {
    return {'1', JobFilePath(path, m_Paths.libDirs)};
}

Answer Requests::OnPdfName(const std::string& text) {
    JobState& job = m_State.job;
    // The first accepted name wins. An empty host path leaves pdfNamed unset, so the job may try
    // another name.
    if (!job.open || job.pdfNamed) {
        if (job.pdfNamed)
            m_Channel.Line("%%[ Warning: PDF file name already set for this job; " + text + " ignored ]%%");
        return {'0', {}};
    }
    std::string path = HostPath(WithoutOsPrefix(text));
    if (path.empty())
        return {'0', {}};
    // The rule must be in place before the path is returned, as the job can use the path as soon
    // as it has the answer.
    m_Session.Permit(GS_PERMIT_FILE_WRITING, path);
    job.pdfNamed = true;
    return {'1', path};
}

Answer Requests::OnResource(const std::string& text) {
    std::string code = ResourceCode(text);
    return {code.empty() ? '0' : '1', code};
}

Answer Requests::OnColour(const std::string& text) {
    return {'1', ColourCode(text)};
}

} // namespace jaws::worker
