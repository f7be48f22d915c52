// The device core inside one process, where the platform's ports, shell, dialogs and message
// boxes are replaced: port lists, the save prompt, opening the file after the job, messages
// and the hex names of the colour lists.
#include "devicehost.h"
#include "devplat.h"
#include "pstext.h"
#include "qp/error.h"
#include "tiffdevice.h"

#include <gtest/gtest.h>

using namespace devicetest;
using namespace quintrel::device;

namespace {

// Runs a TiffDevice directly in the test process, with plat::TestHooks taking the place of the
// port list, message boxes, save dialog and shell. The fixture's hooks append what they are given
// to its vectors, and m_Answer decides what the save dialog returns. A test sets fields of
// m_Record, runs Job and then PostJob with that same record, and checks the set-up text and the
// recorded calls. The last test needs no device and checks the two text helpers alone.
struct Box {
    std::string text, caption;
    unsigned type;
};

class TiffCore : public ::testing::Test {
protected:
    // The hooks capture this, so TearDown has to replace them before the fixture goes away.
    // Calls() is emptied here because tests count its messages from zero, and the defaults are
    // loaded last so that each test changes only the fields it cares about.
    void SetUp() override {
        m_Machine.ShipDeviceFolder("Rastoon");
        auto& hooks = plat::TestHooks();
        hooks = plat::Hooks{};
        hooks.messageBox = [this](std::string_view text, std::string_view caption, unsigned type) {
            m_Boxes.push_back({std::string(text), std::string(caption), type});
        };
        hooks.shellOpen = [this](std::string_view path) { m_Opened.emplace_back(path); };
        hooks.saveDialog = [this](const plat::SaveDialogRequest& request) {
            m_Prompts.push_back(request);
            return m_Answer;
        };
        m_Device.ReceiveHandle(HOST_MESSAGE, reinterpret_cast<void*>(&HostMessage));
        m_Device.ReceiveHandle(HOST_RESTART, reinterpret_cast<void*>(&HostRestart));
        Calls() = Record{};
        m_Device.LoadPrinterDefaults(&m_Record);
    }
    void TearDown() override { plat::TestHooks() = plat::Hooks{}; }

    // Announces a job and collects the text of each PrinterPrePrep call until one returns 0. The
    // text is taken by the returned length, not up to a terminator.
    std::vector<SetupCall> Job(const std::string& title) {
        const std::string info = "\x01" + title + " 0";
        m_Device.JobInfo(info.c_str(), static_cast<int32_t>(info.size()));
        std::vector<SetupCall> calls;
        std::vector<char> buffer(DEVICE_FEED_BUFFER_SIZE);
        // The cap of eight calls ends the test even if the device never returns 0.
        for (int i = 0; i < 8; ++i) {
            int32_t length = 0;
            const int32_t result = m_Device.PrinterPrePrep(buffer.data(), static_cast<int32_t>(buffer.size()),
                                                           &length, &m_Record);
            calls.push_back({std::string(buffer.data(), static_cast<std::size_t>(length)), result, 0});
            if (result == 0)
                break;
        }
        return calls;
    }
    void PostJob() {
        char buffer[64];
        int32_t length = 0;
        m_Device.PrinterPostJob(buffer, sizeof buffer, &length, &m_Record);
    }
    fs::path OutputFolder() const { return m_Machine.DriveC() / "NRVL" / "TIFFOut"; }

    MachineFolder m_Machine;
    TiffDevice m_Device;
    DeviceJobSettings m_Record{};
    std::vector<Box> m_Boxes;
    std::vector<std::string> m_Opened;
    std::vector<plat::SaveDialogRequest> m_Prompts;
    // Without a value it plays the user pressing Cancel in the save dialog.
    std::optional<std::string> m_Answer;
};

} // namespace

TEST_F(TiffCore, PortsListOnlyParallelPortsAndReportFailure) {
    // Only LPT1: and LPT2: come back; lpt3: is dropped because the prefix is matched with its
    // case.
    plat::TestHooks().enumPorts = [](std::vector<std::string>& names) {
        names = {"LPT1:", "COM1:", "FILE:", "LPT2:", "lpt3:"};
        return true;
    };
    PortNode* first = nullptr;
    EXPECT_EQ(m_Device.GetPorts(&first), 2);
    std::vector<std::string> names;
    while (first) {
        names.emplace_back(first->name);
        // The caller owns the nodes and releases each with std::free, so next has to be read
        // before its node is freed.
        PortNode* next = first->next;
        std::free(first);
        first = next;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"LPT1:", "LPT2:"}));

    plat::TestHooks().enumPorts = [](std::vector<std::string>&) {
        // The message shows the last error in lower-case hex without a prefix, so 0x7B reads 7b.
        qp::SetLastError(0x7B);
        return false;
    };
    EXPECT_EQ(m_Device.GetPorts(&first), 0);
    EXPECT_EQ(first, nullptr);
    ASSERT_EQ(m_Boxes.size(), 1u);
    EXPECT_EQ(m_Boxes[0].text, "Error Enumerating Ports: 7b");
    EXPECT_EQ(m_Boxes[0].caption, "Quintrel 2000");
    EXPECT_TRUE(m_Boxes[0].type & 0x1000); // system-modal
}

TEST_F(TiffCore, PromptChoosesTheNameOrFlushesTheJob) {
    m_Record.specific.tiff.existsPolicy = 0;
    fs::create_directories(OutputFolder());
    // With policy 0, an existing file for page 0 is what brings up the prompt.
    std::ofstream(OutputFolder() / "Report0.TIF") << "x";
    // The extension of the answer is cut and %d.TIF put in its place, so Other.tif becomes
    // Other%d.TIF. The dot in the folder name chosen.v2 must survive that cut.
    m_Answer = (m_Machine.Root() / "chosen.v2" / "Other.tif").string();
    auto calls = Job("Report");
    ASSERT_EQ(m_Prompts.size(), 1u);
    EXPECT_EQ(m_Prompts[0].title, "Report0.TIF exists, choose another name");
    EXPECT_EQ(m_Prompts[0].filter, "TIFF Files (*.TIF)|*.TIF|All Files *.*|*.*||");
    EXPECT_NE(
        calls[0].text.find("filename=" + (m_Machine.Root() / "chosen.v2" / "Other").string() + "%d.TIF)"),
        std::string::npos)
        << calls[0].text;
    PostJob();

    m_Answer.reset(); // Cancel
    calls = Job("Report");
    ASSERT_EQ(calls.size(), 2u);
    // After Cancel the text begins with flushjob and names no output device, so the job is thrown
    // away instead of written.
    EXPECT_EQ(calls[0].text.rfind("flushjob\r\n", 0), 0u);
    EXPECT_EQ(calls[0].text.find("OutputDevice"), std::string::npos);
    EXPECT_NE(calls[0].text.find("ExternalCommand {pop} if"), std::string::npos);
}

TEST_F(TiffCore, ViewFileOpensTheFirstPageAfterTheJob) {
    m_Record.specific.tiff.existsPolicy = 2;
    // Set before Job, because EndOfJob reads viewFile from m_Job and not from the record it is
    // passed.
    m_Record.specific.tiff.viewFile = 1;
    Job("Shown");
    PostJob();
    ASSERT_EQ(m_Opened.size(), 1u);
    EXPECT_EQ(m_Opened[0], (OutputFolder() / "Shown0.TIF").string());

    m_Record.specific.tiff.viewFile = 0;
    Job("Hidden");
    PostJob();
    EXPECT_EQ(m_Opened.size(), 1u);
}

TEST_F(TiffCore, MessagesAreCutAndSentAsText) {
    // HostMessage formats its arguments and cuts the 3000 characters to 1023, while HostText below
    // sends its text untouched, so the %s in it stays literal.
    m_Device.HostMessage(1, "%s", std::string(3000, 'm').c_str());
    ASSERT_EQ(Calls().messages.size(), 1u);
    EXPECT_EQ(Calls().messages[0].text.size(), 1023u);
    m_Device.HostText(2, "PlateColor: 100%s");
    EXPECT_EQ(Calls().messages[1].text, "PlateColor: 100%s");
}

TEST(DeviceText, HexNamesAndPostScriptStrings) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A pair that is not hex gives a zero byte, a single digit left at the end is dropped, a
    // carriage return ends the decoding, and text without angle brackets is left alone.
    const Case hex[] = {
        {"<4142>", "AB"}, {"<41zz42>", "A\0B"}, {"<414>", "A"}, {"<41\r42>", "A"}, {"Plain", "Plain"},
    };
    for (const Case& c : hex) {
        std::string text = c.in;
        DecodeHexString(text);
        // strlen stops at the zero byte inside A\0B and gives 1, so 2 is added for that row to
        // compare all three bytes.
        EXPECT_EQ(text, std::string(c.out, std::strlen(c.out) + (std::string(c.in) == "<41zz42>" ? 2 : 0)))
            << c.in;
    }
    // Parentheses and the backslash get a backslash in front, and the newline becomes its octal
    // escape \012.
    EXPECT_EQ(PsString("a(b)c\\d\n"), "a\\(b\\)c\\\\d\\012");
}
