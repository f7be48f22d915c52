// Make Composite jobs with the real TIFF and PDF devices (loaded by file name from the build)
// over the console's test interpreter: a job without plate comments runs through the band-mode
// pass, produces nothing, ends Failed with the device's message, and queues no composite job;
// the next job prints.
#include "ConsoleFolder.h"

#include "qp/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ripdesk;

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

struct ModeCase {
    const char* library;  // the device library as built
    const char* device;   // its device name
    const char* folder;   // its device folder, shipped under data/devices
    const char* settings; // the shipped device-specific settings file there
};

const ModeCase kCases[] = {
    {"Rastoon.so", "TIFF File", "Rastoon", "FFIT0.dat"},
    {"Vellix.so", "PDF File", "VELLIX", "FDP1.dat"},
};
constexpr char kMessage[] = "ERROR: no separations found. No output generated";

const char* kJob = "%!PS-Adobe-3.0\n%%Title: Plates\n%%EndComments\n%%EndSetup\n"
                   "%%FAKE text the job body\n%%FAKE pages 1 4 4\n%%EOF\n";

// The devices find their folders from the current folder, as the console's start-up leaves it;
// the test's own is put back afterwards.
class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& folder) : m_Previous(fs::current_path()) { Enter(folder); }
    ~CurrentFolder() { Enter(m_Previous); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    static void Enter(const fs::path& folder) {
        qp::SetCurrentDirectoryA(qp::ToWindowsPath(folder).c_str());
        fs::current_path(folder);
    }
    fs::path m_Previous;
};

void SetMakeComposite(DeviceJobSettings& settings, const ModeCase& c) {
    const bool tiff = std::string_view(c.folder) == "Rastoon";
    (tiff ? settings.specific.tiff.makeComposite : settings.specific.pdf.makeComposite) = 1;
}

} // namespace

TEST(ModeJobs, ACompositeJobWithoutPlatesEndsFailedAndTheNextJobPrints) {
    const char* bin = std::getenv("QUINTREL_BIN_DIR");
    const char* source = std::getenv("QUINTREL_SOURCE_DIR");
    ASSERT_TRUE(bin && source);
    for (const ModeCase& c : kCases) {
        SCOPED_TRACE(c.device);
        const fs::path library = fs::path(bin) / c.library;
        if (!fs::exists(library))
            GTEST_SKIP() << c.library << " is not built";
        // The console's folder on the machine's C: drive, where the devices find their folders.
        ConsoleFolder folder(true, false);
        const fs::path console = qp::DriveFolder('C') / "QUINTREL";
        fs::create_directories(console);
        fs::copy_file(folder / "jawsnt.so", console / "jawsnt.so");
        fs::create_symlink(fs::absolute(library), console / c.library);
        fs::copy(fs::path(source) / "data" / "devices" / c.folder, console / c.folder,
                 fs::copy_options::recursive);
        const std::string ini =
            std::string("[Printer]\r\nDefaultDLL=") + c.library + "\r\nDefaultPrinter=" + c.device +
            "\r\n[ScanDirectories]\r\nNumberOfScanDirs=0\r\n[PMScanners]\r\nNumberPMScanners=0\r\n"
            "[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\nMaxJobsInQueue=100\r\n"
            "[LogSettings]\r\nLogFileName=ripdesk.log\r\n";
        WriteText(console / "RipDesk.INI", ini);
        hostsys::SetWorkingFolder("C:\\QUINTREL");
        CurrentFolder current(console);
        folder.Start(ini);
        folder.StartEngine();

        FolderScannerRecord record;
        hostsys::CopyText(record.jobSettings.deviceName, sizeof record.jobSettings.deviceName, c.device);
        hostsys::CopyText(record.jobSettings.calibration, sizeof record.jobSettings.calibration, "*");
        const std::string shipped = qp::test::ReadHostFile(console / c.folder / c.settings);
        ASSERT_EQ(shipped.size(), sizeof record.jobSettings.specific.raw);
        std::memcpy(record.jobSettings.specific.raw, shipped.data(), shipped.size());
        DeviceJobSettings plain = record.jobSettings;
        SetMakeComposite(record.jobSettings, c);
        WriteText(console / "plates.ps", kJob);
        InsertJob("C:\\QUINTREL\\plates.ps", kSourceHotFolder, &record, 0);
        ASSERT_TRUE(folder.AllPrinted());
        // A job without the mode after it runs through the same device and prints.
        record.jobSettings = plain;
        WriteText(console / "plain.ps", kJob);
        InsertJob("C:\\QUINTREL\\plain.ps", kSourceHotFolder, &record, 0);
        ASSERT_TRUE(folder.AllPrinted());

        std::vector<std::string> status;
        {
            std::lock_guard lock(folder.Queue().Lock());
            for (const QueueEntryPtr& e : folder.Queue().Entries())
                status.push_back(e->statusText);
        }
        EXPECT_THAT(status, ::testing::ElementsAre(kStatusFailed, kStatusPrinted)) << "no composite job";
        EXPECT_THAT(folder.BoxTexts(), ::testing::ElementsAre(kMessage));
        EXPECT_THAT(folder.Messages().Text(), HasSubstr(kMessage));
        // The mode job ran in band mode and the plain job after it in the normal mode.
        const std::string input = folder.JawsInput();
        const std::string body = "%%FAKE text the job body";
        EXPECT_NE(input.find(body), input.rfind(body));
        EXPECT_FALSE(fs::exists(console / "COMPOSITEPS" / "PSComposite0.PS"));
    }
}
