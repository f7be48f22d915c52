// The in-process device channel: each request becomes a km::UserFile request, whose completion
// (on whichever thread completes the IRP) hands the reply on.
#include "kernel_user.h"

namespace qp::km {
namespace {

class LocalRequest final : public DeviceRequest {
public:
    explicit LocalRequest(std::shared_ptr<UserFile::Request> request) : m_Request(std::move(request)) {}
    void Cancel() override { m_Request->Cancel(); }

private:
    std::shared_ptr<UserFile::Request> m_Request;
};

class LocalChannel final : public DeviceChannel {
public:
    explicit LocalChannel(std::unique_ptr<UserFile> file) : m_File(std::move(file)) {}

    std::shared_ptr<DeviceRequest> Start(const DeviceCall& call, bool& pended, ReplyDone done) override {
        std::shared_ptr<UserFile::Request> request = Send(call);
        pended = request->Pended();
        const bool returnsData = call.major != IRP_MJ_WRITE;
        // The callback holds the request until it has run, which Notify guarantees once.
        request->Notify([request, returnsData, done = std::move(done)] {
            done(DeviceReply{request->Status(), request->Information(),
                             returnsData ? request->Output() : std::string()});
        });
        return std::make_shared<LocalRequest>(std::move(request));
    }

private:
    std::shared_ptr<UserFile::Request> Send(const DeviceCall& call) {
        switch (call.major) {
        case IRP_MJ_WRITE:
            return m_File->Write(call.input);
        case IRP_MJ_DEVICE_CONTROL:
            return m_File->DeviceIoControl(call.code, call.input, call.length);
        default:
            return m_File->Read(call.length);
        }
    }

    std::unique_ptr<UserFile> m_File;
};

} // namespace

NTSTATUS OpenLocalChannel(const DeviceOpen& open, std::unique_ptr<DeviceChannel>& channel) {
    std::unique_ptr<UserFile> file;
    const NTSTATUS status = UserFile::Open(open.name, file);
    if (NT_SUCCESS(status))
        channel = std::make_unique<LocalChannel>(std::move(file));
    return status;
}

} // namespace qp::km
