// The status fetch over a scripted provider on the fake clock: the device-ID checks, the
// request and the listening, the busy grace of parallel ports, the complete-reply rule of
// models that drain the port, the closing frames and the IEEE 1394 counters.
#include "fetch.h"
#include "portkind.h"

#include "statusmon/codes.h"
#include "statusmon/protocol.h"

#include "qp/registry.h"
#include "qp/sync.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <deque>

using namespace linkora;
using namespace statusmon;

namespace {

// A port whose printer gives a device ID and answers reads from a queue; it records writes.
class ScriptedProvider final : public PortProvider {
public:
    explicit ScriptedProvider(int kind) : m_Kind(kind) {}
    int Kind() const override { return m_Kind; }
    bool Open(std::string_view, qp::HANDLE& handle, std::string_view) override {
        ++opens;
        // No method of this class looks at the handle; 1 just has to differ from
        // INVALID_HANDLE_VALUE. Each failing open uses up one of openFails, and opens counts
        // failed attempts too.
        handle = openFails > 0 ? qp::INVALID_HANDLE_VALUE : reinterpret_cast<qp::HANDLE>(1);
        if (openFails > 0) {
            --openFails;
            return false;
        }
        return true;
    }
    bool Write(qp::HANDLE, std::span<const uint8_t> data, qp::DWORD& written, int,
               const std::atomic<bool>&) override {
        writes.emplace_back(data.begin(), data.end());
        written = static_cast<qp::DWORD>(data.size());
        return true;
    }
    bool Read(qp::HANDLE, std::span<uint8_t> buffer, qp::DWORD& length, uint32_t) override {
        length = 0;
        // An empty queue is a successful read of zero bytes: a quiet printer, not a broken port.
        if (replies.empty())
            return true;
        const std::string r = replies.front();
        replies.pop_front();
        std::copy(r.begin(), r.end(), buffer.begin());
        // The block is joined inside the caller's buffer, so the length reported is the joined one
        // and not the size of the queued string.
        length = static_cast<qp::DWORD>(JoinReplyBlocks(buffer, r.size()));
        return true;
    }
    void Close(qp::HANDLE) override { ++closes; }
    bool GetDeviceId(qp::HANDLE, std::span<uint8_t> buffer, qp::DWORD& length) override {
        std::copy(deviceId.begin(), deviceId.end(), buffer.begin());
        length = static_cast<qp::DWORD>(deviceId.size());
        return !deviceId.empty();
    }

    std::string deviceId = "MFG:Mervan;MDL:K1;CMD:QMRS,HXRaster3;";
    std::deque<std::string> replies;
    std::vector<std::vector<uint8_t>> writes;
    int openFails = 0;
    int opens = 0;
    int closes = 0;

private:
    int m_Kind;
};

std::string Block(std::string_view text) {
    const auto b = ReplyBlock(text);
    return std::string(b.begin(), b.end());
}

struct Fixture {
    qp::test::Machine machine{"win98"};
    qp::FakeClockScope clock{1000};
    PortStatusContext context;
    ScriptedProvider* port = nullptr;
    std::array<uint8_t, kReplyBuffer> reply{};
    std::size_t length = 0;

    Fixture(int kind, uint32_t flags, std::string_view portName) {
        qp::Clock::SetAutoAdvance(true);
        qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Printers\\K1",
                          "Attributes", 0x800);
        auto provider = std::make_unique<ScriptedProvider>(kind);
        // The raw pointer is taken before the move, because context owns the provider afterwards.
        // It stays valid as long as context keeps that provider.
        port = provider.get();
        context.provider = std::move(provider);
        context.flags = flags;
        context.modelName = "K1";
        context.frame = *BuildStatusFrame("SSR=PID,CHD;");
        context.table = ReplyKeyTable::Build("SSR=PID,CHD;");
        m_Port = std::string(portName);
    }
    // context lives on between calls, so the grace time, fullReplySeen and the count of failed
    // opens carry over from one fetch to the next, as between polls.
    int16_t Fetch(FetchMode mode = FetchMode::Poll) {
        return FetchPortStatus(context, reply, length, mode, m_Port, "K1");
    }
    std::string Text() const {
        // The text starts after two leading bytes. With a length below 2 the end of the range
        // would lie before its start.
        return length > 2 ? std::string(reply.begin() + 2, reply.begin() + length) : "";
    }

private:
    std::string m_Port;
};

} // namespace

TEST(LinkoraFetch, DeviceIdDecidesBeforeTheRequest) {
    struct Case {
        const char* deviceId;
        uint32_t flags;
        int16_t code;
    };
    // The model is K1. Besides a matching MDL, or kAnyMdl, CMD needs QMRS together with a raster
    // command or PLOX; QMRS or HXRaster3 alone is refused. STA is hexadecimal, so 01 has bit 0 set
    // and 20 is 32.
    const Case cases[] = {
        {"MDL:K1;CMD:QMRS,HXRaster3;", 0, status::kReplyPresent},
        {"MDL:K1;CMD:HXRaster3;", 0, status::kNoDeviceId},
        {"MDL:K1;CMD:QMRS;", 0, status::kNoDeviceId},
        {"MDL:K1;CMD:QMRS,PLOX;", 0, status::kReplyPresent},
        {"MDL:K2;CMD:QMRS,HXRaster;", 0, status::kOtherModel},
        {"MDL:K2;CMD:QMRS,HXRaster;", modelflag::kAnyMdl, status::kReplyPresent},
        {"MDL:K1;CMD:QMRS,HXRaster;STA:01;", 0, status::kStaBit0},
        {"MDL:K1;CMD:QMRS,HXRaster;STA:20;", modelflag::kNeedsSta, status::kSta32},
        {"MDL:K1;CMD:QMRS,HXRaster;STA:2;", modelflag::kSta2Busy, status::kSta2},
        {"CMD:QMRS,HXRaster;", 0, status::kNoDeviceId},
        {"", 0, status::kNoDeviceId},
    };
    for (const Case& c : cases) {
        Fixture f(kPortParallel, c.flags, "LPT1:");
        f.port->deviceId = c.deviceId;
        // A good reply waits in every row, so a refused row got its code from the device ID and
        // not from a silent printer.
        f.port->replies.push_back(Block("PID:K1;CHD:5;"));
        EXPECT_EQ(f.Fetch(), c.code) << c.deviceId;
        EXPECT_EQ(f.port->opens, f.port->closes) << "closed on every path";
        EXPECT_EQ(f.port->writes.size(), c.code == status::kReplyPresent ? 1u : 0u) << c.deviceId;
    }
    Fixture usb(kPortUsb, modelflag::kUsbAllowed | modelflag::kDeviceIdGrace, "USBPRN01");
    usb.port->deviceId.clear();
    EXPECT_EQ(usb.Fetch(), status::kUsbNoDeviceId);
}

TEST(LinkoraFetch, ParallelBusyGraceThenNoReplyThenAskAgain) {
    Fixture f(kPortParallel, 0, "LPT1:");
    EXPECT_EQ(f.Fetch(), status::kBusy);
    EXPECT_EQ(f.port->writes.size(), 1u);
    qp::Clock::Advance(2000);
    EXPECT_EQ(f.Fetch(), status::kBusy);
    EXPECT_EQ(f.port->writes.size(), 1u) << "while the grace runs it only listens";
    // The grace counts from the first fetch's request: after about 2000 ms it still runs, after
    // about 4500 ms it is over. kNoReply ends the round, and the next fetch sends a new request
    // and starts a new grace.
    qp::Clock::Advance(2500);
    EXPECT_EQ(f.Fetch(), status::kNoReply);
    EXPECT_EQ(f.Fetch(), status::kBusy);
    EXPECT_EQ(f.port->writes.size(), 2u) << "after the grace the request goes out again";
    f.port->replies.push_back(Block("PID:K1;"));
    EXPECT_EQ(f.Fetch(), status::kReplyPresent);
    EXPECT_EQ(f.Text(), "PID:K1;");
    // Without kDrainAndChd a reply with PID alone counts as complete, although the table also has
    // CHD.
    EXPECT_TRUE(f.context.fullReplySeen);
    // A complete reply seen: the next polls only listen, and a quiet printer is nothing new.
    EXPECT_EQ(f.Fetch(), status::kNothingNew);
    EXPECT_EQ(f.port->writes.size(), 2u);
}

TEST(LinkoraFetch, DrainModelsNeedChdForACompleteReply) {
    Fixture f(kPortUsb, modelflag::kUsbAllowed | modelflag::kDrainAndChd, "USBPRN01");
    // The first read finds nothing and a later one brings the block. With kDrainAndChd set, a
    // reply without CHD is delivered but not counted as complete.
    f.port->replies = {"", Block("PID:K1;")};
    EXPECT_EQ(f.Fetch(), status::kReplyPresent);
    EXPECT_FALSE(f.context.fullReplySeen);
    f.port->replies = {"", Block("PID:K1;CHD:2;")};
    EXPECT_EQ(f.Fetch(), status::kReplyPresent);
    EXPECT_TRUE(f.context.fullReplySeen);
    // A USB printer that stays quiet before a complete reply is a missing reply.
    Fixture quiet(kPortUsb, modelflag::kUsbAllowed, "USBPRN01");
    EXPECT_EQ(quiet.Fetch(), status::kNoReply);
}

TEST(LinkoraFetch, ClosingFramesAndIeeeCounters) {
    Fixture f(kPortUsb, modelflag::kUsbAllowed | modelflag::kDrainAndChd, "USBPRN01");
    // Closing reports kGoodReply with no reply queued, and the closing frame is the one thing
    // written.
    EXPECT_EQ(f.Fetch(FetchMode::Closing), status::kGoodReply);
    ASSERT_EQ(f.port->writes.size(), 1u);
    EXPECT_EQ(f.port->writes[0], ClosingFrame(true));

    Fixture ieee(kPortIeee1394, modelflag::kIeee1394Allowed, "MVHX1394_001");
    // The number is large enough for every open below to fail. Three fetches are pending, the
    // fourth gives kOpenFailed and resets the count, and the fifth is pending again.
    ieee.port->openFails = 100;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ieee.Fetch(), status::kIeeeOpenPending) << i;
    EXPECT_EQ(ieee.Fetch(), status::kOpenFailed);
    EXPECT_EQ(ieee.Fetch(), status::kIeeeOpenPending) << "the count starts again";
}
