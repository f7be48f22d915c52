#include "engine.h"

#include "../wire_io.h"
#include "jaws_api.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "tiffout.h"

#include <ghostscript/gdevdsp.h>
#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <sys/random.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace jaws::worker {

extern const char kPrologue[];

namespace {

constexpr int kMaxPiece = 65535; // Ghostscript's limit per run_string_continue call
constexpr int kTextChunk = 2047; // the console copies text into a 2048-byte buffer

// CMYK, 8 bits, C first, top first, chunky.
constexpr unsigned kDisplayFormat = unsigned(DISPLAY_COLORS_CMYK) | unsigned(DISPLAY_DEPTH_8) |
                                    unsigned(DISPLAY_BIGENDIAN) | unsigned(DISPLAY_TOPFIRST) |
                                    unsigned(DISPLAY_CHUNKY);
static_assert(kDisplayFormat == 2056);

// The prelude of every job: the job runs inside stopped, between begin and end.
constexpr char kPrelude[] = "{ //JAWSjob /begin get exec\n"
                            "  { currentfile cvx exec } stopped { //JAWSjob /error get exec } if\n"
                            "  //JAWSjob /end get exec } exec\n";

constexpr char kDefaultStart[] =
    "<< /OutputDevice (prband;roll;bits=32;totalsize=24000000;dpi=600) >> setpagedevice\n";

// pdfwrite's one resolution, for the whole life of the distill route. A PDF page has no
// device resolution: pdfwrite's is only the scale between its device space and the page.
// That scale is fixed when the page's content stream opens, and setpagedevice's erasepage
// after a colour-model change already opens it; a resolution change on that same page would
// scale the page's whole content by new/old. So the job resolution goes through AdjustRes
// and into the page records only. 720 dpi is Ghostscript's own pdfwrite default.
constexpr float kPdfResolution = 720;

constexpr char kInterruptLine[] = "%%[ Job interrupted: rest of job (to end-of-file) will be ignored ]%%";

Engine* Self(void* handle) {
    return static_cast<Engine*>(handle);
}

// Ghostscript's own folders outside its search path: the fontmaps name font files in the
// system font folders, and its colour profiles sit beside its library. Ghostscript does not
// admit its search path itself when path control is activated through the API (only under
// -dSAFER on its command line), so these are listed here.
constexpr const char* kGhostscriptFolders[] = {
    "/usr/share/ghostscript",    "/var/lib/ghostscript",         "/usr/share/fonts",
    "/usr/share/cups/fonts",     "/usr/local/share/ghostscript", "/usr/local/share/fonts",
    "/usr/local/lib/ghostscript"};

// Folders of the working folder that jobs and devices name relatively: start files, colour
// resources, fonts, the composite job's images.
constexpr const char* kRelativeFolders[] = {"LIB", "RESOURCE", "fonts", "COMPOSITEPS"};

// True when `folder` is the user's home folder, one above it or "/": admitting such a folder
// whole would admit the user's private files.
bool HoldsHome(const fs::path& folder) {
    const char* home = std::getenv("HOME");
    fs::path h = fs::path(home && *home ? home : "/").lexically_normal();
    fs::path f = folder.lexically_normal();
    // f is h or above it when f's components are a prefix of h's (a trailing "/" gives an
    // empty last component).
    auto fi = std::mismatch(f.begin(), f.end(), h.begin(), h.end()).first;
    return fi == f.end() || (fi->empty() && std::next(fi) == f.end());
}

void AddFolder(std::vector<std::string>& patterns, const fs::path& folder) {
    std::string text = folder.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.empty() || text == "/")
        return;
    patterns.push_back(text + "/*");
}

void AddSearchPath(std::vector<std::string>& patterns, const char* list) {
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view item = rest.substr(0, colon);
        if (!item.empty() && item[0] == '/')
            AddFolder(patterns, fs::path(item));
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
}

int GsStdin(void* h, char* buf, int len) {
    return Self(h)->OnStdin(buf, len);
}
int GsStdout(void* h, const char* str, int len) {
    return Self(h)->OnStdout(str, len);
}
int GsStderr(void* h, const char* str, int len) {
    return Self(h)->OnStderr(str, len);
}

int DspNop(void*, void*) {
    return 0;
}
int DspPresize(void* h, void*, int width, int height, int, unsigned) {
    return Self(h)->OnPresize(width, height);
}
int DspSize(void*, void*, int, int, int, unsigned, unsigned char*) {
    return 0;
}
int DspPage(void*, void*, int, int) {
    return 0;
}
int DspUpdate(void*, void*, int, int, int, int) {
    return 0;
}
void* DspMemalloc(void*, void*, size_t) {
    return nullptr;
} // forces rectangle-request mode
int DspMemfree(void*, void*, void*) {
    return 0;
}
int DspSeparation(void*, void*, int, const char*, unsigned short, unsigned short, unsigned short,
                  unsigned short) {
    return 0;
}
int DspBandHeight(void*, void*, int) {
    return 0;
}
int DspRectangle(void* h, void*, void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x,
                 int* y, int* w, int* hh) {
    return Self(h)->OnRectangle(memory, ox, oy, raster, planeRaster, x, y, w, hh);
}

display_callback g_Display = {
    sizeof(display_callback),
    DISPLAY_VERSION_MAJOR,
    DISPLAY_VERSION_MINOR,
    DspNop,
    DspNop,
    DspNop,
    DspPresize,
    DspSize,
    DspNop,
    DspPage,
    DspUpdate,
    DspMemalloc,
    DspMemfree,
    DspSeparation,
    DspBandHeight,
    DspRectangle,
};

int GsCallout(void*, void* handle, const char* device, int id, int size, void* data) {
    if (!device || std::strcmp(device, "display") != 0 || id != DISPLAY_CALLOUT_GET_CALLBACK ||
        size < int(sizeof(gs_display_get_callback_t)))
        return -1;
    auto* cb = static_cast<gs_display_get_callback_t*>(data);
    cb->callback = &g_Display;
    cb->caller_handle = handle;
    return 0;
}

std::string Hex(const void* data, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = static_cast<const uint8_t*>(data)[i];
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

bool Unhex(std::string_view hex, std::string& out) {
    out.clear();
    int hi = -1;
    for (char c : hex) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -2;
        if (v == -2) {
            if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
                continue;
            return false;
        }
        if (hi < 0) {
            hi = v;
        } else {
            out += char(hi * 16 + v);
            hi = -1;
        }
    }
    return hi < 0;
}

// A PostScript string literal for text.
std::string PsString(std::string_view text) {
    std::string s = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            s += '\\';
        s += c;
    }
    return s + ")";
}

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> w;
    std::istringstream in{std::string(text)};
    for (std::string t; in >> t;)
        w.push_back(t);
    return w;
}

float ToFloat(const std::string& s, float fallback) {
    char* end = nullptr;
    float v = std::strtof(s.c_str(), &end);
    return end && *end == 0 && std::isfinite(v) ? v : fallback;
}

std::string Num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", double(v));
    return buf;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A PostScript name literal for any text (the scanner would split a blank or a delimiter).
std::string PsName(std::string_view text) {
    return PsString(text) + " cvn";
}

std::string Upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Lines of a text file, without their CR LF or LF ends.
std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return lines;
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += char(c);
        }
    }
    if (!line.empty())
        lines.push_back(line);
    std::fclose(f);
    return lines;
}

// A folder entry equal to name without regard to case.
std::string FindNoCase(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    if (fs::exists(dir / name, ec))
        return name;
    for (auto& e : fs::directory_iterator(dir, ec))
        if (Lower(e.path().filename().string()) == Lower(name))
            return e.path().filename().string();
    return {};
}

} // namespace

Engine::Engine(int socket, jaws::wire::Shared* shared, uint8_t* band, size_t bandCapacity, Paths paths)
    : m_Socket(socket), m_Shared(shared), m_Band(band), m_BandCapacity(bandCapacity),
      m_Paths(std::move(paths)) {}

bool Engine::Interrupted() const {
    return m_Shared->interrupt.load() != 0;
}

bool Engine::Call(int op, const void* data, size_t size, std::string& reply) {
    using namespace jaws::wire;
    Op rop;
    if (!Send(m_Socket, Op(op), data, size) || !Receive(m_Socket, rop, reply) || rop != Op::Reply)
        _exit(3); // the library is gone; nothing left to serve
    return true;
}

void Engine::SendText(int which, std::string_view text) {
    using namespace jaws::wire;
    while (!text.empty()) {
        size_t n = std::min<size_t>(text.size(), kTextChunk);
        if (!Send(m_Socket, which == 1 ? Op::Text1 : Op::Text2, text.substr(0, n)))
            _exit(3);
        text.remove_prefix(n);
    }
}

// ---------------------------------------------------------------------------
// Entries

int Engine::Start(const std::string& startName) {
    gsapi_revision_t rev;
    if (gsapi_revision(&rev, sizeof rev) != 0 || rev.revision < 1000)
        return JAWS_INVALID_INTERPRETER;
    uint8_t seed[8];
    if (getrandom(seed, sizeof seed, 0) != sizeof seed)
        return JAWS_INVALID_INTERPRETER;
    m_Nonce = Hex(seed, sizeof seed);
    m_Scratch = m_Paths.temp + "/scratch.pdf";

    m_Gs = nullptr; // gsapi_new_instance requires NULL on entry
    if (gsapi_new_instance(&m_Gs, this) < 0)
        return JAWS_INVALID_INTERPRETER;
    gsapi_set_stdio_with_handle(m_Gs, GsStdin, GsStdout, GsStderr, this);
    if (gsapi_register_callout(m_Gs, GsCallout, this) < 0)
        return JAWS_INVALID_DEVICE;
    std::error_code ec;
    std::string cwd = fs::current_path(ec).string();
    std::string fontpath = "-sFONTPATH=" + cwd + "/fonts";
    std::string format = "-dDisplayFormat=" + std::to_string(kDisplayFormat);
    const char* argv[] = {"JawsWorker",
                          "-q",
                          "-dNOPAUSE",
                          "-dNOSAFER",
                          "-dDELAYBIND",
                          "-sDEVICE=display",
                          format.c_str(),
                          "-dDEVICEXRESOLUTION=72",
                          "-dDEVICEYRESOLUTION=72",
                          "-dDEVICEWIDTHPOINTS=612",
                          "-dDEVICEHEIGHTPOINTS=792",
                          fontpath.c_str()};
    int code = gsapi_init_with_args(m_Gs, int(std::size(argv)), const_cast<char**>(argv));
    if (code < 0 && std::getenv("JAWS_DEBUG"))
        std::fprintf(stderr, "init failed: %d\n", code);
    if (code < 0 && code != gs_error_Quit)
        return code == gs_error_VMerror ? JAWS_OUT_OF_MEMORY : JAWS_INVALID_INTERPRETER;
    m_GsInitialised = true;

    std::string prologue = kPrologue;
    for (size_t at; (at = prologue.find("@NONCE@")) != std::string::npos;)
        prologue.replace(at, 7, m_Nonce);
    if (int c = RunCode(prologue); c < 0) {
        if (std::getenv("JAWS_DEBUG"))
            std::fprintf(stderr, "prologue failed: %d\n", c);
        return JAWS_POSTSCRIPT_ERROR;
    }

    // Path control. Jobs are untrusted, so reading is limited to what jobs and devices name:
    // the machine's drives, the working folder, the private folder and Ghostscript's own files.
    for (const std::string& pattern : ReadablePatterns(cwd))
        gsapi_add_control_path(m_Gs, GS_PERMIT_FILE_READING, pattern.c_str());
    // Writing and deleting only where the jobs and devices need it.
    for (int type : {GS_PERMIT_FILE_WRITING, GS_PERMIT_FILE_CONTROL}) {
        gsapi_add_control_path(m_Gs, type, "COMPOSITEPS/*");
        gsapi_add_control_path(m_Gs, type, (cwd + "/COMPOSITEPS/*").c_str());
        gsapi_add_control_path(m_Gs, type, (m_Paths.temp + "/*").c_str());
    }
    gsapi_activate_path_control(m_Gs, 1);

    // Start name: empty is the built-in default; else a file, then LIB/<name>, LIB/<name>.ps.
    std::string name = startName;
    if (name.rfind("%os%", 0) == 0)
        name.erase(0, 4);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty())
        return RunCode(kDefaultStart) < 0 ? JAWS_POSTSCRIPT_ERROR : JAWS_OK;
    std::string file;
    std::string host = HostPath(name);
    if (fs::is_regular_file(host, ec)) {
        file = host;
    } else {
        for (const auto& dir : m_Paths.libDirs) {
            std::string base = name.rfind("LIB/", 0) == 0 ? name.substr(4) : name;
            for (const std::string& candidate : {base, base + ".ps"}) {
                std::string found = FindNoCase(dir, candidate);
                if (!found.empty() && fs::is_regular_file(fs::path(dir) / found, ec)) {
                    file = (fs::path(dir) / found).string();
                    break;
                }
            }
            if (!file.empty())
                break;
        }
    }
    if (file.empty())
        return JAWS_FILE_NOT_FOUND;
    return RunCode(PsString(file) + " run\n") < 0 ? JAWS_POSTSCRIPT_ERROR : JAWS_OK;
}

int Engine::RunCode(const std::string& code) {
    int exitCode = 0;
    return gsapi_run_string_with_length(m_Gs, code.data(), unsigned(code.size()), 0, &exitCode);
}

int Engine::Input(std::string_view data) {
    m_Result = 0;
    if (m_Dead)
        return 0;
    if (!m_JobOpen) {
        m_JobOpen = true;
        m_Flush = false;
        m_InterruptReported = false;
        int exitCode = 0;
        int code = gsapi_run_string_begin(m_Gs, 0, &exitCode);
        if (code >= 0)
            code = gsapi_run_string_continue(m_Gs, kPrelude, unsigned(std::strlen(kPrelude)), 0, &exitCode);
        m_Session = code == gs_error_NeedInput;
        if (code <= gs_error_Fatal && code != gs_error_NeedInput) {
            m_Dead = true;
            return JAWS_FATAL_ERROR;
        }
    }
    while (!data.empty()) {
        if (Interrupted() && !m_Flush) {
            m_Flush = true;
            if (!m_InterruptReported)
                Line(kInterruptLine);
            m_InterruptReported = true;
        }
        if (m_Flush || !m_Session)
            return m_Result;
        size_t n = std::min<size_t>(data.size(), kMaxPiece);
        int exitCode = 0;
        int code = gsapi_run_string_continue(m_Gs, data.data(), unsigned(n), 0, &exitCode);
        data.remove_prefix(n);
        if (code == gs_error_NeedInput || code >= 0)
            continue;
        if (code <= gs_error_Fatal) {
            m_Dead = true;
            return code == gs_error_VMerror ? JAWS_OUT_OF_MEMORY : JAWS_FATAL_ERROR;
        }
        // The wrapper itself failed: the session is over; drop the rest of the job.
        m_Session = false;
        m_Flush = true;
    }
    return m_Result;
}

int Engine::Eof() {
    m_Result = 0;
    if (!m_JobOpen || m_Dead)
        return 0;
    if (m_Session) {
        int exitCode = 0;
        int code = gsapi_run_string_end(m_Gs, 0, &exitCode);
        m_Session = false;
        if (code <= gs_error_Fatal && code != gs_error_NeedInput) {
            m_Dead = true;
            m_JobOpen = false;
            return JAWS_FATAL_ERROR;
        }
    }
    return FinishJob();
}

int Engine::FinishJob() {
    ConvertRawPages();
    if (m_Persist)
        m_Persistent = m_Job;
    m_JobOpen = false;
    m_Persist = false;
    m_Flush = false;
    m_Run = PageRun{};
    m_Shared->interrupt.store(0);
    return m_Result;
}

void Engine::Finish() {
    if (m_GsInitialised)
        gsapi_exit(m_Gs);
    if (m_Gs)
        gsapi_delete_instance(m_Gs);
    m_Gs = nullptr;
}

// ---------------------------------------------------------------------------
// Ghostscript's stdio and the request channel

int Engine::OnStdin(char* buf, int len) {
    // No reply pending: end of file, never an error (an error breaks %stdin for good).
    size_t left = m_StdinReply.size() - m_StdinPos;
    size_t n = std::min<size_t>(left, size_t(len));
    std::memcpy(buf, m_StdinReply.data() + m_StdinPos, n);
    m_StdinPos += n;
    if (m_StdinPos >= m_StdinReply.size()) {
        m_StdinReply.clear();
        m_StdinPos = 0;
    }
    return int(n);
}

int Engine::OnStdout(const char* str, int len) {
    if (len > 0)
        SendText(1, std::string_view(str, size_t(len)));
    return len;
}

int Engine::OnStderr(const char* str, int len) {
    // Frames are ESC 'J' <nonce> <opcode> <hex> LF; anything else is plain text.
    std::string_view in(str, size_t(len));
    const std::string head = std::string("\033J") + m_Nonce;
    while (!in.empty()) {
        if (m_ErrBuffer.empty()) {
            size_t esc = in.find('\033');
            if (esc == std::string_view::npos) {
                SendText(2, in);
                break;
            }
            if (esc)
                SendText(2, in.substr(0, esc));
            in.remove_prefix(esc);
        }
        size_t lf = in.find('\n');
        m_ErrBuffer.append(in.substr(0, lf == std::string_view::npos ? in.size() : lf + 1));
        in.remove_prefix(lf == std::string_view::npos ? in.size() : lf + 1);
        size_t cmp = std::min(m_ErrBuffer.size(), head.size());
        if (m_ErrBuffer.compare(0, cmp, head, 0, cmp) != 0 || m_ErrBuffer.size() > (1u << 20)) {
            SendText(2, m_ErrBuffer); // not one of ours: a job cannot forge frames
            m_ErrBuffer.clear();
            continue;
        }
        if (m_ErrBuffer.back() != '\n')
            break; // the rest of the frame comes with the next write
        std::string frame = std::move(m_ErrBuffer);
        m_ErrBuffer.clear();
        if (frame.size() < head.size() + 2)
            continue;
        std::string payload;
        if (!Unhex(std::string_view(frame).substr(head.size() + 1, frame.size() - head.size() - 2), payload))
            payload.clear();
        HandleFrame(frame[head.size()], payload);
    }
    return len;
}

std::string Engine::Reply(char status, std::string_view text) {
    char len[16];
    std::snprintf(len, sizeof len, "%08zu", text.size());
    return std::string(1, status) + len + std::string(text);
}

void Engine::HandleFrame(char opcode, const std::string& payload) {
    char status = '1';
    std::string text;
    // An interrupt stops every request but the job's own bookkeeping.
    if (opcode != 'E' && opcode != 'N' && Interrupted()) {
        m_StdinReply = Reply('!', "");
        m_StdinPos = 0;
        return;
    }
    switch (opcode) {
    case 'X':
        text = OnExternal(payload, status);
        break;
    case 'D':
        text = OnOutputDevice(payload, status);
        break;
    case 'F':
        text = OnFlags(payload);
        break;
    case 'R':
        text = OnResolution(payload);
        break;
    case 'A':
        text = OnPageStart(payload);
        break;
    case 'E':
        text = OnEvent(payload, status);
        break;
    case 'N':
        text = Normalize(payload);
        break;
    case 'W':
        text = OnPdfName(payload, status);
        break;
    case 'S':
        text = OnResource(payload, status);
        break;
    case 'G':
        text = OnNesting(payload);
        break;
    case 'P':
        text = OnPageEnd(payload);
        break;
    case 'C':
        text = OnColour(payload);
        break;
    default:
        status = '0';
        break;
    }
    m_StdinReply = Reply(status, text);
    m_StdinPos = 0;
}

// ---------------------------------------------------------------------------
// Requests

std::string Engine::OnExternal(const std::string& text, char& status) {
    if (!m_JobOpen || text.empty() || text.size() > 255) {
        status = '0';
        return {};
    }
    std::string reply;
    Call(int(wire::Op::ExtCmd), text.data(), text.size(), reply);
    wire::ExtReply head{};
    if (reply.size() < sizeof head) {
        status = '0';
        return {};
    }
    std::memcpy(&head, reply.data(), sizeof head);
    if (!head.result) {
        status = '0';
        return {};
    }
    int n = std::clamp(head.outLength, 0, 4095);
    n = std::min<int>(n, int(reply.size() - sizeof head));
    return reply.substr(sizeof head, size_t(n));
}

std::string Engine::DeviceCode(OutputMode& mode) {
    std::string device;
    std::string file;
    switch (mode.kind) {
    case Kind::Band:
    case Kind::BandSep:
        device = "display";
        break;
    case Kind::Distill:
        device = "pdfwrite";
        file = m_Scratch;
        break;
    case Kind::File:
        if (WantsDirectTiff(mode)) {
            // Ghostscript writes the TIFF file itself: one write per page, moved into place.
            device = TiffDeviceForBits(mode.model);
            file = m_Paths.temp + "/t" + std::to_string(++m_RawSeq) + "_%d.tif";
            break;
        }
        device = RawDeviceForBits(mode.model);
        file = m_Paths.temp + "/r" + std::to_string(++m_RawSeq) + "_%d." + RawSuffixForBits(mode.model);
        break;
    }
    if (device == mode.gsDevice)
        return "dup /OutputDevice undef null ";
    // pdfwrite's default matrix is kPdfResolution's, not the job's: a device after it takes the job's.
    const bool fromPdf = mode.gsDevice == "pdfwrite";
    mode.gsDevice = device;
    // The new device starts from its own defaults: the request keeps the current size and resolution.
    std::string code = "dup /OutputDevice undef ";
    if (IsDirectTiff(mode)) {
        // Strips as the raw path cuts them: from the band budget, at most kMaxStripBytes.
        code += std::string("dup /Compression ") + (mode.lzw ? "(lzw)" : "(none)") +
                " put dup /MaxStripSize " +
                std::to_string(std::clamp<long>(mode.totalsize, 1, kMaxStripBytes)) + " put ";
    }
    if (mode.kind == Kind::Distill)
        code += "dup /HWResolution [" + Num(kPdfResolution) + " " + Num(kPdfResolution) + "] put ";
    else if (fromPdf)
        code += "dup /HWResolution known not { dup /HWResolution [" + Num(mode.xRes) + " " + Num(mode.yRes) +
                "] put } if ";
    code += "dup /HWResolution known not { dup /HWResolution [ 72 0 matrix defaultmatrix dtransform "
            "pop abs 0 72 matrix defaultmatrix dtransform exch pop abs ] put } if "
            "dup /PageSize known not { dup /PageSize currentpagedevice /PageSize get put } if "
            "<< /OutputDevice /" +
            device;
    if (!file.empty())
        code += " /OutputFile " + PsString(file);
    return code + " >> ";
}

std::string Engine::OnOutputDevice(const std::string& text, char& status) {
    OutputMode& mode = Mode();
    OutputMode next = mode;
    ParsedDevice parsed = ParseOutputDevice(text, next);
    if (!parsed.ok) {
        status = '0';
        return {};
    }
    for (const auto& w : parsed.warnings)
        Line("%%[ Warning: " + w + " ]%%");
    if (!parsed.filename.empty()) {
        if (m_JobOpen && m_TiffNameSet && parsed.filename != m_TiffName) {
            Line("%%[ Warning: output file name already set for this job; " + parsed.filename +
                 " ignored ]%%");
        } else if (m_JobOpen) {
            m_TiffName = parsed.filename;
            m_TiffNameSet = true;
        }
    }
    // The raw device of fileband follows the model; keep the old device only when it matches.
    // Each fileband request starts a new raw page file pattern; the model picks the raw device.
    if (next.kind == Kind::File)
        next.gsDevice.clear();
    mode = next;
    std::string code;
    if (parsed.dpi > 0) {
        mode.xRes = mode.yRes = parsed.dpi;
        if (mode.kind != Kind::Distill)
            code += "dup /HWResolution [" + Num(parsed.dpi) + " " + Num(parsed.dpi) + "] put ";
    }
    return code + DeviceCode(mode);
}

std::string Engine::OnFlags(const std::string& text) {
    std::vector<std::string> w = Words(text);
    OutputMode& mode = Mode();
    std::string code = "dup /NegativePrint undef dup /MirrorPrint undef ";
    if (w.size() >= 1 && w[0] != "-")
        mode.negative = w[0] == "true";
    if (w.size() >= 2 && w[1] != "-")
        mode.mirror = w[1] == "true";
    if (mode.kind == Kind::Distill) {
        if (mode.negative && !m_NegativePdfWarned) {
            Line("%%[ Warning: NegativePrint is ignored for PDF output ]%%");
            m_NegativePdfWarned = true;
        }
        return code + "null ";
    }
    code += "dup /ProcessColorModel undef ";
    if (w.size() >= 3 && w[2] != "-") {
        int bits = BitsForColorModel(w[2]);
        if (bits && bits != mode.model) {
            mode.model = bits;
            if (mode.kind == Kind::File) {
                mode.gsDevice.clear();
                return code + DeviceCode(mode);
            }
        }
    }
    // NegativePrint and MirrorPrint need the raw route; without them Ghostscript writes the TIFF.
    if (mode.kind == Kind::File && IsDirectTiff(mode) != WantsDirectTiff(mode)) {
        mode.gsDevice.clear();
        return code + DeviceCode(mode);
    }
    return code + "null ";
}

std::string Engine::OnResolution(const std::string& text) {
    std::vector<std::string> w = Words(text);
    if (w.size() < 2)
        return {};
    OutputMode& mode = Mode();
    const bool pdf = mode.kind == Kind::Distill && mode.gsDevice == "pdfwrite";
    const float curX = pdf ? mode.xRes : m_XRes, curY = pdf ? mode.yRes : m_YRes;
    float xr = ToFloat(w[0], curX), yr = ToFloat(w[1], curY);
    wire::AdjResMsg msg{curX, curY, xr, yr, 1};
    std::string reply;
    Call(int(wire::Op::AdjRes), &msg, sizeof msg, reply);
    wire::AdjResMsg answer = msg;
    if (!wire::ReadRecord(reply, answer))
        answer = msg;
    float ax = answer.x > 0 && std::isfinite(answer.x) ? answer.x : curX;
    float ay = answer.y > 0 && std::isfinite(answer.y) ? answer.y : curY;
    if (answer.result == 0)
        Line("%%[ Warning: resolution " + Num(xr) + "\xD7" + Num(yr) + " not accepted; using " + Num(ax) +
             "\xD7" + Num(ay) + " ]%%");
    mode.xRes = ax;
    mode.yRes = ay;
    if (pdf)
        return "dup /HWResolution undef "; // pdfwrite keeps kPdfResolution
    return "dup /HWResolution [" + Num(ax) + " " + Num(ay) + "] put ";
}

std::string Engine::OnPageStart(const std::string& text) {
    std::vector<std::string> w = Words(text);
    if (w.size() >= 4) {
        m_PageW = ToFloat(w[0], m_PageW);
        m_PageH = ToFloat(w[1], m_PageH);
        // The default matrix gives the resolution with rounding noise.
        m_XRes = std::round(ToFloat(w[2], m_XRes) * 100) / 100;
        m_YRes = std::round(ToFloat(w[3], m_YRes) * 100) / 100;
    }
    if (Mode().kind == Kind::Distill && Mode().gsDevice == "pdfwrite")
        m_XRes = Mode().xRes, m_YRes = Mode().yRes; // pdfwrite's own is kPdfResolution
    ConvertRawPages();
    if (!m_JobOpen || m_Ending)
        return {}; // the page start of the restore at job end is not the job's
    if (!m_QueryDone) {
        m_QueryDone = true;
        wire::AdjPageMsg q{};
        q.kind = 0;
        std::string reply;
        Call(int(wire::Op::AdjPage), &q, sizeof q, reply);
        wire::AdjPageMsg a{};
        m_QueryAnswer = wire::ReadRecord(reply, a) ? a.result : 0;
    }
    if (!m_Adjusted || m_AdjW != m_PageW || m_AdjH != m_PageH || m_AdjX != m_XRes || m_AdjY != m_YRes) {
        m_Adjusted = true;
        m_AdjW = m_PageW, m_AdjH = m_PageH, m_AdjX = m_XRes, m_AdjY = m_YRes;
        PageAdjustInfo rec{};
        rec.pageWidth = m_PageW;
        rec.pageHeight = m_PageH;
        rec.xResolution = m_XRes;
        rec.yResolution = m_YRes;
        rec.sourceValue = ++m_Serial;
        rec.offsetValue = 0;
        rec.printableWidth = int(std::lround(m_PageW * m_XRes / 72));
        rec.marginLines = 0;
        rec.copiedValue = -1;
        wire::AdjPageMsg q{};
        q.kind = 1;
        q.hasRecord = 1;
        std::memcpy(q.record, &rec, sizeof rec);
        std::string reply;
        Call(int(wire::Op::AdjPage), &q, sizeof q, reply);
        wire::AdjPageMsg a = q;
        if (!wire::ReadRecord(reply, a))
            a = q, a.result = 1;
        PageAdjustInfo ans;
        std::memcpy(&ans, a.record, sizeof ans);
        m_WindowW = -1, m_MarginLines = 0, m_XOffset = 0, m_YOffset = 0;
        if (a.result == 0) {
            Line("%%[ Warning: page " + Num(m_PageW) + "\xD7" + Num(m_PageH) +
                 " pt refused by the output device ]%%");
        } else if (ans.copiedValue == rec.sourceValue) {
            m_WindowW = ans.printableWidth;
            m_MarginLines = ans.marginLines;
            m_XOffset = std::isfinite(a.out[2]) ? a.out[2] : 0;
            m_YOffset = std::isfinite(a.out[3]) ? a.out[3] : 0;
        }
    }
    std::string code;
    if (Mode().kind == Kind::Distill && Mode().mirror)
        code += "[-1 0 0 1 " + Num(m_PageW) + " 0] concat ";
    if (!m_NestMatrices.empty()) {
        size_t cell = size_t(m_Placed) % (m_NestMatrices.size() / 6);
        code += "[";
        for (size_t k = 0; k < 6; ++k)
            code += " " + Num(m_NestMatrices[cell * 6 + k]);
        code += " ] concat 0 0 " + Num(m_CellW) + " " + Num(m_CellH) + " rectclip ";
    }
    return code;
}

std::string Engine::OnNesting(const std::string& text) {
    // sig pw ph [mw mh m0 ... m6n-1]; "-" for what the request does not carry
    std::vector<std::string> w = Words(text);
    if (w.size() < 3)
        return {};
    std::string code = "dup /Signature undef dup /SignatureDetails undef ";
    bool pageSize = w[1] != "-" && w[2] != "-";
    if (w[0] == "true" && w.size() >= 11) {
        std::vector<float> m;
        for (size_t i = 5; i < w.size(); ++i)
            m.push_back(ToFloat(w[i], 0));
        m.resize(m.size() / 6 * 6);
        if (!m.empty() && m_JobOpen) {
            m_NestMatrices = m;
            m_Placed = 0;
            m_CellW = pageSize ? ToFloat(w[1], m_PageW) : m_PageW;
            m_CellH = pageSize ? ToFloat(w[2], m_PageH) : m_PageH;
            return code + "dup /PageSize [" + w[3] + " " + w[4] + "] put ";
        }
    } else if (w[0] == "false") {
        m_NestMatrices.clear();
    } else if (pageSize && !m_NestMatrices.empty()) {
        // Under nesting a page size is the cell's; the medium stays.
        m_CellW = ToFloat(w[1], m_CellW);
        m_CellH = ToFloat(w[2], m_CellH);
        return code + "dup /PageSize undef ";
    }
    return code;
}

std::string Engine::OnPageEnd(const std::string& text) {
    // reason NumCopies #copies; the page about to be delivered goes out that many times
    std::vector<std::string> w = Words(text);
    int reason = w.empty() ? 0 : std::atoi(w[0].c_str());
    auto number = [&](size_t i) {
        return i < w.size() && !w[i].empty() && std::isdigit(static_cast<unsigned char>(w[i][0]));
    };
    int copies = number(1)   ? std::atoi(w[1].c_str())
                 : number(2) ? std::atoi(w[2].c_str())
                             : 1; // NumCopies null: #copies
    m_Copies = std::clamp(copies, 1, 999);
    if (m_NestMatrices.empty() || reason != 0 || m_NestFlush)
        return "2 ne ";
    ++m_Placed;
    return m_Placed % int(m_NestMatrices.size() / 6) == 0 ? "pop true " : "pop false ";
}

std::string Engine::OnEvent(const std::string& payload, char& status) {
    std::vector<std::string> w = Words(payload);
    std::string what = w.empty() ? std::string() : w[0];
    if (what == "begin") {
        m_Job = m_Persistent;
        m_TiffNameSet = false;
        m_TiffName.clear();
        m_PdfNamed = false;
        m_TiffPage = 0;
        m_QueryDone = false;
        m_Adjusted = false;
        m_NegativePdfWarned = false;
        m_Persist = false;
        m_Ending = false;
        m_NestMatrices.clear();
        m_Warned.clear();
        m_Placed = 0;
        m_NestFlush = false;
    } else if (what == "error") {
        if (Interrupted() || (w.size() > 1 && w[1] == "interrupt")) {
            if (!m_InterruptReported)
                Line(kInterruptLine);
            m_InterruptReported = true;
        } else {
            std::string name = w.size() > 1 ? w[1] : "unknownerror";
            std::string command =
                w.size() > 2 ? payload.substr(payload.find(w[2], payload.find(name) + name.size())) : "";
            while (!command.empty() && command.back() == ' ')
                command.pop_back();
            Line("%%[ Error: " + name + "; OffendingCommand: " + command + " ]%%");
            Line("%%[ Flushing: rest of job (to end-of-file) will be ignored ]%%");
        }
        m_Flush = true;
    } else if (what == "flush") {
        m_Flush = true;
    } else if (what == "outputfile") {
        Line("%%[ Warning: OutputFile ignored; output files are named by the output device ]%%");
    } else if (what == "warn") {
        std::string text = payload.substr(std::min(payload.size(), size_t(5)));
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (m_Warned.insert(text).second) // once per job
            Line("%%[ Warning: " + text + " ]%%");
    } else if (what == "exitserver") {
        m_Persist = true;
        m_Persistent = m_Job;
    } else if (what == "end") {
        m_Ending = true;
        // A partly filled nesting medium goes out at the job's end.
        if (!m_NestMatrices.empty() && m_Placed % int(m_NestMatrices.size() / 6) != 0) {
            m_NestFlush = true;
            if (Mode().kind == Kind::Distill && m_PdfNamed)
                return "showpage << /OutputFile " + PsString(m_Scratch) + " >> exch exec ";
            return "showpage pop ";
        }
        // Finish the job's PDF now: switching OutputFile back closes it with its trailer.
        if (Mode().kind == Kind::Distill && m_PdfNamed)
            return "<< /OutputFile " + PsString(m_Scratch) + " >> exch exec ";
    } else if (what == "ended") {
        ConvertRawPages();
    }
    return "pop ";
}

std::string Engine::HostPath(std::string path) const {
    std::replace(path.begin(), path.end(), '\\', '/');
    // A drive letter names a folder of the machine root (drives/<letter>).
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        std::string base = qp::MachineRoot().string();
        if (!base.empty()) {
            std::string rest = path.substr(2);
            if (!rest.empty() && rest[0] == '/')
                rest.erase(0, 1);
            return base + "/drives/" + char(std::tolower(static_cast<unsigned char>(path[0]))) + "/" + rest;
        }
    }
    return path;
}

std::vector<std::string> Engine::ReadablePatterns(const std::string& cwd) const {
    std::vector<std::string> patterns;
    // Every Windows path of a job, calibration file, resource, start file, PDF input or media
    // file maps to a drive of the machine; UNC names to its network shares.
    const fs::path& root = qp::MachineRoot();
    std::error_code ec;
    if (!root.empty()) {
        // Drives placed elsewhere by machine.ini; without one the drives are the root's own
        // folders (asking the platform then would seed a machine as a side effect).
        if (fs::exists(root / "machine.ini", ec))
            for (char letter = 'A'; letter <= 'Z'; ++letter)
                if (fs::path drive = qp::DriveFolder(letter); !drive.empty() && !HoldsHome(drive))
                    AddFolder(patterns, drive);
        AddFolder(patterns, root / "drives");
        AddFolder(patterns, root / "net");
    }
    // The working folder whole, unless it is the home folder or above it: then only the
    // folders the jobs name in it.
    fs::path work(cwd);
    if (!HoldsHome(work)) {
        AddFolder(patterns, work);
    } else {
        for (const char* name : kRelativeFolders)
            for (const std::string& spelling : {std::string(name), FindNoCase(work, name)})
                if (!spelling.empty())
                    AddFolder(patterns, work / spelling);
    }
    // Relative names resolve against the working folder. A relative "*" would admit
    // "../../x" too, so only the named folders are admitted relatively; Ghostscript reduces
    // ".." before it matches, so "LIB/../../x" does not match "LIB/*".
    for (const char* name : kRelativeFolders)
        for (const std::string& spelling : {std::string(name), FindNoCase(work, name)})
            if (!spelling.empty())
                patterns.push_back(spelling + "/*");
    AddFolder(patterns, m_Paths.temp);
    for (const auto& dir : m_Paths.libDirs)
        AddFolder(patterns, fs::absolute(dir));
    for (const char* folder : kGhostscriptFolders)
        AddFolder(patterns, folder);
    AddSearchPath(patterns, std::getenv("GS_LIB"));
    AddSearchPath(patterns, std::getenv("GS_FONTPATH"));
    std::sort(patterns.begin(), patterns.end());
    patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
    return patterns;
}

std::string Engine::Normalize(std::string path) const {
    if (path.rfind("%os%", 0) == 0)
        path.erase(0, 4);
    path = HostPath(path);
    std::error_code ec;
    if (path.empty() || path[0] == '/')
        return path;
    // A name found in the working folder is passed absolute, so that path control judges the
    // folder it really lies in (a device folder of the working folder is admitted only so).
    if (fs::exists(path, ec))
        return (fs::current_path(ec) / path).lexically_normal().string();
    std::string base = path.rfind("LIB/", 0) == 0 ? path.substr(4) : path;
    for (const auto& dir : m_Paths.libDirs) {
        std::string found = FindNoCase(dir, base);
        if (!found.empty())
            return (fs::path(dir) / found).string();
    }
    return path;
}

std::string Engine::OnPdfName(const std::string& text, char& status) {
    if (!m_JobOpen || m_PdfNamed) {
        if (m_PdfNamed)
            Line("%%[ Warning: PDF file name already set for this job; " + text + " ignored ]%%");
        status = '0';
        return {};
    }
    std::string path = text;
    if (path.rfind("%os%", 0) == 0)
        path.erase(0, 4);
    path = HostPath(path);
    if (path.empty()) {
        status = '0';
        return {};
    }
    gsapi_add_control_path(m_Gs, GS_PERMIT_FILE_WRITING, path.c_str());
    m_PdfNamed = true;
    return path;
}

std::string Engine::OnResource(const std::string& text, char& status) {
    std::vector<std::string> w = Words(text);
    status = '0';
    if (w.size() < 2)
        return {};
    const std::string &key = w[0], &category = w[1];
    std::vector<std::string> folders = category == "ColorSpace"
                                           ? std::vector<std::string>{"ColSpace", "ColorSpace"}
                                           : std::vector<std::string>{"ColRend", "ColorRendering"};
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    std::string resource = FindNoCase(cwd, "RESOURCE");
    if (resource.empty())
        return {};
    for (const auto& f : folders) {
        std::string dir = FindNoCase(cwd / resource, f);
        if (dir.empty())
            continue;
        fs::path folder = cwd / resource / dir;
        // The console's index first: lines "/<name>\t\t(<file>)" after its comment header.
        std::string file, name;
        if (std::string index = FindNoCase(folder, "_EDIR_"); !index.empty()) {
            for (const std::string& line : ReadLines(folder / index)) {
                if (line.size() < 2 || line[0] != '/')
                    continue;
                size_t end = line.find_first_of(" \t(", 1);
                size_t open = line.find('(', 1), close = line.rfind(')');
                if (end == std::string::npos || open == std::string::npos || close == std::string::npos ||
                    close <= open)
                    continue;
                std::string entry = line.substr(1, end - 1);
                if (Lower(entry) != Lower(key))
                    continue;
                std::string found = FindNoCase(folder, line.substr(open + 1, close - open - 1));
                if (!found.empty() && fs::is_regular_file(folder / found, ec)) {
                    file = found;
                    name = entry;
                    break;
                }
            }
        }
        // No index, or not in it: the listing, by file name or by file name without extension.
        if (file.empty()) {
            for (auto& e : fs::directory_iterator(folder, ec)) {
                std::string entry = e.path().filename().string();
                std::string stem = e.path().stem().string();
                if (Lower(entry) == "_edir_" || (Lower(entry) != Lower(key) && Lower(stem) != Lower(key)))
                    continue;
                file = entry;
                name = Lower(entry) == Lower(key) ? entry : stem;
                break;
            }
        }
        if (file.empty())
            continue;
        status = '1';
        // The file defines its resource under a name of its own (the tools write it upper-cased):
        // the first of the names it may have used that exists becomes the requested name too.
        std::string stem = fs::path(file).stem().string();
        std::string candidates;
        for (const std::string& n : {name, Upper(name), stem, Upper(stem), file, Upper(file), key})
            candidates += " " + PsName(n);
        return PsString((folder / file).string()) + " run [" + candidates + " ] { dup /" + category +
               " resourcestatus { pop pop /" + category + " findresource " + PsName(key) + " exch /" +
               category + " defineresource pop exit } { pop } ifelse } forall ";
    }
    return {};
}

// The full path of a profile of the colour folder when ICMLIST.TXT lists it; empty otherwise.
std::string Engine::ProfilePath(const std::string& name) const {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    std::string list = FindNoCase(cwd, "ICMLIST.TXT");
    if (list.empty())
        return {};
    for (const std::string& line : ReadLines(cwd / list)) {
        std::string listed = line.substr(0, line.find('|'));
        if (listed.empty() || Lower(listed) != Lower(name))
            continue;
        fs::path folder = qp::machine::ColorFolderHost();
        std::string found = FindNoCase(folder, listed);
        if (!found.empty() && fs::is_regular_file(folder / found, ec))
            return (folder / found).string();
    }
    return {};
}

std::string Engine::OnColour(const std::string& text) {
    // CMYK source, RGB source, their defaults, ICC profile, rendering intent: one a line.
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        v.push_back(line);
    v.resize(6);
    auto unset = [](const std::string& s) { return s.empty() || s == "-" || Lower(s) == "none"; };
    std::string code;
    const struct {
        std::string value;
        const std::string& fallback;
        const char* resource;
    } sources[] = {{v[0], v[2], "DefaultCMYK"}, {v[1], v[3], "DefaultRGB"}};
    for (const auto& src : sources) {
        std::string name = Lower(src.value) == "default" ? src.fallback : src.value;
        if (unset(name) || Lower(name) == "default")
            continue;
        // Only a colour space that is found replaces the device space; a missing one changes nothing.
        code += "mark { " + PsName(name) +
                " /ColorSpace findresource } stopped { cleartomark } { exch pop /" + src.resource +
                " exch /ColorSpace defineresource pop dup /UseCIEColor true put } ifelse ";
    }
    if (!unset(v[4])) {
        if (std::string profile = ProfilePath(v[4]); !profile.empty()) {
            // Intents 0..4 (perceptual, absolute and relative saturation, relative and absolute
            // colorimetric) to Ghostscript's 0 perceptual, 1 relative, 2 saturation, 3 absolute.
            static constexpr int kIntent[] = {0, 2, 2, 1, 3};
            int intent = std::atoi(v[5].c_str());
            code += "dup /OutputICCProfile " + PsString(profile) + " put ";
            if (intent >= 0 && intent <= 4)
                code += "dup /RenderIntent " + std::to_string(kIntent[intent]) + " put ";
        }
    }
    return code;
}

// ---------------------------------------------------------------------------
// TIFF pages

void Engine::ConvertRawPages() {
    std::error_code ec;
    struct Raw {
        int seq, page;
        std::string path;
        bool direct;
    };
    std::vector<Raw> raws;
    // r<seq>_<page>.<pgm|ppm|pam>: raw pages; t<seq>_<page>.tif: Ghostscript's own TIFF pages.
    for (auto& e : fs::directory_iterator(m_Paths.temp, ec)) {
        std::string name = e.path().filename().string();
        int seq = 0, page = 0;
        if (name.size() > 1 && (name[0] == 'r' || name[0] == 't') &&
            std::sscanf(name.c_str() + 1, "%d_%d.", &seq, &page) == 2)
            raws.push_back({seq, page, e.path().string(), name[0] == 't'});
    }
    std::sort(raws.begin(), raws.end(),
              [](const Raw& a, const Raw& b) { return a.seq != b.seq ? a.seq < b.seq : a.page < b.page; });
    for (const auto& r : raws) {
        if (m_JobOpen) {
            const OutputMode& mode = Mode();
            if (!m_TiffNameSet) {
                Line("%%[ Warning: no output file name; page dropped ]%%");
            } else if (r.direct) {
                std::string target = HostPath(PageFileName(m_TiffName, m_TiffPage));
                switch (MoveTiff(r.path, target)) {
                case TiffResult::Ok:
                case TiffResult::BadInput:
                    break;
                case TiffResult::DiskFull:
                    m_Result = JAWS_OUT_OF_DISK;
                    break;
                case TiffResult::CannotCreate:
                    Line("%%[ Error: ioerror; cannot create " + target + " ]%%");
                    break;
                }
                ++m_TiffPage;
            } else {
                std::string target = HostPath(PageFileName(m_TiffName, m_TiffPage));
                TiffOptions o;
                o.lzw = mode.lzw;
                o.negative = mode.negative;
                o.mirror = mode.mirror;
                o.xResolution = m_XRes;
                o.yResolution = m_YRes;
                o.totalsize = mode.totalsize;
                switch (WriteTiffFromRaw(r.path, target, o)) {
                case TiffResult::Ok:
                    break;
                case TiffResult::DiskFull:
                    m_Result = JAWS_OUT_OF_DISK;
                    break;
                case TiffResult::CannotCreate:
                    Line("%%[ Error: ioerror; cannot create " + target + " ]%%");
                    break;
                case TiffResult::BadInput:
                    Line("%%[ Error: ioerror; page raster unreadable ]%%");
                    break;
                }
                ++m_TiffPage;
            }
        }
        fs::remove(r.path, ec);
    }
}

// ---------------------------------------------------------------------------
// Bands

int Engine::OnPresize(int width, int height) {
    m_DevW = width;
    m_DevH = height;
    return 0;
}

void Engine::SetupPageRun() {
    PageRun& r = m_Run;
    r = PageRun{};
    const OutputMode& mode = Mode();
    r.active = true;
    r.pageHeight = m_DevH;
    RowLayout& l = r.layout;
    l.pageWidth = m_DevW;
    l.windowWidth = m_WindowW >= 0 ? std::max(1, m_WindowW) : m_DevW;
    r.windowHeight = std::max(1, m_DevH - std::max(0, m_MarginLines));
    l.xShift = int(std::lround(m_XOffset * m_XRes / 72));
    int yShift = int(std::lround(m_YOffset * m_YRes / 72));
    r.rowShift = m_DevH - r.windowHeight + yShift;
    l.mirror = mode.mirror;
    l.negative = mode.negative;
    bool planar =
        mode.kind == Kind::BandSep || (mode.kind == Kind::Band && mode.model == 32 && m_QueryAnswer != 0);
    if (planar) {
        l.plateBytes = mode.bits == 32 ? 4 : 1;
        if (mode.model == 8) {
            r.plates = {4};
            r.plateTable = 1;
            r.planeCount = 1;
            r.colorOrganisation = 0;
        } else {
            r.plates = {0, 1, 2, 3};
            r.plateTable = 0;
            r.planeCount = 4;
            r.colorOrganisation = 3;
        }
        r.planeMode = 2;
    } else {
        l.outBits = mode.model;
        r.plates = {-1};
        r.planeCount = mode.model / 8;
        r.colorOrganisation = mode.model == 8 ? 0 : mode.model == 24 ? 4 : 3;
        r.planeMode = 0;
    }
    l.plate = r.plates[0];
    r.copiesLeft = m_Copies;
    r.bytesPerLine = l.windowWidth * BytesPerPixel(l);
    long lines = mode.totalsize / std::max(1, r.bytesPerLine);
    lines = std::min<long>(lines, long(m_BandCapacity / size_t(std::max(1, r.bytesPerLine))));
    r.bandLines = int(std::max<long>(1, std::min<long>(r.windowHeight, lines)));
    r.direct = r.plates.size() == 1 && r.plates[0] < 0 && l.outBits == 32 && !l.mirror && !l.negative &&
               l.xShift == 0 && l.windowWidth == m_DevW && r.rowShift == 0;
    if (!r.direct)
        m_Render.resize(size_t(m_DevW) * 4 * size_t(r.bandLines));
}

void Engine::DeliverBand(bool white) {
    PageRun& r = m_Run;
    RowLayout& l = r.layout;
    l.plate = r.plates[r.plateIndex];
    const size_t renderRaster = size_t(m_DevW) * 4;
    for (int i = 0; i < r.bandLinesNow && !r.direct; ++i) {
        int pageRow = r.bandRow + i + r.rowShift;
        const uint8_t* src = nullptr;
        if (!white && pageRow >= r.renderY0 && pageRow < r.renderY1) {
            size_t off = size_t(pageRow - r.renderY0) * renderRaster;
            if (off + renderRaster <= m_Render.size())
                src = m_Render.data() + off;
        }
        DeliverRow(src, m_Band + size_t(i) * size_t(r.bytesPerLine), l);
    }
    wire::BandMsg b{};
    b.colorOrganisation = r.colorOrganisation;
    b.planeMode = r.planeMode;
    b.pixelsPerLine = l.windowWidth;
    b.pageHeight = r.windowHeight;
    b.bytesPerLine = r.bytesPerLine;
    b.bandBufferLines = r.bandLines;
    b.planeCount = r.planeCount;
    b.plateIndex = r.planeMode == 2 ? int(r.plateIndex) : -1;
    b.plateTable = r.plateTable;
    b.firstLine = r.bandRow;
    b.lineCount = r.bandLinesNow;
    b.lastBand = r.plateIndex + 1 == r.plates.size() && r.bandRow + r.bandLinesNow >= r.windowHeight;
    // (each copy of a page ends with its own last band)
    std::string reply;
    Call(int(wire::Op::Band), &b, sizeof b, reply);
}

void Engine::AdvanceBand() {
    PageRun& r = m_Run;
    r.nextRow += r.bandLinesNow;
    if (r.nextRow >= r.windowHeight) {
        r.nextRow = 0;
        ++r.plateIndex;
        if (r.plateIndex >= r.plates.size() && --r.copiesLeft > 0)
            r.plateIndex = 0; // NumCopies: the whole page sequence once more
    }
}

int Engine::OnRectangle(void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x, int* y,
                        int* w, int* h) {
    if (!m_JobOpen || m_DevW <= 0 || m_DevH <= 0) {
        *w = *h = 0; // outside jobs pages are discarded
        return 0;
    }
    if (Interrupted()) {
        m_Run = PageRun{};
        return -1;
    }
    PageRun& r = m_Run;
    if (!r.active)
        SetupPageRun();
    if (r.outstanding) {
        r.outstanding = false;
        DeliverBand(false);
        AdvanceBand();
        if (Interrupted()) {
            m_Run = PageRun{};
            return -1;
        }
    }
    for (;;) {
        if (r.plateIndex >= r.plates.size()) {
            r = PageRun{};
            *w = *h = 0;
            return 0;
        }
        r.bandRow = r.nextRow;
        r.bandLinesNow = std::min(r.bandLines, r.windowHeight - r.nextRow);
        int y0 = std::max(0, r.bandRow + r.rowShift);
        int y1 = std::min(r.pageHeight, r.bandRow + r.bandLinesNow + r.rowShift);
        if (y0 >= y1) {
            DeliverBand(true);
            AdvanceBand();
            continue;
        }
        r.renderY0 = y0;
        r.renderY1 = y1;
        r.outstanding = true;
        *memory = r.direct ? m_Band : m_Render.data();
        *ox = 0;
        *oy = y0;
        *raster = m_DevW * 4;
        *planeRaster = 0;
        *x = 0;
        *y = y0;
        *w = m_DevW;
        *h = y1 - y0;
        return 0;
    }
}

} // namespace jaws::worker
