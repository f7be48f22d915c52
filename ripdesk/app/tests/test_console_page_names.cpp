// One job's TIFF pages never land on another job's file unless the user chose overwrite: the
// built RipDesk, the interpreter library and Rastoon print job "ovw1" (one page, "ovw10.TIF")
// and then job "ovw" with eleven pages, whose page 10 has that same name, under each exists
// policy of the device.
#include "ProgramRun.h"
#include "device_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

using namespace ripdesk;

namespace {

constexpr int kPages = 11;

// Black and one inch square for "ovw1", a gray mark on a wider page for each page of "ovw": the
// two jobs' files never have the same bytes.
const char* kOneJob = "%!PS-Adobe-3.0\n%%Title: ovw1\n%%Pages: 1\n%%EndComments\n"
                      "<< /PageSize [72 72] >> setpagedevice 0 setgray 0 0 72 72 rectfill showpage\n%%EOF\n";
const char* kElevenJob = "%!PS-Adobe-3.0\n%%Title: ovw\n%%Pages: 11\n%%EndComments\n"
                         "<< /PageSize [144 72] >> setpagedevice\n"
                         "11 { 0.5 setgray 10 10 36 36 rectfill showpage } repeat\n%%EOF\n";

struct Policy {
    const char* folder;                // hot folder and output folder
    int existsPolicy;                  // 0 prompt, 1 auto-rename, 2 overwrite
    std::vector<std::string> newNames; // the files job "ovw" must add
    bool keepsTheFirstJob;             // whether ovw1's page stays as it was
};

std::vector<std::string> PageNames(const std::string& stem) {
    std::vector<std::string> names;
    for (int page = 0; page < kPages; ++page)
        names.push_back(stem + std::to_string(page) + ".TIF");
    return names;
}

// The user is not there to answer the prompt: the console's dialog is cancelled and the job is
// flushed before it writes a page.
const std::vector<Policy> kPolicies = {
    {"PROMPT", 0, {}, true},
    {"RENAME", 1, PageNames("ovw#2-"), true},
    {"OVERWRITE", 2, PageNames("ovw"), false},
};

std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += " '" + name + "'";
    return text;
}

// A whole TIFF file that has stopped growing.
bool Settled(const fs::path& file) {
    const std::string before = qp::test::ReadHostFile(file);
    if (before.size() < 8 || (before.compare(0, 4, "II*\0", 4) != 0 && before.compare(0, 4, "MM\0*", 4) != 0))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return qp::test::ReadHostFile(file) == before;
}

// Settings with one TIFF hot folder per policy, each writing to its own output folder, the jobs
// named by their titles.
std::string WriteSettings(const qp::test::Machine& machine, const fs::path& console) {
    std::string ini = "[Printer]\r\nDefaultDLL=Rastoon.DLL\r\nDefaultPrinter=TIFF File\r\n"
                      "[ScanDirectories]\r\nNumberOfScanDirs=" +
                      std::to_string(kPolicies.size()) + "\r\n";
    const std::string shipped = qp::test::ReadHostFile(console / "Rastoon" / "FFIT0.dat");
    for (std::size_t i = 0; i < kPolicies.size(); ++i) {
        const Policy& policy = kPolicies[i];
        DeviceSpecificSettings specific{};
        if (shipped.size() != sizeof specific.raw)
            return {};
        std::memcpy(specific.raw, shipped.data(), sizeof specific.raw);
        TiffDeviceSettings& s = specific.tiff;
        const std::string out = std::string("C:\\OUT\\") + policy.folder;
        s.outputNameSource = 0;
        std::snprintf(s.outputFolder, sizeof s.outputFolder, "%s", out.c_str());
        s.existsPolicy = policy.existsPolicy;
        s.viewFile = 0;
        // The console names a hot folder's settings after the folder, reversed, and its place.
        std::string setting(policy.folder);
        std::reverse(setting.begin(), setting.end());
        setting += std::to_string(i);
        WriteText(console / "Rastoon" / (setting + ".dat"),
                  std::string(reinterpret_cast<const char*>(specific.raw), sizeof specific.raw));
        fs::create_directories(console / "HOT" / policy.folder);
        fs::create_directories(machine.Host(out));
        const std::string n = "Scan" + std::to_string(i + 1);
        const std::string d = "ScanDir" + std::to_string(i + 1);
        ini += d + "=C:\\QUINTREL\\HOT\\" + policy.folder + "\\\r\n" + d + "Time=1\r\n" + d + "Look=1\r\n" +
               n + "Resolution=72.000000x72.000000\r\n" + n + "Printer=TIFF File\r\n" + n + "Port=FILE:\r\n" +
               n + "UseDefaults=0\r\n" + n + "Media=SRGB-WEB\r\n" + n + "Matching=Max Gamut\r\n" + n +
               "Calibration=*\r\n" + n + "Screening=0\r\n" + n + "ScreenQuality=0\r\n" + n +
               "ColorMode=1\r\n" + n + "Mirrored=0\r\n" + n + "UsePM=0\r\n" + n + "Extensions=1\r\n" + n +
               "Extention1=PS\r\n" + n + "DeviceSpecific=" + setting + "\r\n";
    }
    return ini + "[PMScanners]\r\nNumberPMScanners=0\r\n"
                 "[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\nMaxJobsInQueue=100\r\n"
                 "[LogSettings]\r\nLogFileName=C:\\QUINTREL\\RipDesk.LOG\r\n";
}

// Written under another name and renamed, as a user's copy lands.
void Drop(const fs::path& to, const std::string& text) {
    const fs::path part = to.parent_path() / (to.filename().string() + ".part");
    WriteText(part, text);
    fs::rename(part, to);
}

} // namespace

TEST(ConsolePageNames, ALaterJobsPagesKeepToTheExistsPolicyOnEveryPage) {
    qp::test::Machine machine;
    ASSERT_TRUE(qp::test::InstallDeliverables(machine, {"Rastoon.so", "jawsnt.so", "JawsWorker"}));
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{"C:\\QUINTREL\\LIB\\", "@data/LIB"},
                                                   {"C:\\QUINTREL\\Rastoon\\", "@data/devices/Rastoon"}}));
    const fs::path console = machine.Host("C:\\QUINTREL");
    const std::string ini = WriteSettings(machine, console);
    ASSERT_FALSE(ini.empty()) << "the shipped Rastoon settings file";
    machine.Write("C:\\QUINTREL\\RipDesk.INI", ini);
    auto out = [&](const Policy& policy) { return machine.Host(std::string("C:\\OUT\\") + policy.folder); };
    auto diagnostics = [&] {
        return qp::test::ReadHostFile(console / "stderr.txt") +
               qp::test::ReadHostFile(console / "RipDesk.LOG");
    };

    // No window system answers the prompt, whatever the test's environment offers.
    ScopedEnv headless("QUINTREL_UI", "headless");
    ProgramRun run(console);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(console / "RipDesk.lck"); }, 20000));
    // Jobs that arrive before the console has listed its devices fail to find theirs.
    std::this_thread::sleep_for(std::chrono::seconds(3));

    for (const Policy& policy : kPolicies)
        Drop(console / "HOT" / policy.folder / "ovw1.ps", kOneJob);
    const bool firstDone = WaitFor(
        [&] {
            return std::all_of(kPolicies.begin(), kPolicies.end(),
                               [&](const Policy& p) { return Settled(out(p) / "ovw10.TIF"); });
        },
        60000);
    ASSERT_TRUE(firstDone) << diagnostics();
    std::map<std::string, std::string> firstPage;
    for (const Policy& policy : kPolicies) {
        ASSERT_EQ(Listing(out(policy)), std::vector<std::string>{"ovw10.TIF"}) << policy.folder;
        firstPage[policy.folder] = qp::test::ReadHostFile(out(policy) / "ovw10.TIF");
    }

    for (const Policy& policy : kPolicies)
        Drop(console / "HOT" / policy.folder / "ovw.ps", kElevenJob);
    // Done when every job has ended in the queue and each policy's pages are whole.
    auto finished = [&](const Policy& policy) {
        return std::all_of(policy.newNames.begin(), policy.newNames.end(),
                           [&](const std::string& name) { return Settled(out(policy) / name); }) &&
               (policy.keepsTheFirstJob ||
                qp::test::ReadHostFile(out(policy) / "ovw10.TIF") != firstPage[policy.folder]);
    };
    auto ended = [&] {
        const std::vector<QueueEntry> stored = StoredQueue(console);
        return stored.size() == 2 * kPolicies.size() &&
               std::all_of(stored.begin(), stored.end(), [](const QueueEntry& e) {
                   // Ended, however it ended: the cancelled prompt leaves its job without pages.
                   return e.state != kJobWaiting && e.state != kJobProcessing;
               });
    };
    const bool done =
        WaitFor([&] { return ended() && std::all_of(kPolicies.begin(), kPolicies.end(), finished); }, 90000);
    EXPECT_EQ(run.Stop(), 0);
    EXPECT_TRUE(done) << diagnostics();

    for (const Policy& policy : kPolicies) {
        std::vector<std::string> expected = policy.newNames;
        if (std::find(expected.begin(), expected.end(), "ovw10.TIF") == expected.end())
            expected.push_back("ovw10.TIF");
        std::sort(expected.begin(), expected.end());
        const std::vector<std::string> found = Listing(out(policy));
        EXPECT_EQ(found, expected) << policy.folder << ":" << Joined(found);
        const bool kept = qp::test::ReadHostFile(out(policy) / "ovw10.TIF") == firstPage[policy.folder];
        EXPECT_EQ(kept, policy.keepsTheFirstJob) << policy.folder << ": ovw1's page";
    }
}
