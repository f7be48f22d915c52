// Raw printing to a printer connection ("\\server\printer"), as a client spooler does it: the
// document spools into a file of this machine's spool folder, and when it ends the whole file is
// handed to the server's spooler, which makes it a job of its own queue. The server is the
// machine under net/<server>; its spooler is reached by running the platform's Qspooler on that
// machine's root, so the server's jobs live in its own store, where its despooler finds them.
#include "spool_internal.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qp::spool::detail {

namespace {

namespace fs = std::filesystem;

// The local file a connection's document spools into, under the id of its handle's document.
std::string RemoteSpoolFile(DWORD document) {
    return SpoolFileName(document);
}

// The platform's spooler program, beside this library.
fs::path SpoolerProgram() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&SpoolerProgram), &info) && info.dli_fname)
        return fs::path(info.dli_fname).parent_path() / "Qspooler";
    return "Qspooler";
}

// The server's machine root: net/<server> of this machine, found without regard to case.
fs::path ServerRoot(const std::string& server) {
    std::error_code ec;
    for (fs::directory_iterator it(MachineRoot() / "net", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && EqualNoCase(it->path().filename().string(), server))
            return it->path();
    return {};
}

// Runs the server's spooler to make a job of the file; its exit status (-1: it did not start).
int SubmitToServer(const fs::path& root, const std::string& printer, const fs::path& file,
                   const std::string& document) {
    std::vector<std::string> words = {SpoolerProgram().string(),
                                      "--root",
                                      root.string(),
                                      "print",
                                      printer,
                                      file.string(),
                                      "--document",
                                      document};
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

bool IsConnection(HANDLE h) {
    const auto ref = LookupHandle(h);
    return ref && !ref->printer.empty() && !ref->server.empty();
}

DWORD StartRemoteDocument(HANDLE h, const std::string& document) {
    const auto ref = LookupHandle(h);
    if (!ref) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (ref->document) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD id = NewJobId();
    if (!id)
        return 0;
    const auto host = MapPath(RemoteSpoolFile(id));
    const int fd = host.empty() ? -1 : ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    ::close(fd);
    SetHandleDocument(h, id, document);
    SetLastError(ERROR_SUCCESS);
    return id;
}

BOOL EndRemoteDocument(HANDLE h, bool abort) {
    const auto ref = LookupHandle(h);
    if (!ref || !ref->document) {
        SetLastError(ref ? ERROR_SPL_NO_STARTDOC : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SetHandleDocument(h, 0);
    const fs::path file = MapPath(RemoteSpoolFile(ref->document));
    int status = 0;
    if (!abort) {
        const fs::path root = ServerRoot(ref->server);
        status = root.empty() ? -1 : SubmitToServer(root, ref->printer, file, ref->documentName);
    }
    std::error_code ec;
    fs::remove(file, ec);
    if (status != 0) {
        SetLastError(ERROR_BAD_NET_NAME);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace qp::spool::detail
