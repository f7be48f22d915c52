// Setwright's INF reading through the built library: the model lookup for each Windows, the
// field reader's strings, and the file lists the setup program copies from each disk.
#include "infread.h"
#include "setwright.h"

#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Puts a sample INF on a simulated Windows machine and checks what the INF reader finds in it. The
// first test calls the section lookup directly, while the others load the built library and fetch
// its exports by name, typed by their header declarations. The exports follow one chain: models
// section, install section, CopyFiles lists, then the disk tables that say where a file lies. The
// expected lists therefore depend on several sections of the sample at once, and an edit to one of
// them can shift results in both tests that read it.
constexpr const char* kInf = "C:\\Pkg\\MERVAN.INF";

// The model K1 stands in both models sections with different install sections, so a result shows
// which section was taken. MERVUI.DLL lies in a subfolder of disk 2, NOTONDISK.DLL is in no disk
// table, and disk 2 has no name; the checks below rely on these three gaps.
const char* const kText = R"([Version]
Signature="$Windows NT$"
Class=Printer
Provider=%Maker%
DriverVer=07/15/2002,1.23.4.5
CatalogFile=MERVAN.CAT

[Manufacturer]
%Maker%=Mervan,NTx86.5.1

[Mervan]
"Mervan K1" = K1.Install, USBPRINT\MervanK1
"Mervan K2" = K2.Install

[Mervan.NTx86.5.1]
"Mervan K1" = K1.XP, USBPRINT\MervanK1

[K1.Install]
CopyFiles=Core.Files,@MERVK1.PPD,COLOR_PROFILE,QZTLMON
DataSection=K1.Data

[K1.XP]
CopyFiles=@MERVK1XP.PPD,Missing.Files
DataSection=%XpData%

[K2.Install]
CopyFiles=Core.Files

[K1.Data]
LanguageMonitor=%Monitor%

[Core.Files]
MERVDRV.DLL
MERVUI.DLL,,,0x20

[Missing.Files]
NOTONDISK.DLL

[COLOR_PROFILE]
; the model's profiles
MERVK1.ICM
  %Profile2%

[SourceDisksNames.x86]
1=%Disk1%,,,
2=,,,

[SourceDisksFiles]
MERVDRV.DLL=1
MERVUI.DLL=2,UI
MERVK1.PPD=1
MERVK1XP.PPD = 2
MERVLM.DLL=2

[Strings]
Maker="Mervan Works"
Monitor="Mervan Monitor,MERVLM.DLL"
XpData=K1.Data
Profile2=MERVK1B.ICM
Disk1="Mervan Disk 1"
)";

// Splits a list of null-terminated names that ends with an empty one: "A\0B\0\0" gives A and B. A
// buffer that starts with a null gives no names, and a list without the second null would be read
// past its end.
std::vector<std::string> List(const char* buffer) {
    std::vector<std::string> names;
    for (const char* at = buffer; *at; at += std::strlen(at) + 1)
        names.emplace_back(at);
    return names;
}

TEST(SetwrightInf, ModelSectionsPerWindows) {
    // The expected text is compared for failing lookups too, because the buffer then keeps the
    // last section reached.
    struct Case {
        const char* preset;
        const char* manufacturer;
        int code;
        const char* model;
        bool found;
        const char* written;
    };
    // The decorated section is expected on Windows XP with exactly NTx86.5.1; Windows 2000 and the
    // three other decorations fall back to plain Mervan. For K1 that leads to K1.XP on one system
    // and through K1.Install to K1.Data on the other. The manufacturer key and the provider come
    // back as the raw token %Maker%, not expanded from the strings.
    const Case cases[] = {
        {"winxp", "Mervan,NTx86.5.1", setwright::kModelsSection, nullptr, true, "Mervan.NTx86.5.1"},
        {"win2000", "Mervan,NTx86.5.1", setwright::kModelsSection, nullptr, true, "Mervan"},
        {"winxp", "Mervan,NTx86", setwright::kModelsSection, nullptr, true, "Mervan"},
        {"winxp", "Mervan,NTx86.5", setwright::kModelsSection, nullptr, true, "Mervan"},
        {"winxp", "Mervan,nt.5.1", setwright::kModelsSection, nullptr, true, "Mervan"},
        {"winxp", "Mervan,NTx86.5.1", setwright::kModelsBase, nullptr, true, "Mervan"},
        {"winxp", "Mervan,NTx86.5.1", setwright::kManufacturerKey, nullptr, true, "%Maker%"},
        {"winxp", "Mervan,NTx86.5.1", setwright::kProvider, nullptr, true, "%Maker%"},
        {"winxp", "Mervan,NTx86.5.1", setwright::kInstallSection, "Mervan K1", true, "K1.XP"},
        {"win2000", "Mervan,NTx86.5.1", setwright::kDataSection, "Mervan K1", true, "K1.Data"},
        // No DataSection: FALSE, the install section stays in the buffer.
        {"win2000", "Mervan,NTx86.5.1", setwright::kDataSection, "Mervan K2", false, "K2.Install"},
        {"win2000", "Mervan,NTx86.5.1", setwright::kInstallSection, nullptr, false, "Mervan"},
    };
    for (const Case& c : cases) {
        // A new machine per case, so neither the Windows version nor the INF of the case before
        // carries over.
        qp::test::Machine machine(c.preset);
        std::string text = kText;
        // The 16 is the length of "Mervan,NTx86.5.1". The comma makes the manufacturer line the
        // match; the section heading has a dot there and stays as it is.
        text.replace(text.find("Mervan,NTx86.5.1"), 16, c.manufacturer);
        machine.Write(kInf, text);
        char buffer[64] = {};
        EXPECT_EQ(setwright::FindInfModelSection(kInf, c.model, c.code, buffer, sizeof buffer), c.found)
            << c.preset << " " << c.manufacturer << " " << c.code;
        EXPECT_STREQ(buffer, c.written) << c.preset << " " << c.manufacturer << " " << c.code;
    }
}

TEST(SetwrightInf, ExportsListTheFilesOfEachDisk) {
    // Windows 2000 is the preset, but the exports below are given the models section by name,
    // which is how the decorated one is reached as well.
    qp::test::Machine machine("win2000");
    machine.Write(kInf, kText);
    qp::test::BuiltLibrary dll("Setwright.so");
    ASSERT_TRUE(dll.Loaded()) << dll.Error();
    EXPECT_EQ(dll.Get<decltype(Is_Valid_InfFile)>("Is_Valid_InfFile")(kInf), 1);
    char text[1024];
    ASSERT_EQ(dll.Get<decltype(DLL_GetProvider)>("DLL_GetProvider")(kInf, text), 1);
    // Here the token is expanded: %Maker% becomes the text from the strings section.
    EXPECT_STREQ(text, "Mervan Works");

    char list[512];
    int colour = 0;
    const auto all = dll.Get<decltype(GetAllCopyDllFiles)>("GetAllCopyDllFiles");
    // This export gets the model name with its quotes, as it stands in the INF, while the per-disk
    // exports below get it without them. Core.Files gives two names and the @ entry one;
    // COLOR_PROFILE adds no name but sets the colour flag, and QZTLMON, which has no section, adds
    // nothing.
    ASSERT_EQ(all("Mervan", "\"Mervan K1\"", list, sizeof list, kInf, 0, &colour), 1);
    EXPECT_EQ(List(list), (std::vector<std::string>{"MERVDRV.DLL", "MERVUI.DLL", "MERVK1.PPD"}));
    EXPECT_EQ(colour, 1);
    // With the sixth argument at 1 the files of Core.Files drop out and the file named directly
    // with @ is left.
    ASSERT_EQ(all("Mervan", "\"Mervan K1\"", list, sizeof list, kInf, 1, &colour), 1);
    EXPECT_EQ(List(list), (std::vector<std::string>{"MERVK1.PPD"}));
    // MERVDRV.DLL and its null take exactly 12 bytes, so the first name alone would fit, but not
    // the rest of the list.
    EXPECT_EQ(all("Mervan", "\"Mervan K1\"", list, 12, kInf, 0, &colour), 0) << "does not fit";

    const auto onDisk = dll.Get<decltype(DLL_GetCopyDllFiles)>("DLL_GetCopyDllFiles");
    // The result is the number of names, here the two files that the disk table puts on disk 1.
    EXPECT_EQ(onDisk(1, "Mervan", "Mervan K1", list, sizeof list, kInf, &colour), 2);
    EXPECT_EQ(List(list), (std::vector<std::string>{"MERVDRV.DLL", "MERVK1.PPD"}));
    // The table entry "2,UI" puts the subfolder in front of the name.
    EXPECT_EQ(onDisk(2, "Mervan", "Mervan K1", list, sizeof list, kInf, &colour), 1);
    EXPECT_EQ(List(list), (std::vector<std::string>{"UI\\MERVUI.DLL"}));
    // K1.XP copies MERVK1XP.PPD, which is on disk 2, and NOTONDISK.DLL, which is on none. One file
    // without a disk makes the whole call give 0, not a shorter list.
    EXPECT_EQ(onDisk(2, "Mervan.NTx86.5.1", "Mervan K1", list, sizeof list, kInf, &colour), 0)
        << "a file the disks do not hold";

    // The path runs from K1.Install through its DataSection to LanguageMonitor. That expands to
    // "Mervan Monitor,MERVLM.DLL", and the part after the comma is the file looked up on disk 2.
    EXPECT_EQ(dll.Get<decltype(DLL_GetCopyLMFiles)>("DLL_GetCopyLMFiles")(2, "Mervan", "Mervan K1", list,
                                                                          sizeof list, kInf),
              1);
    EXPECT_EQ(List(list), (std::vector<std::string>{"MERVLM.DLL"}));
    // The comment line in the section is skipped, and the indented %Profile2% is trimmed and
    // expanded.
    EXPECT_EQ(dll.Get<decltype(DLL_GetCopyColorProfiles)>("DLL_GetCopyColorProfiles")(list, 0, kInf), 2);
    EXPECT_EQ(List(list), (std::vector<std::string>{"MERVK1.ICM", "MERVK1B.ICM"}));
    // This list comes from the disk table alone, whatever the model: MERVK1XP.PPD is in it
    // although K1.Install does not copy it.
    EXPECT_EQ(dll.Get<decltype(DLL_GetFDAllName)>("DLL_GetFDAllName")(2, list, sizeof list, 0, kInf), 3);
    EXPECT_EQ(List(list), (std::vector<std::string>{"UI\\MERVUI.DLL", "MERVK1XP.PPD", "MERVLM.DLL"}));

    const auto disks = dll.Get<decltype(DLL_GetDisksNames)>("DLL_GetDisksNames");
    // Disk 2 has an empty name in the INF and gets the built-in text instead.
    EXPECT_EQ(disks(0, list, 0, kInf), 2);
    EXPECT_EQ(List(list),
              (std::vector<std::string>{"Mervan Disk 1", "Mervan Hexaflow Printer Driver Install Disk"}));
    // The result counts the disks of the INF, not the names written: it stays 2 for a disk number
    // that does not exist, with an empty list.
    EXPECT_EQ(disks(3, list, 0, kInf), 2);
    EXPECT_EQ(List(list), std::vector<std::string>{});

    // The catalog beside the INF must be 2000 bytes at least.
    const auto validCatalog = dll.Get<decltype(DLL_IsValidCatFile)>("DLL_IsValidCatFile");
    machine.Write("C:\\Pkg\\MERVAN.CAT", std::string(1999, 'c'));
    EXPECT_FALSE(validCatalog(kInf));
    machine.Write("C:\\Pkg\\MERVAN.CAT", std::string(2000, 'c'));
    EXPECT_TRUE(validCatalog(kInf));

    const auto fileSize = dll.Get<decltype(DLL_GetFileSize)>("DLL_GetFileSize");
    machine.Write("C:\\Disk\\HX.DL_", "12345");
    // The drive in the file name is dropped and the name is looked for in the given folder. HX.DLL
    // is not there, so the size is that of HX.DL_, with the last letter replaced by an underscore.
    EXPECT_EQ(fileSize("C:\\Disk\\", "A:\\HX.DLL"), 5u) << "the compressed form";
    // A file found in neither form has size 0.
    EXPECT_EQ(fileSize("C:\\Disk\\", "NONE.DLL"), 0u);
}

TEST(SetwrightInf, SetupApiReadersAndSmallFacts) {
    qp::test::Machine machine("winxp");
    machine.Write(kInf, std::string(kText) + "[Mervan]\r\n");
    qp::test::BuiltLibrary dll("Setwright.so");
    char file[260] = {}, first[260] = {}, second[260] = {};
    // The models name A.Install, but CopyFiles stands in A.Install.NTx86 alone, so the file name
    // is found just when the platform suffix is tried. The two device IDs are the second fields of
    // the two model lines.
    machine.Write("C:\\Pkg\\1394.INF",
                  "[Version]\r\nSignature=\"$Windows NT$\"\r\n[Manufacturer]\r\nM=Models\r\n"
                  "[Models]\r\n\"A\"=A.Install,1394\\Mervan&K1\r\n\"B\"=B.Install,1394\\Mervan&K2\r\n"
                  "[A.Install.NTx86]\r\nCopyFiles=A.Files\r\n[A.Files]\r\nMERVA.DLL\r\n");
    ASSERT_EQ(dll.Get<decltype(DLL_GetCopyFileNameFromInf)>("DLL_GetCopyFileNameFromInf")("C:\\Pkg\\1394.INF",
                                                                                          file),
              1);
    EXPECT_STREQ(file, "MERVA.DLL");
    ASSERT_EQ(
        dll.Get<decltype(DLL_Get1394DeviceID)>("DLL_Get1394DeviceID")("C:\\Pkg\\1394.INF", first, second), 1);
    EXPECT_STREQ(first, "1394\\Mervan&K1");
    EXPECT_STREQ(second, "1394\\Mervan&K2");

    machine.Write("C:\\Setup\\SETUP.INI", "[Environment]\r\ncVersion=3\r\n");
    EXPECT_EQ(dll.Get<decltype(DLL_GetDriverCversionFromIni)>("DLL_GetDriverCversionFromIni")(
                  "C:\\Setup\\SETUP.INI"),
              3);
    machine.Write("C:\\WINDOWS\\inf\\infcache.1", "cache");
    // The call takes no path: it has to find the INF folder of the Windows directory itself and
    // delete the cache file there.
    EXPECT_EQ(dll.Get<decltype(DLL_UpdateInfCacheFile)>("DLL_UpdateInfCacheFile")(), 1);
    EXPECT_FALSE(machine.Exists("C:\\WINDOWS\\inf\\infcache.1"));
    char catalog[1024];
    // This INF names no catalog. The buffer is not initialised here, so the empty text checked
    // next must have been written by the call.
    EXPECT_EQ(dll.Get<decltype(DLL_GetCatFile)>("DLL_GetCatFile")(catalog, "C:\\Pkg\\1394.INF"), 0);
    EXPECT_STREQ(catalog, "");
}

} // namespace
