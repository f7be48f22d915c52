// Rastoon with the nesting library: the parameters handed to it come from the record of the
// job about to run, and nesting code larger than the console's buffer arrives whole over
// further set-up calls.
#include "devicehost.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace devicetest;

namespace {

class RastoonNesting : public ::testing::Test {
protected:
    void SetUp() override {
        m_Machine.ShipDeviceFolder("Rastoon");
        fs::copy_file(QUINTREL_TEST_TESSARAY, m_Machine.Work() / "Tessaray.so");
        m_Log = m_Machine.Root() / "nest.log";
        m_LogEnv.emplace("QUINTREL_TEST_NEST_LOG", m_Log.string());
        m_Device = std::make_unique<DeviceLibrary>("Rastoon.so");
        ASSERT_TRUE(m_Device->Loaded());
        m_Device->Bind(&m_Start);
        m_Device->LoadPrinterDefaults(&m_Record, 0);
        m_Record.specific.tiff.existsPolicy = 2;
    }
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::ifstream in(m_Log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    MachineFolder m_Machine;
    fs::path m_Log;
    std::optional<qp::test::ScopedEnv> m_LogEnv;
    std::optional<qp::test::ScopedEnv> m_BytesEnv{std::in_place, "QUINTREL_TEST_NEST_BYTES", std::nullopt};
    std::unique_ptr<DeviceLibrary> m_Device;
    InterpreterStartRecord m_Start{};
    DeviceJobSettings m_Record{};
};

} // namespace

TEST_F(RastoonNesting, ParametersFollowTheRecordOfTheJob) {
    struct Case {
        int nestingOn;
        int override;
        int useDocumentSettings;
        const char* expected;
    };
    const Case cases[] = {
        {1, 1, 0, "720 1440 95"},
        {1, 0, 0, "-1 0 0"}, // nesting on, sizes from the job's own comments
        {0, 1, 0, "0 0 0"},
        {1, 1, 1, "0 0 0"}, // a job with its own settings nests only when it asks
    };
    for (const Case& c : cases) {
        TiffDeviceSettings& s = m_Record.specific.tiff;
        s.nestingOn = c.nestingOn;
        s.nestingOverride = c.override;
        s.nestingMediaWidth = 720;
        s.nestingMediaHeight = 1440;
        s.nestingPercent = 95;
        m_Record.useDocumentSettings = c.useDocumentSettings;
        EXPECT_EQ(m_Device->NesterCode("C:\\QUINTREL\\QNDOC1.P_", &m_Record), 0);
        ASSERT_FALSE(Log().empty());
        EXPECT_EQ(Log().back(), c.expected);
    }
}

TEST_F(RastoonNesting, LongNestingCodeArrivesWholeOverFurtherCalls) {
    m_BytesEnv.emplace("QUINTREL_TEST_NEST_BYTES", "50000");
    m_Record.specific.tiff.nestingOn = 1;
    ASSERT_EQ(m_Device->NesterCode("C:\\QUINTREL\\QNDOC7.P_", &m_Record), 1);
    m_Device->JobInfo("\x01Nested 0", 9);
    const auto calls = RunPrePrep(*m_Device, m_Record);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text.size(), static_cast<std::size_t>(DEVICE_FEED_BUFFER_SIZE));
    EXPECT_EQ(calls[0].result, 1);
    EXPECT_EQ(calls[1].result, 1);
    EXPECT_EQ(calls[2].result, 0);
    const std::string all = Joined(calls);
    const auto begin = all.find("%%NestingBegin C:\\QUINTREL\\QNDOC7.P_");
    const auto end = all.find("%%NestingEnd");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_GT(end - begin, 49000u);
    // The code follows the gate-open line and precedes the settings that the gate admits.
    EXPECT_LT(all.find("ExternalCommand {pop} if"), begin);
    EXPECT_GT(all.find("OrvidDeviceInfoDict"), end);
}
