// The device-library host over libraries loaded by file name from the working folder.
#include "ConsoleFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace ripdesk;

using ::testing::ElementsAre;

namespace {

// Keeps what follows "handle " on the lines that begin with it, so a caller can compare the
// handles in the order the device got them. The number 7 is the length of that prefix and must
// change with it.
std::vector<std::string> Handles(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& l : log)
        if (l.rfind("handle ", 0) == 0)
            out.push_back(l.substr(7));
    return out;
}

} // namespace

TEST(DeviceHost, ScanSkipsTheInterpreterAndColourLibrariesAndReportsBrokenOnes) {
    ConsoleFolder folder(false, true);
    // The entry "-1" takes device number 0 and is not listed, which is why the scan returns 2 and
    // Proof comes first with number 1.
    ScopedEnv names("TESTDEV_NAMES", "-1;Proof;Press");
    WriteText(folder / "CHROMWELL.DLL", "not a library");
    WriteText(folder / "JawsNT.dll", "not a library");
    WriteText(folder / "Broken.DLL", "not a library");
    EXPECT_EQ(ScanDeviceLibraries(), 2);
    auto boxes = folder.Boxes();
    // One failed load raises three boxes: a heading, a text with the file name, and the error
    // number. Two more tried files would therefore give nine.
    ASSERT_EQ(boxes.size(), 3u); // only Broken.DLL was tried
    EXPECT_EQ(boxes[0].text, "ERROR IN DLL LOAD");
    EXPECT_EQ(boxes[0].caption, "Quintrel");
    EXPECT_NE(boxes[1].text.find("Broken.DLL"), std::string::npos);
    EXPECT_EQ(boxes[2].text, "Error: 193");
    const auto& list = DeviceList();
    EXPECT_STREQ(list[0].name, "Proof");
    EXPECT_EQ(list[0].deviceNumber, 1);
    EXPECT_STREQ(list[0].folder, "TESTDEV");
    EXPECT_STREQ(list[0].libraryFile, "TestDev.so");
    EXPECT_EQ(list[0].disablePM, 1);
    EXPECT_STREQ(list[1].name, "Press");
    // The lookup ignores case. An unknown name falls back to the first entry, while a null name
    // gives null, so a caller can't use the result to tell whether a name was known.
    EXPECT_EQ(FindPrinterEntry("press"), &list[1]);
    EXPECT_EQ(FindPrinterEntry("No such device"), &list[0]); // the first one
    EXPECT_EQ(FindPrinterEntry(nullptr), nullptr);
}

TEST(DeviceHost, EveryBoundDeviceGetsTheConsoleWindowAsItsOwner) {
    ConsoleFolder folder;
    folder.Start();
    // The window is set before each bind, because a bind passes on the value current at that
    // moment. The second bind of the same library must report 78, not the 77 it was given first.
    SetConsoleWindow(77);
    ASSERT_EQ(BindDeviceLibrary("TestDev.so", 0), 1);
    SetConsoleWindow(78); // the view of a later paint
    ASSERT_EQ(BindDeviceLibrary("TestDev.so", 0), 1);
    std::vector<std::string> parents;
    for (const std::string& l : folder.DeviceLog())
        if (l.rfind("parent ", 0) == 0)
            parents.push_back(l);
    EXPECT_THAT(parents, ElementsAre("parent 77", "parent 78"));
}

TEST(DeviceHost, BindHandsTheCallbacksInOrderAndRemembersTheDevice) {
    ConsoleFolder folder;
    folder.Start();
    ASSERT_EQ(BindDeviceLibrary("TestDev.so", 0), 1);
    // The order is part of the check: 2 comes after 4, and there is no 8 in the list.
    EXPECT_THAT(Handles(folder.DeviceLog()), ElementsAre("0", "1", "3", "4", "2", "5", "6", "7", "9"));
    EXPECT_STREQ(Settings().defaultDll, "TestDev.so");
    EXPECT_STREQ(Settings().defaultPrinter, "Test Device");
    EXPECT_EQ(MainWindowTitle(), "Quintrel 2000 Test Device");
    EXPECT_TRUE(DeviceHasParser());
    EXPECT_TRUE(folder.Boxes().empty());
    // A library that does not load keeps the device that was bound.
    EXPECT_EQ(BindDeviceLibrary("Missing.DLL", 0), 0);
    EXPECT_EQ(folder.BoxTexts().back(), "Error Loading Printer DLL Missing.DLL");
    EXPECT_EQ(BoundDeviceName(), "Test Device");
    EXPECT_TRUE(DeviceBound());
}

TEST(DeviceHost, MissingRequiredEntriesAreReportedAndWrappersGiveDefaults) {
    ConsoleFolder folder(false, true);
    // The interpreter test library loads but has none of the device entries, so it shows what the
    // host does when they are absent: the bind still returns 1, and a box is raised for each of
    // the fourteen entries listed below.
    std::filesystem::copy_file(FixtureDir() / "RipDeskTestJaws.so", folder / "Bare.so");
    ASSERT_EQ(BindDeviceLibrary("Bare.so", 0), 1);
    EXPECT_THAT(folder.BoxTexts(),
                ElementsAre("pGetprinterName is 0!", "pGetPrinterID is 0!", "pGetPrinterDir is 0!",
                            "pFillStructForStart is 0!", "pRenderProc is 0!", "pGetResolutions is 0!",
                            "pReceiveHandle is 0!", "pPrinterPrePrep is 0!", "pPrinterPostPrep is 0!",
                            "pPrinterPostJob is 0!", "pOptionProc is 0!", "pExternalCommand is 0!",
                            "pGetPorts is 0!", "pJobInfo is 0!"));
    char buffer[16];
    // The buffer and the length start with values other than zero, so the zeros checked afterwards
    // can only have been written by the wrapper.
    std::memset(buffer, 'x', sizeof buffer);
    int32_t length = 5;
    EXPECT_EQ(DevPrinterPrePrep(buffer, sizeof buffer, &length, nullptr), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(buffer[15], 0);
    // The default depends on the wrapper: the two adjust calls answer 1, while the prologue call
    // and the start record answer 0.
    EXPECT_EQ(HostAdjustPage(0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(HostAdjustRes(nullptr, nullptr, 300, 300), 1);
    EXPECT_FALSE(DevParserFunc(7, buffer));
    InterpreterStartRecord record{};
    EXPECT_EQ(FillStartRecord(record), 0);
}

TEST(DeviceHost, DeviceSpecificSettingsFiles) {
    ConsoleFolder folder;
    folder.Start();
    SelectDeviceByName("Test Device");
    DeviceJobSettings settings{};
    std::snprintf(settings.deviceName, sizeof settings.deviceName, "Test Device");
    LoadDeviceSpecificSettings(&settings, "NEW0");
    EXPECT_EQ(settings.specific.raw[0], 0xA5); // no file: the device's defaults
    EXPECT_EQ(settings.specific.raw[511], 0xA5);
    // A changing pattern replaces the constant fill, so the reload below cannot pass by handing
    // out the defaults again. For example, byte 37 holds 259 cut to 8 bits, which is 3.
    for (int i = 0; i < 512; ++i)
        settings.specific.raw[i] = uint8_t(i * 7);
    SaveDeviceSpecificSettings(&settings, "NEW0");
    EXPECT_EQ(std::filesystem::file_size(folder / "TESTDEV" / "NEW0.dat"), 512u);
    DeviceJobSettings back{};
    std::snprintf(back.deviceName, sizeof back.deviceName, "Test Device");
    LoadDeviceSpecificSettings(&back, "NEW0");
    EXPECT_EQ(std::memcmp(back.specific.raw, settings.specific.raw, 512), 0);
    // The one-call load of the bound library leaves its device selected.
    ScopedEnv names("TESTDEV_NAMES", "Test Device;Other");
    SetDeviceEntry(back);
    EXPECT_EQ(ConfigureDeviceOf(&back), 1);
    // The caller owns the returned list and has to give it back through FreePortList.
    PortNode* ports = GetPortsOf(&back, 0);
    ASSERT_TRUE(ports);
    EXPECT_STREQ(ports->name, "FILE:");
    FreePortList(ports);
    // With the device's folder gone the file cannot be created; the save then reports this in a
    // box.
    std::filesystem::remove_all(folder / "TESTDEV");
    SaveDeviceSpecificSettings(&settings, "NEW0");
    EXPECT_EQ(folder.BoxTexts().back(), "Can't store device specific info");
}
