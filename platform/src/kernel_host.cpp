// The kernel host: one kernel model per machine root, serving $ROOT/kernel/kernel.sock.
//
// A connection is either one handle or a control channel, decided by its first message:
//   OPEN(name, access, share, flags)       -> OPENED(status); then, per request,
//   READ / WRITE / DEVICE_CONTROL(id, ...) -> ACCEPTED(id) once the dispatch routine has returned
//                                             STATUS_PENDING, DONE(id, status, information, data)
//                                             once the IRP completed (never before its ACCEPTED; a
//                                             request that did not pend gets its DONE alone);
//   CANCEL(id)                             -> IoCancelIrp on that request;
//   CLOSE, or the end of the connection    -> CLEANUP then CLOSE (then CLOSED when asked), so a
//                                             client that dies closes its handle.
//   CONTROL(command words, data)           -> CONTROL_REPLY(0 or a Win32 error, reply), repeated.
// Each request's dispatch runs on a worker thread of its own at PASSIVE_LEVEL; completions come
// on whatever thread completes the IRP (the bus thread at DISPATCH_LEVEL). Only processes of the
// host's own user are served.
#include "qp/error.h"
#include "qp/kernelhost.h"
#include "qp/machine.h"
#include "qp/runtime.h"
#include "qp/usb.h"

#include "host_descriptor.h"
#include "kernel_host.h"
#include "kernel_host_usb.h"
#include "kernel_wire.h"
#include "port_host.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qp::km {
namespace {

// Threads that end by themselves, and a wait for all of them.
class WorkerGroup {
public:
    template <class Work> void Run(Work work) {
        {
            std::lock_guard guard(m_Lock);
            ++m_Running;
        }
        std::thread([this, work = std::move(work)]() mutable {
            work();
            std::lock_guard guard(m_Lock);
            if (--m_Running == 0)
                m_Idle.notify_all();
        }).detach();
    }
    void Wait() {
        std::unique_lock guard(m_Lock);
        m_Idle.wait(guard, [&] { return m_Running == 0; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Idle;
    int m_Running = 0;
};

bool SameUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = std::min(text.find(' ', start), text.size());
        words.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// The requests of one handle that are in flight, for CANCEL.
struct HandleRequests {
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<UserFile::Request>> byId;
};

class Host {
public:
    Host(int listener, int stopEvent) : m_Listener(listener), m_StopEvent(stopEvent) {
        m_Verbs["ping"] = [](const auto&, std::string_view, std::string& reply) {
            reply = "pong";
            return DWORD{0};
        };
        m_Verbs["stop"] = [this](const auto&, std::string_view, std::string&) {
            RequestStop();
            return DWORD{0};
        };
        m_Usb.AddVerbs(m_Verbs);
        m_Ports.AddVerbs(m_Verbs);
    }

    bool StartDrivers(std::string& error) {
        const std::string list = MachineSetting("Kernel", "Drivers", "");
        std::size_t at = 0;
        while (at <= list.size()) {
            const std::size_t end = std::min(list.find(';', at), list.size());
            const std::string file = list.substr(at, end - at);
            if (!file.empty() && m_Drivers.Load(m_Kernel, file, error) == nullptr)
                return false;
            at = end + 1;
        }
        return true;
    }

    void Serve(int signals) {
        pollfd watched[] = {{m_Listener, POLLIN, 0}, {m_StopEvent, POLLIN, 0}, {signals, POLLIN, 0}};
        while (true) {
            if (::poll(watched, std::size(watched), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (watched[1].revents || watched[2].revents)
                break;
            if (watched[0].revents & POLLIN)
                Accept();
        }
        // Every connection ends (its handle closes) before the devices and drivers go.
        {
            std::lock_guard guard(m_SessionsLock);
            for (auto& [id, link] : m_Sessions)
                link->Shutdown();
        }
        m_SessionThreads.Wait();
    }

private:
    void RequestStop() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_StopEvent, &one, sizeof one);
    }

    void Accept() {
        const int fd = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        auto link = std::make_shared<WireLink>(fd);
        if (!SameUser(fd))
            return;
        std::uint64_t id;
        {
            std::lock_guard guard(m_SessionsLock);
            id = ++m_LastSession;
            m_Sessions[id] = link;
        }
        m_SessionThreads.Run([this, id, link] {
            Session(link);
            std::lock_guard guard(m_SessionsLock);
            m_Sessions.erase(id);
        });
    }

    void Session(const std::shared_ptr<WireLink>& link) {
        WireMessage first;
        if (!link->Receive(first))
            return;
        if (first.kind == WireKind::Open)
            HandleSession(link, first);
        else if (first.kind == WireKind::Control)
            ControlSession(*link, first);
    }

    // The replies of requests that complete after the handle went still find `shared` valid.
    void HandleSession(const std::shared_ptr<WireLink>& shared, const WireMessage& open) {
        WireLink& link = *shared;
        std::u16string name(open.payload.size() / sizeof(char16_t), u'\0');
        std::memcpy(name.data(), open.payload.data(), name.size() * sizeof(char16_t));
        std::unique_ptr<UserFile> opened;
        WireMessage reply;
        reply.kind = WireKind::Opened;
        reply.status = UserFile::Open(name, opened);
        if (!link.Send(reply) || !NT_SUCCESS(reply.status))
            return;
        std::shared_ptr<UserFile> file = std::move(opened);
        auto requests = std::make_shared<HandleRequests>();
        WorkerGroup workers;
        bool closeAsked = false;
        WireMessage message;
        while (!closeAsked && link.Receive(message)) {
            switch (message.kind) {
            case WireKind::Read:
            case WireKind::Write:
            case WireKind::DeviceControl:
                // Room beyond what the wire carries back is refused before any buffer is made.
                if (message.length > kWireMaxPayload) {
                    Refuse(link, message.id, STATUS_INVALID_PARAMETER);
                    break;
                }
                workers.Run([file, requests, shared, message = std::move(message)] {
                    Dispatch(*file, requests, shared, message);
                });
                break;
            case WireKind::Cancel:
                Cancel(*requests, message.id);
                break;
            case WireKind::Close:
                closeAsked = true;
                break;
            default:
                break;
            }
            message = WireMessage{};
        }
        workers.Wait();
        file.reset(); // CLEANUP, then CLOSE
        if (closeAsked) {
            WireMessage closed;
            closed.kind = WireKind::Closed;
            link.Send(closed);
        }
    }

    static void Refuse(WireLink& link, std::uint64_t id, NTSTATUS status) {
        WireMessage reply;
        reply.kind = WireKind::Done;
        reply.id = id;
        reply.status = status;
        link.Send(reply);
    }

    static void Dispatch(UserFile& file, const std::shared_ptr<HandleRequests>& requests,
                         const std::shared_ptr<WireLink>& link, const WireMessage& message) {
        std::shared_ptr<UserFile::Request> request;
        switch (message.kind) {
        case WireKind::Write:
            request = file.Write(message.payload);
            break;
        case WireKind::DeviceControl:
            request = file.DeviceIoControl(message.code, message.payload, message.length);
            break;
        default:
            request = file.Read(message.length);
            break;
        }
        {
            std::lock_guard guard(requests->lock);
            requests->byId[message.id] = request;
        }
        // A request that did not pend is answered by its DONE alone.
        if (request->Pended()) {
            WireMessage accepted;
            accepted.kind = WireKind::Accepted;
            accepted.id = message.id;
            link->Send(accepted);
        }
        const bool returnsData = message.kind != WireKind::Write;
        // Registered after ACCEPTED went, so the client never meets DONE first.
        request->Notify([requests, link, id = message.id, request, returnsData] {
            WireMessage done;
            done.kind = WireKind::Done;
            done.id = id;
            done.status = request->Status();
            done.information = request->Information();
            if (returnsData)
                done.payload = request->Output();
            link->Send(done);
            std::lock_guard guard(requests->lock);
            requests->byId.erase(id);
        });
    }

    static void Cancel(HandleRequests& requests, std::uint64_t id) {
        std::shared_ptr<UserFile::Request> request;
        {
            std::lock_guard guard(requests.lock);
            const auto found = requests.byId.find(id);
            if (found == requests.byId.end())
                return;
            request = found->second;
        }
        request->Cancel();
    }

    void ControlSession(WireLink& link, WireMessage message) {
        do {
            if (message.kind != WireKind::Control)
                return;
            const std::size_t commandBytes =
                std::min<std::size_t>(message.information, message.payload.size());
            const std::vector<std::string> words =
                Words(std::string_view(message.payload).substr(0, commandBytes));
            WireMessage reply;
            reply.kind = WireKind::ControlReply;
            reply.status = static_cast<std::int32_t>(ERROR_INVALID_FUNCTION);
            if (!words.empty()) {
                if (const auto verb = m_Verbs.find(words.front()); verb != m_Verbs.end()) {
                    const std::vector<std::string> rest(words.begin() + 1, words.end());
                    std::lock_guard guard(m_ControlLock); // one control command at a time
                    reply.status = static_cast<std::int32_t>(verb->second(
                        rest, std::string_view(message.payload).substr(commandBytes), reply.payload));
                } else {
                    reply.payload = "unknown command: " + words.front();
                }
            }
            if (!link.Send(reply))
                return;
            message = WireMessage{};
        } while (link.Receive(message));
    }

    const int m_Listener;
    const int m_StopEvent;
    DriverShelf m_Drivers; // before the kernel: the drivers' code outlives their objects
    Kernel m_Kernel;
    UsbRack m_Usb{m_Kernel, m_Drivers};
    port::PortRack m_Ports{m_Kernel};
    ControlVerbs m_Verbs;
    std::mutex m_ControlLock;
    std::mutex m_SessionsLock;
    std::map<std::uint64_t, std::shared_ptr<WireLink>> m_Sessions;
    std::uint64_t m_LastSession = 0;
    WorkerGroup m_SessionThreads;
};

// The machine's host lock, held for the host's life.
class HostLock {
public:
    HostLock()
        : m_File(::open((KernelFolderHost() / "kernel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    bool Take() { return m_File.Get() >= 0 && ::flock(m_File.Get(), LOCK_EX | LOCK_NB) == 0; }

private:
    Descriptor m_File;
};

} // namespace

int RunKernelHost(std::string& error, void (*ready)()) {
    HostLock lock;
    if (!lock.Take()) {
        error = "a kernel host already runs for this machine";
        return 1;
    }
    // The stop signals arrive through a descriptor; every thread started from here on blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stopSignals, signal);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    Descriptor signals(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
    Descriptor stopEvent(::eventfd(0, EFD_CLOEXEC));
    Descriptor listener(ListenKernelHost());
    int result = 0;
    if (listener.Get() < 0 || signals.Get() < 0 || stopEvent.Get() < 0) {
        error = std::string("cannot serve the kernel socket: ") + std::strerror(errno);
        result = 1;
    } else {
        Host host(listener.Get(), stopEvent.Get());
        if (!host.StartDrivers(error)) {
            result = 1;
        } else {
            if (ready)
                ready();
            host.Serve(signals.Get());
        }
    }
    ::unlink((KernelFolderHost() / "kernel.sock").c_str());
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

} // namespace qp::km
