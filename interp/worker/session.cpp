// The Ghostscript instance and its stdio (see session.h).
//
// The display device runs in rectangle-request mode: memalloc refuses every buffer, so
// Ghostscript bands the page and asks the client for each rectangle. Its colour format is
// fixed for the life of the instance (Ghostscript ignores later changes), so it is CMYK
// 8-bit and the client derives every other raster model from it.
#include "session.h"

#include "hostpaths.h"
#include "jaws_api.h"
#include "text.h"

#include <ghostscript/gdevdsp.h>
#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/random.h>

namespace jaws::worker {

// Runs Ghostscript inside the process and turns its C callbacks into calls on Session and its
// client. Open must come first: it creates the instance, hooks up stdio and the display callout,
// then runs the prologue with the nonce and password filled in; each job afterwards goes through
// Begin, Continue and End. A request travels out through a stderr write, which OnStderr
// reassembles and passes to the client, and the answer waits in m_StdinReply until OnStdin hands
// it over. Once ActivatePathControl has run, file opens are also judged by MayOpen.
extern const char kPrologue[];

namespace {

// CMYK, 8 bits, C first, top first, chunky.
constexpr unsigned kDisplayFormat = unsigned(DISPLAY_COLORS_CMYK) | unsigned(DISPLAY_DEPTH_8) |
                                    unsigned(DISPLAY_BIGENDIAN) | unsigned(DISPLAY_TOPFIRST) |
                                    unsigned(DISPLAY_CHUNKY);
// The CMYK flag is 8, the 8-bit depth flag 2048 and the other three are zero, so the sum is 2056.
// The build stops if a change to the flags alters the raster layout the client works from.
static_assert(kDisplayFormat == 2056);

constexpr int kMinRevision = 1000; // Ghostscript 10
constexpr const char* kFontsFolder = "fonts";
constexpr size_t kNonceBytes = 8;
constexpr std::string_view kNoncePlaceholder = "@NONCE@";
constexpr std::string_view kPasswordPlaceholder = "(@PASSWORD@)";
constexpr char kFrameEscape = '\033';
constexpr char kFrameMark = 'J';
constexpr size_t kMaxFrame = size_t(1) << 20; // a longer "frame" is text that only looks like one

// The prelude of every job: the job runs inside stopped, between begin and end.
constexpr char kPrelude[] = "{ //JAWSjob /begin get exec\n"
                            "  { currentfile cvx exec } stopped { //JAWSjob /error get exec } if\n"
                            "  //JAWSjob /end get exec } exec\n";

// The handle is the Session pointer that Open registers with the instance, the stdio hooks and the
// callout. Ghostscript keeps that address, so the Session must stay where it is while the instance
// lives.
Session* Self(void* handle) {
    return static_cast<Session*>(handle);
}

// NeedInput has to be tested first: it is -106, below gs_error_Fatal at -100, and would otherwise
// count as Dead. An ordinary error such as -20 is Failed, while Quit at -101 is Dead.
Session::Step Classify(int code) {
    if (code == gs_error_NeedInput)
        return Session::Step::NeedsInput;
    if (code >= 0)
        return Session::Step::Done;
    return code <= gs_error_Fatal ? Session::Step::Dead : Session::Step::Failed;
}

// Only the variable's presence counts; an empty value switches the messages on too.
bool Debugging() {
    return std::getenv("JAWS_DEBUG") != nullptr;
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
// The client's result goes back to Ghostscript, so a negative code from it rejects the page size.
int DspPresize(void* h, void*, int width, int height, int, unsigned) {
    return Self(h)->Client().OnPresize(width, height);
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
    return Self(h)->Client().OnRectangle(memory, ox, oy, raster, planeRaster, x, y, w, hh);
}

// Every file Ghostscript opens passes here after its own path control: a refusal ends the open
// as a denied access, a pass leaves the open to Ghostscript's own file system.
int GsOpenFile(const gs_memory_t*, void* h, const char* fname, const char* mode, gp_file** file) {
    *file = nullptr;
    if (Self(h)->MayOpen(fname, mode))
        return 0;
    errno = EACCES;
    return gs_error_invalidfileaccess;
}

// Only the file-opening slot is filled. ActivatePathControl registers the table together with the
// Session, which comes back to GsOpenFile as h.
gsapi_fs_t g_Files = {GsOpenFile, nullptr, nullptr, nullptr, nullptr};

// The slots are positional, so the order must follow the structure in gdevdsp.h. DspNop can fill
// several of them because open, preclose, close and sync share one signature.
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

// The display device asks for its callbacks through this callout during initialisation, so it must
// be registered before then. Anything else gets -1, meaning not handled; the size test ensures
// that data has room for both fields written below.
int GsCallout(void*, void* handle, const char* device, int id, int size, void* data) {
    if (!device || std::strcmp(device, "display") != 0 || id != DISPLAY_CALLOUT_GET_CALLBACK ||
        size < int(sizeof(gs_display_get_callback_t)))
        return -1;
    auto* cb = static_cast<gs_display_get_callback_t*>(data);
    cb->callback = &g_Display;
    cb->caller_handle = handle;
    return 0;
}

// Two lowercase digits for each byte, high half first: 0x0f becomes "0f". The 8 nonce bytes thus
// give 16 characters.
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

// Pairs digits of either case and skips white space, even between the halves of a byte: "4a 4B"
// gives "JK". An odd digit count or a foreign character returns false and may leave part of the
// result in out, so the caller has to discard it. Empty input succeeds with empty output.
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

// The reply as the prologue's request procedure reads it: status, 8 decimal digits, text.
std::string FormatAnswer(const Answer& answer) {
    // The text "Hi" with status '1' becomes "100000002Hi". The length counts bytes, so the reader
    // knows where the text ends whatever it contains.
    char len[16];
    std::snprintf(len, sizeof len, "%08zu", answer.text.size());
    return std::string(1, answer.status) + len + answer.text;
}

} // namespace

// gsapi_exit has to run before the instance is deleted. Each step is skipped when Open did not get
// that far.
Session::~Session() {
    if (m_Initialised)
        gsapi_exit(m_Gs);
    if (m_Gs)
        gsapi_delete_instance(m_Gs);
}

int Session::Open(const std::string& password) {
    gsapi_revision_t rev;
    if (gsapi_revision(&rev, sizeof rev) != 0 || rev.revision < kMinRevision)
        return JAWS_INVALID_INTERPRETER;
    uint8_t seed[kNonceBytes];
    if (getrandom(seed, sizeof seed, 0) != sizeof seed)
        return JAWS_INVALID_INTERPRETER;
    m_Nonce = Hex(seed, sizeof seed);

    m_Gs = nullptr; // gsapi_new_instance requires NULL on entry
    if (gsapi_new_instance(&m_Gs, this) < 0)
        return JAWS_INVALID_INTERPRETER;
    gsapi_set_stdio_with_handle(m_Gs, GsStdin, GsStdout, GsStderr, this);
    if (gsapi_register_callout(m_Gs, GsCallout, this) < 0)
        return JAWS_INVALID_DEVICE;
    std::error_code ec;
    // The console installs fonts into its working folder's fonts folder, as Windows names it:
    // the folder on disk may be spelled in any case.
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    // Without a match on disk the plain name is used, so the option is passed even when the folder
    // does not exist.
    const std::string fontsFolder = FindNoCase(cwd, kFontsFolder);
    std::string fontpath =
        "-sFONTPATH=" + (cwd / (fontsFolder.empty() ? kFontsFolder : fontsFolder)).string();
    std::string format = "-dDisplayFormat=" + std::to_string(kDisplayFormat);
    // The array borrows the characters of format and fontpath, so both strings must outlive the
    // init call. With -dNOSAFER path control is off during start-up and the prologue;
    // ActivatePathControl turns it on.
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
    if (code < 0 && Debugging())
        std::fprintf(stderr, "init failed: %d\n", code);
    // Quit is negative but does not count as a failure here. Lack of memory has its own result;
    // other negative codes report an invalid interpreter.
    if (code < 0 && code != gs_error_Quit)
        return code == gs_error_VMerror ? JAWS_OUT_OF_MEMORY : JAWS_INVALID_INTERPRETER;
    m_Initialised = true;

    std::string prologue = kPrologue;
    // Replaces each occurrence; the loop ends because the nonce consists of hex digits and cannot
    // contain the placeholder.
    for (size_t at; (at = prologue.find(kNoncePlaceholder)) != std::string::npos;)
        prologue.replace(at, kNoncePlaceholder.size(), m_Nonce);
    // The placeholder includes its parentheses because PsString brings its own and escapes those
    // in the password. Coming after the nonce loop, a password that contains the nonce placeholder
    // stays as typed.
    if (size_t at = prologue.find(kPasswordPlaceholder); at != std::string::npos)
        prologue.replace(at, kPasswordPlaceholder.size(), PsString(password));
    if (int c = Run(prologue); c < 0) {
        if (Debugging())
            std::fprintf(stderr, "prologue failed: %d\n", c);
        return JAWS_POSTSCRIPT_ERROR;
    }
    return JAWS_OK;
}

void Session::Permit(const std::vector<Permission>& rules) {
    for (const Permission& rule : rules)
        Permit(rule.type, rule.pattern);
}

// Each rule goes to Ghostscript's own path control and to m_Rules. Both checks apply to an open,
// so a rule held by just one of them would not admit the file.
void Session::Permit(int type, const std::string& pattern) {
    gsapi_add_control_path(m_Gs, type, pattern.c_str());
    m_Rules.Add(type, pattern);
}

void Session::ActivatePathControl() {
    gsapi_activate_path_control(m_Gs, 1);
    gsapi_add_fs(m_Gs, &g_Files, this);
}

bool Session::MayOpen(const char* name, const char* mode) const {
    return name && mode && m_Rules.Admits(name, mode);
}

int Session::Run(std::string_view code) {
    int exitCode = 0;
    return gsapi_run_string_with_length(m_Gs, code.data(), unsigned(code.size()), 0, &exitCode);
}

// The prelude is sent only if the session could be started. Its procedure then reads the job from
// currentfile, so NeedsInput is the normal result and the pieces passed to Continue become the
// job's program.
Session::Step Session::Begin() {
    int exitCode = 0;
    int code = gsapi_run_string_begin(m_Gs, 0, &exitCode);
    if (code >= 0)
        code = gsapi_run_string_continue(m_Gs, kPrelude, unsigned(std::strlen(kPrelude)), 0, &exitCode);
    return Classify(code);
}

// Does not split or check the length: the caller must keep each piece within kMaxPiece.
Session::Step Session::Continue(std::string_view piece) {
    int exitCode = 0;
    return Classify(gsapi_run_string_continue(m_Gs, piece.data(), unsigned(piece.size()), 0, &exitCode));
}

Session::Step Session::End() {
    int exitCode = 0;
    return Classify(gsapi_run_string_end(m_Gs, 0, &exitCode));
}

// Serves the pending reply in as many reads as Ghostscript needs: 12 bytes read through a 10-byte
// buffer come as 10, then 2. The read that empties the reply also resets it, so the next one
// returns 0.
int Session::OnStdin(char* buf, int len) {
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

int Session::OnStdout(const char* str, int len) {
    if (len > 0)
        m_Channel.Text(1, std::string_view(str, size_t(len)));
    return len;
}

// Separates request frames from ordinary error text, whatever way the writes are cut. An empty
// m_FrameBuffer means plain text; otherwise it holds the start of a possible frame from an earlier
// write. The full length is returned because the input is either forwarded, buffered or consumed.
int Session::OnStderr(const char* str, int len) {
    std::string_view in(str, size_t(len));
    const std::string head = std::string{kFrameEscape, kFrameMark} + m_Nonce;
    while (!in.empty()) {
        if (m_FrameBuffer.empty()) {
            size_t esc = in.find(kFrameEscape);
            if (esc == std::string_view::npos) {
                m_Channel.Text(2, in);
                break;
            }
            if (esc)
                m_Channel.Text(2, in.substr(0, esc));
            in.remove_prefix(esc);
        }
        size_t lf = in.find('\n');
        m_FrameBuffer.append(in.substr(0, lf == std::string_view::npos ? in.size() : lf + 1));
        in.remove_prefix(lf == std::string_view::npos ? in.size() : lf + 1);
        // Compares only as much of the head as has arrived, so a lone ESC at the end of a write is
        // kept until more bytes decide. ESC followed by "[" differs at the second byte and goes
        // out as text at once.
        size_t cmp = std::min(m_FrameBuffer.size(), head.size());
        if (m_FrameBuffer.compare(0, cmp, head, 0, cmp) != 0 || m_FrameBuffer.size() > kMaxFrame) {
            m_Channel.Text(2, m_FrameBuffer); // not one of ours: a job cannot forge frames
            m_FrameBuffer.clear();
            continue;
        }
        if (m_FrameBuffer.back() != '\n')
            break; // the rest of the frame comes with the next write
        std::string frame = std::move(m_FrameBuffer);
        m_FrameBuffer.clear();
        // A frame needs at least an opcode and the LF after the head; a shorter one is dropped
        // without calling the client.
        if (frame.size() < head.size() + 2)
            continue;
        std::string payload;
        // The head takes 2 + 16 = 18 bytes, so the opcode is at index 18 and the hex starts at 19.
        // A 24-byte frame leaves 24 - 18 - 2 = 4 digits, or two payload bytes. Bad hex still
        // reaches the client, with an empty payload.
        if (!Unhex(std::string_view(frame).substr(head.size() + 1, frame.size() - head.size() - 2), payload))
            payload.clear();
        // The client runs inside Ghostscript's stderr write, so the answer is ready before the job
        // can read %stdin. There is one reply slot: a new answer replaces whatever was left
        // unread.
        m_StdinReply = FormatAnswer(m_Client.OnRequest(frame[head.size()], payload));
        m_StdinPos = 0;
    }
    return len;
}

} // namespace jaws::worker
