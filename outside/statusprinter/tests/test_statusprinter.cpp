// The status-protocol printer answers a request frame with the asked keys in reply blocks that
// the host's join makes one text again; it ignores other data and stays quiet when silent.
#include "statusprinter.h"

#include "statusmon/protocol.h"

#include <gtest/gtest.h>

using namespace statusprinter;

namespace {

std::string Joined(std::string reply) {
    std::vector<uint8_t> bytes(reply.begin(), reply.end());
    const std::size_t length = statusmon::JoinReplyBlocks(bytes, bytes.size());
    return length > 2 ? std::string(bytes.begin() + 2, bytes.begin() + static_cast<std::ptrdiff_t>(length))
                      : "";
}

std::string Frame(std::string_view keys) {
    const auto frame = *statusmon::BuildStatusFrame(keys);
    return std::string(frame.begin(), frame.end());
}

} // namespace

TEST(StatusPrinter, AnswersTheAskedKeysInBlocks) {
    StatusResponder printer({{"PID", "K1"}, {"CHD", "5"}, {"DWS", "0"}});
    const std::string reply = printer.Answer(Frame("SSR=CHD,PID,TNK;"));
    EXPECT_EQ(reply.substr(0, 2), std::string("\0\x08", 2)) << "the first block holds one field";
    EXPECT_EQ(Joined(reply), "CHD:5;PID:K1;");
    EXPECT_EQ(printer.Answer("raw job bytes"), "");
    printer.Set("CHD", "7");
    EXPECT_EQ(Joined(printer.Answer(Frame("SSR=CHD;"))), "CHD:7;");
    printer.SetMode(Mode::Silent);
    EXPECT_EQ(printer.Answer(Frame("SSR=CHD;")), "");
    EXPECT_EQ(DeviceId({"K1", "QMRS,HXRaster3", "20"}), "MFG:Mervan;MDL:K1;CMD:QMRS,HXRaster3;STA:20;");
}
