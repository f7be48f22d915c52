// The Ghostscript instance of the worker and its stdio: one instance for the life of the
// process, the dialect prologue, one run-string session per job, path control.
//
// Ghostscript talks to the worker only through this class: stdout goes to callback 1 and
// stderr to callback 2, except the private request frames on stderr,
//   ESC 'J' <nonce> <opcode> <hex payload> LF,
// which go to the client; its answer is read back by the job from %stdin. The nonce is drawn
// per instance and lives only in the prologue's executeonly procedures, so a job cannot forge
// a frame. The display device's callbacks go to the client too.
#pragma once

#include "channel.h"
#include "pathcontrol.h"

#include <string>
#include <string_view>
#include <vector>

namespace jaws::worker {

// The answer to one request frame: status '1' true, '0' false, '!' interrupted (the request
// then stops the job), and the reply text.
struct Answer {
    char status = '1';
    std::string text;
};

class SessionClient {
public:
    virtual Answer OnRequest(char opcode, const std::string& payload) = 0;
    // The display device's page size and rectangle requests.
    virtual int OnPresize(int width, int height) = 0;
    virtual int OnRectangle(void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x, int* y,
                            int* w, int* h) = 0;

protected:
    ~SessionClient() = default;
};

class Session {
public:
    // What one step of a run-string session left.
    enum class Step { Done, NeedsInput, Failed, Dead };
    static constexpr size_t kMaxPiece = 65535; // Ghostscript's limit per run_string_continue call

    Session(Channel& channel, SessionClient& client) : m_Channel(channel), m_Client(client) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Creates and initialises the instance and runs the prologue with the password exitserver
    // and startjob accept; a JAWS_* result.
    int Open(const std::string& password);
    void Permit(const std::vector<Permission>& rules);
    void Permit(int type, const std::string& pattern);
    void ActivatePathControl();
    // Runs code outside any job; Ghostscript's code.
    int Run(std::string_view code);

    // A job's run-string session: the prelude, its pieces, its end.
    Step Begin();
    Step Continue(std::string_view piece);
    Step End();

    // Ghostscript's stdio.
    int OnStdin(char* buf, int len);
    int OnStdout(const char* str, int len);
    int OnStderr(const char* str, int len);
    // Whether a file Ghostscript opens passes the rules once its links are resolved.
    bool MayOpen(const char* name, const char* mode) const;
    SessionClient& Client() { return m_Client; }

private:
    Channel& m_Channel;
    SessionClient& m_Client;
    void* m_Gs = nullptr;
    bool m_Initialised = false;
    ResolvedRules m_Rules; // the path control's rules, judged on resolved paths
    std::string m_Nonce;
    std::string m_FrameBuffer; // stderr bytes of a frame still being received
    std::string m_StdinReply;  // the pending answer for %stdin
    size_t m_StdinPos = 0;
};

} // namespace jaws::worker
