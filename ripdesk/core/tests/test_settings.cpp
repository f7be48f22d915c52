// RipDesk.INI: defaults, types, the numbered scanner keys and the general settings values.
#include "ConsoleFolder.h"

#include "qp/profile.h"
#include "qp/test/machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>

using namespace ripdesk;

using ::testing::ElementsAre;

// The user's locale for a scope, as a toolkit may set it; the C locale again after it.
class UserLocale {
public:
    // setlocale acts on the whole process, not just this thread, and changes nothing if the named
    // locale is not installed.
    explicit UserLocale(const char* name) { std::setlocale(LC_ALL, name); }
    // Goes back to "C" and not to whatever was set before, so these objects should not be nested.
    ~UserLocale() { std::setlocale(LC_ALL, "C"); }
    // A copy's destructor would reset the locale while the first object is still in scope.
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;
};

TEST(Settings, EmptyFileGivesTheDefaults) {
    ConsoleFolder folder;
    WriteText(folder / "RipDesk.INI", "");
    LoadSettings();
    const ConsoleSettings& s = Settings();
    // The text settings at the top level default to "1", just like the numbers, while the scanner
    // records have defaults of their own, mostly "xxx".
    for (const char* text :
         {s.initDir, s.lastInsert, s.fontDirectory, s.defaultDll, s.defaultPrinter, s.logFileName})
        EXPECT_STREQ(text, "1");
    EXPECT_EQ(s.initialized, 1);
    EXPECT_EQ(s.lastDirFlag, 1);
    EXPECT_EQ(s.nextJobNumber, 1);
    EXPECT_EQ(s.holdTicks, 1);
    EXPECT_EQ(s.maxJobsInQueue, 1);
    EXPECT_EQ(s.handInsert.xResolution, 300.0f);
    EXPECT_EQ(s.handInsert.yResolution, 300.0f);
    EXPECT_EQ(s.mainWindow.length, 0); // a missing struct key leaves the field zero
    // The number of scan folders also defaults to 1, so an empty file gives one hot folder made up
    // of default values.
    ASSERT_EQ(s.hotFolders.size(), 1u);
    const FolderScannerRecord& hot = s.hotFolders.front();
    EXPECT_STREQ(hot.folderPath, "xxx");
    EXPECT_STREQ(hot.jobSettings.deviceName, "xxx");
    EXPECT_STREQ(hot.jobSettings.port, "LPT1");
    EXPECT_STREQ(hot.jobSettings.media, "Plain Paper");
    EXPECT_STREQ(hot.jobSettings.colourMatching, "Normal");
    EXPECT_EQ(hot.scanInterval, 3);
    EXPECT_EQ(hot.stableScans, 3);
    EXPECT_THAT(hot.extensions, ElementsAre("xxx", "xxx", "xxx"));
    EXPECT_EQ(hot.jobSettings.usePrintManager, 1);
    ASSERT_EQ(s.pmScanners.size(), 1u);
    EXPECT_STREQ(s.pmScanners.front().queueName, "xxx");
}

TEST(Settings, ValuesByType) {
    struct Case {
        std::string line;
        // A resolution needs both parts: "600" without the x gives 0 by 0, not 600 by 600. Blanks
        // around the value do no harm.
        float x, y;
    } cases[] = {
        {"Resolution=600x300", 600, 300}, {"Resolution=600", 0, 0}, {"Resolution= 72.5x144 ", 72.5f, 144}};
    for (const Case& c : cases) {
        ConsoleFolder folder;
        WriteText(folder / "RipDesk.INI", "[HandInsert]\r\n" + c.line +
                                              "\r\nScreening=12abc\r\n"
                                              "[QueueSettings]\r\nHoldTicks=junk\r\n");
        LoadSettings();
        EXPECT_EQ(Settings().handInsert.xResolution, c.x) << c.line;
        EXPECT_EQ(Settings().handInsert.yResolution, c.y) << c.line;
        // A number is read up to the first character that does not belong to it, so "12abc" is 12.
        EXPECT_EQ(Settings().handInsert.screening, 12);
        // A key that is present but holds no number gives 0, unlike a missing key, which gives the
        // default 1.
        EXPECT_EQ(Settings().holdTicks, 0);
    }
}

TEST(Settings, WriteAndReadBackInTheCLocale) {
    ConsoleFolder folder;
    // The file starts with three folders, so that shrinking the list to two leaves ScanDir3
    // without an owner.
    WriteText(folder / "RipDesk.INI", "[ScanDirectories]\r\nNumberOfScanDirs=3\r\nScanDir3=C:\\OLD\\\r\n"
                                      "[PMScanners]\r\nNumberPMScanners=0\r\n");
    LoadSettings();
    ConsoleSettings& s = Settings();
    s.hotFolders.resize(2);
    auto& first = s.hotFolders.front();
    hostsys::CopyText(first.folderPath, sizeof first.folderPath, "C:\\HOT\\PS1\\");
    first.extensions = {"PS", "PRN"};
    // 74 characters in all: 9 before the run of c, 60 in it and 5 after it. It must come back
    // uncut.
    std::string calibration = "^TESTDEV\\" + std::string(60, 'c') + "0.DCF"; // longer than 49
    hostsys::CopyText(first.jobSettings.calibration, sizeof first.jobSettings.calibration, calibration);
    first.jobSettings.xResolution = first.jobSettings.yResolution = 300;
    // The leading 44 is the structure's length, and the tenth value, 610, is the one read back
    // below as normalRight.
    s.mainWindow = {44, 0, 1, -1, -1, -1, -1, 10, 20, 610, 420};
    s.statusColumns[0].width = 140;
    s.handInsert.xResolution = 300;
    s.handInsert.yResolution = 300;
    {
        // German writes a decimal comma, so number formatting that followed the locale would
        // produce 300,000000. The object's scope ends before the file is read back, so reading
        // happens in the C locale.
        UserLocale german("de_DE.UTF-8"); // a toolkit may set the user's locale
        ASSERT_TRUE(WriteSettings(SettingsPath(), s));
    }
    std::string text = qp::test::ReadHostFile(folder / "RipDesk.INI");
    EXPECT_NE(text.find("Resolution=300.000000x300.000000"), std::string::npos);
    EXPECT_NE(text.find("ScanDir3=C:\\OLD\\"), std::string::npos); // stale keys stay
    // The count, and not the keys present, decides how many folders are read: ScanDir3 is still in
    // the file, yet the list comes back with two.
    EXPECT_NE(text.find("NumberOfScanDirs=2"), std::string::npos);

    // A fresh object, so that the values compared below can only come from the file.
    ConsoleSettings back;
    ReadSettings(SettingsPath(), back);
    ASSERT_EQ(back.hotFolders.size(), 2u);
    EXPECT_STREQ(back.hotFolders.front().folderPath, "C:\\HOT\\PS1\\");
    EXPECT_THAT(back.hotFolders.front().extensions, ElementsAre("PS", "PRN"));
    EXPECT_STREQ(back.hotFolders.front().jobSettings.calibration, calibration.c_str());
    EXPECT_EQ(back.mainWindow.normalRight, 610);
    EXPECT_EQ(back.statusColumns[0].width, 140);
    EXPECT_EQ(back.handInsert.xResolution, 300.0f);
}

TEST(Settings, StructKeyWithBadChecksumStaysZero) {
    // The struct keys go through the profile calls the settings use.
    ConsoleFolder folder;
    const std::string ini = (folder / "RipDesk.INI").string();
    uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_TRUE(qp::WritePrivateProfileStructA("S", "K", data, sizeof data, ini.c_str()));
    // The bytes are written as hexadecimal pairs, followed by a checksum that is the low byte of
    // their sum: 1 + 2 + 3 + 4 = 10, or 0A.
    EXPECT_EQ(qp::ReadProfileValue(ini, "S", "K").value_or(""), "010203040A");
    uint8_t out[4] = {};
    EXPECT_TRUE(qp::GetPrivateProfileStructA("S", "K", out, sizeof out, ini.c_str()));
    EXPECT_EQ(out[3], 4);
    // The same data with a checksum one too high, 0B for 0A, so only the checksum can be the
    // reason for the refusal.
    ASSERT_TRUE(qp::WritePrivateProfileStringA("S", "K", "010203040B", ini.c_str()));
    EXPECT_FALSE(qp::GetPrivateProfileStructA("S", "K", out, sizeof out, ini.c_str()));
    // Four bytes are stored and three asked for. A size that does not match is refused even though
    // the checksum is right.
    uint8_t wrongSize[3];
    ASSERT_TRUE(qp::WritePrivateProfileStructA("S", "K", data, sizeof data, ini.c_str()));
    EXPECT_FALSE(qp::GetPrivateProfileStructA("S", "K", wrongSize, sizeof wrongSize, ini.c_str()));
    // A bad struct key leaves its settings field zero.
    ASSERT_TRUE(qp::WritePrivateProfileStringA("WindowPlacement", "MainWindow", "010203040B", ini.c_str()));
    ConsoleSettings s;
    // Set to a value other than zero first, so the zero afterwards shows that reading cleared the
    // field and did not merely leave it alone.
    s.mainWindow.length = 44;
    ReadSettings(ini, s);
    EXPECT_EQ(s.mainWindow.length, 0);
}

TEST(Settings, GeneralSettingsDialogValues) {
    ConsoleSettings s;
    // One hour, two minutes and five seconds. The dialog has no field for seconds, so applying the
    // unchanged values gives 3600 + 120 = 3720.
    s.holdTicks = 3725;
    s.maxJobsInQueue = 50;
    hostsys::CopyText(s.logFileName, sizeof s.logFileName, "log.txt");
    GeneralSettingsValues v = GeneralSettingsFrom(s);
    EXPECT_EQ(v.hours, 1);
    EXPECT_EQ(v.minutes, 2);
    EXPECT_TRUE(ApplyGeneralSettings(v, s));
    EXPECT_EQ(s.holdTicks, 3720);
    v.maximum = 1;
    EXPECT_FALSE(ApplyGeneralSettings(v, s));
    // A refused set of values leaves the settings as they were.
    EXPECT_EQ(s.maxJobsInQueue, 50);
    // Taken afresh, because v still holds the refused maximum of 1, and then the minutes would not
    // be what is tested.
    v = GeneralSettingsFrom(s);
    v.minutes = 60;
    EXPECT_FALSE(ApplyGeneralSettings(v, s));
}

TEST(Settings, ShippedSettingsFile) {
    ConsoleFolder folder;
    fs::path shipped = qp::test::SourceDir() / "data" / "ripdesk" / "RipDesk.INI";
    ASSERT_TRUE(fs::exists(shipped));
    ConsoleSettings s;
    // The path is passed in, so the shipped file itself is read and not the one in the test's
    // folder.
    ReadSettings(shipped.string(), s);
    EXPECT_STREQ(s.defaultDll, "Rastoon.DLL");
    EXPECT_STREQ(s.defaultPrinter, "TIFF File");
    EXPECT_EQ(s.maxJobsInQueue, 100);
    EXPECT_EQ(s.holdTicks, 3600);
    EXPECT_TRUE(s.pmScanners.empty());
    ASSERT_EQ(s.hotFolders.size(), 2u);
    EXPECT_STREQ(s.hotFolders.front().folderPath, "C:\\QUINTREL\\HOT\\TIFF\\");
    EXPECT_STREQ(s.hotFolders.back().jobSettings.deviceName, "PDF File");
    EXPECT_THAT(s.hotFolders.back().extensions, ElementsAre("PS", "PDF"));
    EXPECT_STREQ(s.handInsert.calibration, "*");
}

TEST(Settings, CountsAndIntervalsOutsideTheDialogsRangesAreClampedAndNoted) {
    struct Case {
        std::string line; // in [ScanDirectories] unless it names its section
        // Picks the setting to check out of the loaded settings; for the count keys it is the size
        // of the list that was built.
        std::function<int32_t(const ConsoleSettings&)> value;
        int32_t kept;
        // A value inside its range, such as an interval of 7, is taken over silently; one that had
        // to be changed brings exactly one note.
        bool noted;
    } cases[] = {
        {"NumberOfScanDirs=2147483647", [](const ConsoleSettings& s) { return int32_t(s.hotFolders.size()); },
         kScannerCountRange.high, true},
        {"NumberOfScanDirs=-5", [](const ConsoleSettings& s) { return int32_t(s.hotFolders.size()); }, 0,
         true},
        {"ScanDir1Time=2147483647",
         [](const ConsoleSettings& s) { return s.hotFolders.front().scanInterval; }, kScanIntervalRange.high,
         true},
        {"ScanDir1Time=0", [](const ConsoleSettings& s) { return s.hotFolders.front().scanInterval; }, 1,
         true},
        {"ScanDir1Look=99999", [](const ConsoleSettings& s) { return s.hotFolders.front().stableScans; },
         kStableScansRange.high, true},
        {"Scan1Extensions=2147483647",
         [](const ConsoleSettings& s) { return int32_t(s.hotFolders.front().extensions.size()); },
         kExtensionCountRange.high, true},
        {"ScanDir1Time=7", [](const ConsoleSettings& s) { return s.hotFolders.front().scanInterval; }, 7,
         false},
        {"[QueueSettings]\r\nMaxJobsInQueue=1", [](const ConsoleSettings& s) { return s.maxJobsInQueue; },
         kMaxJobsRange.low, true},
        {"[QueueSettings]\r\nHoldTicks=999999999", [](const ConsoleSettings& s) { return s.holdTicks; },
         kHoldTicksRange.high, true},
        {"[PMScanners]\r\nNumberPMScanners=2147483647",
         [](const ConsoleSettings& s) { return int32_t(s.pmScanners.size()); }, kScannerCountRange.high,
         true},
        // A key the file does not hold keeps the default, without a note.
        {"[QueueSettings]\r\nHoldTicks=60", [](const ConsoleSettings& s) { return s.maxJobsInQueue; }, 1,
         false},
    };
    for (const Case& c : cases) {
        ConsoleFolder folder;
        // A case that starts with a bracket brings its own section heading; the others are put
        // under [ScanDirectories].
        const std::string body = c.line[0] == '[' ? c.line : "[ScanDirectories]\r\n" + c.line;
        WriteText(folder / "RipDesk.INI", body + "\r\n");
        const std::vector<std::string> notes = LoadSettings();
        EXPECT_EQ(c.value(Settings()), c.kept) << c.line;
        ASSERT_EQ(notes.size(), c.noted ? 1u : 0u) << c.line;
        if (c.noted) {
            // Looks for the key and value as written in the file. For a case with a section, the
            // text after the last line feed is used; without one, rfind gives npos, npos + 1 wraps
            // to 0 and the whole line is used.
            EXPECT_NE(notes[0].find(c.line.substr(c.line.rfind('\n') + 1)), std::string::npos) << notes[0];
        }
        // The file has not changed, yet loading it again gives no note.
        EXPECT_TRUE(LoadSettings().empty()); // read once: said once
    }
}

TEST(Settings, AnUnreadableFileIsSaidAndKeptBeforeItIsRewritten) {
    ConsoleFolder folder;
    // The literal is split after \x7f because the E and F that follow are hexadecimal digits and
    // would be read as part of the escape.
    const char bytes[] = "\x7f"
                         "ELF\x02\x01\x01\0\0\0 not settings \xff\xfe";
    // The length is given explicitly, since a string built from the pointer alone would end at the
    // first NUL.
    const std::string garbage(bytes, sizeof bytes - 1); // the NULs inside count, the last does not
    WriteText(folder / "RipDesk.INI", garbage);
    const std::vector<std::string> notes = LoadSettings();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("cannot be read"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("RipDesk.INI.bad"), std::string::npos) << notes[0];
    // Saving replaces the unreadable file, so its bytes must be in the .bad copy by the time this
    // returns.
    SaveSettings();
    EXPECT_EQ(qp::test::ReadHostFile(folder / "RipDesk.INI.bad"), garbage);
    EXPECT_NE(qp::test::ReadHostFile(folder / "RipDesk.INI"), garbage);
}

TEST(Settings, AMissingOrEmptyFileIsNoDamage) {
    // The first pass writes no settings file at all, the second one of zero length. Both count as
    // a fresh start: no note, and no .bad copy.
    for (bool empty : {false, true}) {
        ConsoleFolder folder;
        if (empty)
            WriteText(folder / "RipDesk.INI", "");
        EXPECT_TRUE(LoadSettings().empty());
        EXPECT_FALSE(fs::exists(folder / "RipDesk.INI.bad"));
    }
}
