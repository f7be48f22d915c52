// The spooler's despool to a USB port: a job printed to a printer on USBPRN01 goes through the
// built port monitor, registered as the kit installs it, to the port device, whole and in order;
// a port that cannot take the job leaves it queued with the error bit.
#include "monitorkit.h"
#include "testport.h"

#include "qp/despool.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/kernel.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/test/kernel.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace qp;
namespace fs = std::filesystem;

class DespoolUsb : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vornmon::test::SeedPortKey("USBPRN01", "5&1", 1));
        ASSERT_TRUE(vornmon::test::RegisterMonitor(machine));
        ASSERT_TRUE(spool::AddLocalPrinter("Mervan HX K1", "USBPRN01")) << GetLastError();
    }

    DWORD Print(const std::string& data) {
        spool::Printer printer("Mervan HX K1");
        DOC_INFO_1A doc{const_cast<LPSTR>("plot"), nullptr, const_cast<LPSTR>("RAW")};
        const DWORD job = StartDocPrinterA(printer.get(), 1, reinterpret_cast<LPBYTE>(&doc));
        DWORD written = 0;
        EXPECT_TRUE(
            WritePrinter(printer.get(), const_cast<char*>(data.data()), DWORD(data.size()), &written));
        EXPECT_TRUE(EndDocPrinter(printer.get()));
        return job;
    }

    DWORD JobsQueued() {
        spool::Printer printer("Mervan HX K1");
        DWORD needed = 0, count = 0;
        EnumJobsA(printer.get(), 0, 100, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed);
        EnumJobsA(printer.get(), 0, 100, 1, buffer.data(), needed, &needed, &count);
        return count == 0 ? 0 : reinterpret_cast<JOB_INFO_1A*>(buffer.data())[0].Status;
    }

    test::Machine machine{"win98"};
    test::InProcessKernel kernel;
    vornmon::test::TestPort port{kernel.Model(), u"USBPRN01"};
};

TEST_F(DespoolUsb, AJobArrivesWholeAndInOrderAtThePrinter) {
    std::string data(100000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 13 % 253);
    port.ShortWrites(1000, 2);
    Print(data);
    EXPECT_EQ(spool::Pump(), 1u);
    EXPECT_EQ(port.Received().size(), data.size());
    EXPECT_EQ(port.Received(), data);
    EXPECT_FALSE(port.Open()) << "the port is free again for the next client";
    EXPECT_NE(test::ReadHostFile(spool::LogFile()).find("100000 bytes to USBPRN01"), std::string::npos);
}

TEST_F(DespoolUsb, APortThatTakesNothingLeavesTheJobQueuedWithTheErrorBit) {
    port.ShortWrites(0, 100);
    Print(std::string(5000, 'x'));
    EXPECT_EQ(spool::Pump(), 0u);
    EXPECT_TRUE(JobsQueued() & JOB_STATUS_ERROR);
    EXPECT_FALSE(port.Open());
}

} // namespace
