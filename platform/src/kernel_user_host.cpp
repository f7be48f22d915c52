// The device channel through the machine's kernel host: one connection per handle. The OPEN is
// answered before the handle exists; afterwards a reader thread takes the host's replies (each
// request is accepted once its dispatch routine returned, and done when its IRP completed) and
// hands them to the waiting callers by request id. Closing the handle asks the host for CLEANUP
// and CLOSE and waits for them, so the next open already finds the device free.
#include "qp/kernelhost.h"

#include "kernel_user.h"
#include "kernel_wire.h"

#include <condition_variable>
#include <map>
#include <thread>

namespace qp::km {
namespace {

struct Outstanding {
    bool accepted = false; // the host said its dispatch routine pended
    ReplyDone done;
};

// What the channel, its reader thread and its requests share.
struct Connection {
    explicit Connection(int fd) : link(fd) {}
    WireLink link;
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::uint64_t, Outstanding> outstanding;
    std::uint64_t lastId = 0;
    bool ended = false;

    void ReadReplies() {
        WireMessage message;
        while (link.Receive(message) && message.kind != WireKind::Closed) {
            std::unique_lock guard(lock);
            const auto found = outstanding.find(message.id);
            if (found == outstanding.end())
                continue;
            if (message.kind == WireKind::Accepted) {
                found->second.accepted = true;
                changed.notify_all();
            } else if (message.kind == WireKind::Done) {
                ReplyDone done = std::move(found->second.done);
                outstanding.erase(found);
                changed.notify_all();
                guard.unlock();
                done(DeviceReply{message.status, message.information, std::move(message.payload)});
            }
        }
        // The host is gone (or has closed the handle): nothing more will complete.
        std::map<std::uint64_t, Outstanding> left;
        {
            std::lock_guard guard(lock);
            ended = true;
            left.swap(outstanding);
            changed.notify_all();
        }
        for (auto& [id, entry] : left)
            entry.done(DeviceReply{STATUS_CANCELLED, 0, {}});
    }
};

class HostRequest final : public DeviceRequest {
public:
    HostRequest(std::shared_ptr<Connection> connection, std::uint64_t id)
        : m_Connection(std::move(connection)), m_Id(id) {}
    void Cancel() override {
        WireMessage cancel;
        cancel.kind = WireKind::Cancel;
        cancel.id = m_Id;
        m_Connection->link.Send(cancel);
    }

private:
    std::shared_ptr<Connection> m_Connection;
    std::uint64_t m_Id;
};

constexpr WireKind KindOf(UCHAR major) {
    return major == IRP_MJ_WRITE
               ? WireKind::Write
               : (major == IRP_MJ_DEVICE_CONTROL ? WireKind::DeviceControl : WireKind::Read);
}

class HostChannel final : public DeviceChannel {
public:
    explicit HostChannel(std::shared_ptr<Connection> connection)
        : m_Connection(std::move(connection)), m_Reader([c = m_Connection] { c->ReadReplies(); }) {}

    ~HostChannel() override {
        WireMessage close;
        close.kind = WireKind::Close;
        m_Connection->link.Send(close);
        m_Reader.join();
    }

    std::shared_ptr<DeviceRequest> Start(const DeviceCall& call, bool& pended, ReplyDone done) override {
        Connection& c = *m_Connection;
        WireMessage request;
        request.kind = KindOf(call.major);
        request.code = call.code;
        request.length = call.length;
        request.payload.assign(call.input);
        {
            std::lock_guard guard(c.lock);
            if (c.ended) {
                pended = false;
                done(DeviceReply{STATUS_DEVICE_NOT_CONNECTED, 0, {}});
                return std::make_shared<HostRequest>(m_Connection, 0);
            }
            request.id = ++c.lastId;
            c.outstanding[request.id].done = std::move(done);
        }
        c.link.Send(request); // a failed send ends the connection, and the reader then ends the request
        std::unique_lock guard(c.lock);
        c.changed.wait(guard, [&] {
            const auto found = c.outstanding.find(request.id);
            return found == c.outstanding.end() || found->second.accepted;
        });
        const auto found = c.outstanding.find(request.id);
        pended = found != c.outstanding.end() && found->second.accepted;
        return std::make_shared<HostRequest>(m_Connection, request.id);
    }

private:
    std::shared_ptr<Connection> m_Connection;
    std::thread m_Reader;
};

} // namespace

NTSTATUS OpenHostChannel(const DeviceOpen& open, std::unique_ptr<DeviceChannel>& channel) {
    const int fd = ConnectKernelHost();
    if (fd < 0)
        return STATUS_OBJECT_NAME_NOT_FOUND; // no kernel host: no device of that name
    auto connection = std::make_shared<Connection>(fd);
    WireMessage message;
    message.kind = WireKind::Open;
    message.access = open.access;
    message.share = open.share;
    message.flags = open.flags;
    message.payload.assign(reinterpret_cast<const char*>(open.name.data()),
                           open.name.size() * sizeof(char16_t));
    if (!connection->link.Send(message) || !connection->link.Receive(message) ||
        message.kind != WireKind::Opened)
        return STATUS_DEVICE_NOT_CONNECTED;
    if (!NT_SUCCESS(message.status))
        return message.status;
    channel = std::make_unique<HostChannel>(std::move(connection));
    return STATUS_SUCCESS;
}

bool KernelControl(std::string_view command, std::string& reply, std::string_view data) {
    const int fd = ConnectKernelHost();
    if (fd < 0)
        return false;
    WireLink link(fd);
    WireMessage message;
    message.kind = WireKind::Control;
    message.payload.assign(command);
    message.information = command.size();
    message.payload.append(data);
    if (!link.Send(message) || !link.Receive(message) || message.kind != WireKind::ControlReply)
        return false;
    reply = std::move(message.payload);
    return message.status == 0;
}

bool KernelHostRunning() {
    std::string reply;
    return KernelControl("ping", reply);
}

} // namespace qp::km
