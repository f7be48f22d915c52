// Make Composite on the printer device through the built Inkhaven.so: a pre-separated job's gray
// plates become the composite file of the printer (its band device, the job's DEFG colour
// space, the closing comment), queued through the insert-job callback with the settings' job
// number; a cancelled job leaves nothing behind.
#include "devicehost.h"
#include "packbits.h"
#include "spotcolours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace devicetest;

namespace {

constexpr int kWidth = 16, kHeight = 4, kBandLines = 2;
constexpr int32_t kJobNumber = 42;

class InkhavenComposite : public ::testing::Test {
protected:
    void SetUp() override {
        folder.ShipDeviceFolder("MERVANK1");
        ASSERT_TRUE(device.Loaded());
        ASSERT_EQ(device.SelectPrinterNum(0), 1);
        device.Bind(&console);
        device.ReceiveHandle(HOST_INSERT_JOB, reinterpret_cast<void*>(&HostInsert));
        device.LoadPrinterDefaults(&record, 0);
        record.specific.printer.makeComposite = 1;
        record.specific.printer.compositeJobNumber = kJobNumber;
        RunPrePrep(device, record);
        RunPrePrep(device, record);
    }

    // One gray plate page in bands, every byte `ink`; cancelled from band `cancelAt` on.
    void Plate(const char* name, uint8_t ink, int cancelAt = kHeight) {
        SendGrayPlate(device, name, ink, kWidth, kHeight, kBandLines, cancelAt);
    }

    void EndJob() {
        device.ParserFunc(PARSER_EOF, nullptr);
        char buffer[64] = {};
        int32_t length = 0;
        device.PrinterPostJob(buffer, sizeof buffer, &length, &record);
    }

    MachineFolder folder;
    DeviceLibrary device{"Inkhaven.so"};
    InterpreterStartRecord console{};
    DeviceJobSettings record{};
};

TEST_F(InkhavenComposite, PlatesBecomeThePrintersCompositeJobAtTheHeadOfTheQueue) {
    Plate("Cyan", 0x40);
    Plate("Black", 0xff);
    EndJob();

    ASSERT_EQ(Calls().inserted.size(), 1u);
    EXPECT_TRUE(Calls().queued.empty());
    const QueuedFile& job = Calls().inserted.front();
    EXPECT_EQ(job.path, "COMPOSITEPS\\PSComposite0.PS");
    EXPECT_EQ(job.source, 3);
    EXPECT_EQ(job.jobNumber, kJobNumber);
    EXPECT_EQ(job.settings.specific.printer.makeComposite, 0);
    EXPECT_EQ(job.settings.colourMode, 3);
    EXPECT_EQ(job.settings.screening, -1);
    EXPECT_EQ(job.settings.useDocumentSettings, 0);
    EXPECT_EQ(job.settings.xResolution, 600);

    const std::string fixture = qp::test::ReadHostFile(fs::path(QUINTREL_DEVICES_SOURCE_DIR) / "devices" /
                                                       "inkjet" / "tests" / "fixtures" / "InkComposite.PS");
    EXPECT_EQ(qp::test::ReadHostFile(folder.Work() / "COMPOSITEPS" / "PSComposite0.PS"), fixture);
    for (const char* plane : {"Cyan", "Magenta", "Yellow", "Black"})
        EXPECT_TRUE(fs::exists(folder.Work() / "COMPOSITEPS" / (std::string(plane) + "0_0.img"))) << plane;
}

TEST_F(InkhavenComposite, ACancelledJobQueuesNothingAndLeavesNoFiles) {
    // The first page is composed when its first plate name repeats; the second is cancelled.
    Plate("Cyan", 0x40);
    Plate("Black", 0xff);
    Plate("Cyan", 0x40);
    Plate("Black", 0xff, kBandLines);
    EndJob();

    EXPECT_TRUE(Calls().inserted.empty());
    EXPECT_TRUE(Calls().queued.empty());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder.Work() / "COMPOSITEPS", error))
        ADD_FAILURE() << entry.path();
}

// A spot plate of a colour the library holds in RGB: the composite page gets the spot layer in
// the printer's own CIE space, painted before the masked CMYK image, from three more image files
// that hold the colour's X, Y and Z as absorption.
TEST_F(InkhavenComposite, AnRgbSpotPlateBecomesThePrintersSpotLayer) {
    folder.Write("MERVANK1/SPOTCOLOR.CFG", "Leaf|0.000|255.000|0.000|0.000|R\r\n");
    Plate("Cyan", 0x40);
    Plate("Leaf", 0xff);
    EndJob();

    ASSERT_EQ(Calls().inserted.size(), 1u);
    const std::string fixture =
        qp::test::ReadHostFile(fs::path(QUINTREL_DEVICES_SOURCE_DIR) / "devices" / "inkjet" / "tests" /
                               "fixtures" / "InkCompositeRgbSpot.PS");
    EXPECT_EQ(qp::test::ReadHostFile(folder.Work() / "COMPOSITEPS" / "PSComposite0.PS"), fixture);
    const auto xyz = quintrel::device::RgbToXyz(0, 255, 0);
    const char* layer[] = {"Red0_0.img", "Green0_0.img", "Blue0_0.img"};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::string packed = qp::test::ReadHostFile(folder.Work() / "COMPOSITEPS" / layer[k]);
        std::vector<uint8_t> plane(kWidth * kHeight * 2);
        auto length = static_cast<int32_t>(packed.size());
        ASSERT_TRUE(quintrel::device::PackBitsDecode(reinterpret_cast<const uint8_t*>(packed.data()),
                                                     plane.data(), &length, plane.size()))
            << layer[k];
        ASSERT_EQ(length, kWidth * kHeight) << layer[k];
        const double absorption = 255 * std::clamp(1 - xyz[k] / 100.0, 0.0, 1.0);
        for (int i = 0; i < length; ++i)
            ASSERT_NEAR(plane[std::size_t(i)], absorption, 1) << layer[k] << " byte " << i;
    }
}

} // namespace

namespace {

std::vector<std::string> MessagesAtLevel1() {
    std::vector<std::string> texts;
    for (const Message& m : Calls().messages)
        if (m.level == 1)
            texts.push_back(m.text);
    return texts;
}

} // namespace

TEST_F(InkhavenComposite, ANewCustomColourAndAnUnknownSpotQuestionAreLogged) {
    Calls().messages.clear();
    std::string custom = "0.1 0.2 0.3 0.4 (Deep Ink)";
    device.ParserFunc(PARSER_CMYK_CUSTOM_COLOR, custom.data());
    device.ParserFunc(PARSER_CMYK_CUSTOM_COLOR, custom.data()); // known now: no second line
    EXPECT_EQ(Command(device, record, "STCSTCLR 0 0 0 0 No Such Ink"), 0);
    EXPECT_EQ(MessagesAtLevel1(),
              (std::vector<std::string>{"Spot Color: Deep Ink not in database\r\n",
                                        "WARNING: No Such Ink not found in internal table\n"}));
    std::string answer;
    EXPECT_EQ(Command(device, record, "STCSTCLR 0 0 0 0 Deep Ink", &answer), 1);
    EXPECT_EQ(answer, "(CMYK) 0.100000 0.200000 0.300000 0.400000 (Deep Ink)");
}
