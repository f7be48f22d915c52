// The built Profplant on the desktop, as a user meets it: the CMYK profiles of the colour folder
// and the RIP printers are listed; one profile added to two printers whose description files sit
// in different language folders becomes an output-profile entry for the printer and a paper
// type for the TIFF printer, and each printer's compiled cache is gone.
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/test/machine.h"
#include "qp/test/tooldesktop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <glob.h>

namespace {

namespace fs = std::filesystem;

// Drives the built tool through its windows and then checks the files it leaves behind. The
// fixture builds a machine with two profiles, two printers the tool should list and one queue it
// should hide, all three sharing this description with empty output-profile and paper-type
// sections. The test adds the same profile to each listed printer, opens and cancels the remove
// dialog, closes the tool and compares the description files, the cache and the profile list. A
// missing X server or missing Ghostscript profiles skip the test instead of failing it.
const std::string kDescription = "*PPD-Adobe: \"4.3\"\r\n"
                                 "*OpenUI *TWOutputProfile/Output Profile: PickOne\r\n"
                                 "*DefaultTWOutputProfile: None\r\n*CloseUI: *TWOutputProfile\r\n"
                                 "*OpenUI *TWPaperType/Paper Type: PickOne\r\n*DefaultTWPaperType: Plain\r\n"
                                 "*CloseUI: *TWPaperType\r\n";

fs::path GhostscriptProfile(const char* name) {
    glob_t matches{};
    fs::path found;
    // The wildcard stands for the folder between the two fixed parts, so the profile is found
    // whatever that folder is called.
    const std::string pattern = std::string("/usr/share/ghostscript/*/iccprofiles/") + name;
    // The first match is copied into `found` before globfree releases the list; without a match
    // the path stays empty and the test is skipped.
    if (glob(pattern.c_str(), 0, nullptr, &matches) == 0 && matches.gl_pathc > 0)
        found = matches.gl_pathv[0];
    globfree(&matches);
    return found;
}

// A RIP printer whose driver's description file is the given one; returns its installed path.
std::string AddPrinter(const qp::test::Machine& machine, const std::string& printer,
                       const std::string& file) {
    machine.Write(file, kDescription);
    machine.Write("C:\\QUINTREL\\NT\\PSCRIPT.DLL", "driver");
    // The driver record takes writable char pointers, so the strings are local copies that live
    // until AddPrinterDriverA has returned.
    std::string name = printer, driver = "C:\\QUINTREL\\NT\\PSCRIPT.DLL", data = file;
    qp::DRIVER_INFO_3A info{};
    info.cVersion = 3;
    info.pName = name.data();
    info.pDriverPath = driver.data();
    info.pDataFile = data.data();
    EXPECT_TRUE(qp::AddPrinterDriverA(nullptr, 3, reinterpret_cast<qp::LPBYTE>(&info)));
    // The driver was registered under the printer's own name, so that name serves for both
    // arguments.
    EXPECT_TRUE(qp::spool::AddLocalPrinter(printer, "FILE:", printer));
    // Only the file name is kept: "C:\\QUINTREL\\PPD\\US\\LWMVNK1_.PPD" is expected as
    // "LWMVNK1_.PPD" in the driver folder, which is the path the tool gets from the spooler.
    return "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\" + file.substr(file.rfind('\\') + 1);
}

TEST(ProfplantDesktop, AddsAProfileToTwoPrintersDescriptionFiles) {
    qp::test::ToolDesktop desktop("profplant");
    if (!desktop.Display().ServerStarted())
        GTEST_SKIP() << "no X display: " << desktop.Display().Error();
    // A server that runs without a usable display is a failure, not a reason to skip.
    ASSERT_TRUE(desktop.Display().Started()) << desktop.Display().Error();
    const fs::path cmyk = GhostscriptProfile("default_cmyk.icc"), rgb = GhostscriptProfile("default_rgb.icc");
    if (cmyk.empty() || rgb.empty())
        GTEST_SKIP() << "no Ghostscript ICC profiles";

    qp::test::Machine machine("winxp");
    // The colour folder holds the two profiles of the test only.
    fs::remove_all(qp::machine::ColorFolderHost());
    fs::create_directories(qp::machine::ColorFolderHost());
    // The blank in the name shows the keyword conversion: the entry must be called "Press_Proof"
    // while its PostScript string keeps "Press Proof.icc".
    fs::copy_file(cmyk, qp::machine::ColorFolderHost() / "Press Proof.icc");
    fs::copy_file(rgb, qp::machine::ColorFolderHost() / "Screen.icm");
    const std::string k1 = AddPrinter(machine, "Quintrel Mervan K1", "C:\\QUINTREL\\PPD\\US\\LWMVNK1_.PPD");
    const std::string tiff = AddPrinter(machine, "Quintrel TIFF", "C:\\QUINTREL\\PPD\\GERMAN\\LWQNTIF_.PPD");
    // Contains "Quintrel" but also "TWXX", so it must not appear in the printer list.
    AddPrinter(machine, "Quintrel TWXX Queue", "C:\\QUINTREL\\PPD\\US\\QUEUE.PPD");
    // Stands for the spooler's compiled copy beside the K1 description; adding the entry must
    // delete it.
    machine.Write("C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\LWMVNK1_.BPD", "compiled");
    fs::create_directories(machine.Host("C:\\QUINTREL"));

    ASSERT_TRUE(desktop.Start("Profplant", "C:\\QUINTREL", machine.Root()));
    const qp::test::ProbeWidget* main = nullptr;
    ASSERT_TRUE(desktop.WaitWindow("Profplant", &main));
    const auto* profiles = desktop.Last().Control(*main, 1000);
    const auto* printers = desktop.Last().Control(*main, 1001);
    ASSERT_TRUE(profiles && printers);
    // Screen.icm is left out because the dialog opens on the CMYK profiles.
    EXPECT_EQ(qp::test::ProbeDump::Texts(*profiles), std::vector<std::string>{"Press Proof.icc"});
    EXPECT_EQ(qp::test::ProbeDump::Texts(*printers),
              (std::vector<std::string>{"Quintrel Mervan K1", "Quintrel TIFF"}));
    // Add is off until both a profile and a printer are selected.
    EXPECT_FALSE(desktop.Last().Control(*main, 1002)->enabled);
    desktop.Shot("Profplant", "main");

    // One printer per pass: with both selected the TIFF flag would be false, and the TIFF printer
    // would get an output-profile entry instead of a paper type.
    for (const char* printer : {"Quintrel Mervan K1", "Quintrel TIFF"}) {
        ASSERT_TRUE(desktop.ClickLine("Profplant", 1000, "Press Proof.icc"));
        ASSERT_TRUE(desktop.ClickLine("Profplant", 1001, printer));
        ASSERT_TRUE(desktop.WaitEnabled("Profplant", 1002));
        ASSERT_TRUE(desktop.Click("Profplant", 1002));
        ASSERT_TRUE(desktop.WaitWindow("Operation Complete"));
        // "Quintrel " is nine characters long, so index 9 is the first letter of the model: 'T'
        // for TIFF, 'M' for Mervan.
        desktop.Shot("Operation Complete", std::string("complete-") + (printer[9] == 'T' ? "tiff" : "k1"));
        ASSERT_TRUE(desktop.Click("Operation Complete", 1));
        ASSERT_TRUE(desktop.WaitGone("Operation Complete"));
    }
    // The remove dialog of the one selected printer lists the entry just added.
    ASSERT_TRUE(desktop.ClickLine("Profplant", 1001, "Quintrel Mervan K1"));
    // Remove is enabled only while exactly one printer is selected.
    ASSERT_TRUE(desktop.WaitEnabled("Profplant", 1011));
    ASSERT_TRUE(desktop.Click("Profplant", 1011));
    const qp::test::ProbeWidget* remove = nullptr;
    ASSERT_TRUE(desktop.WaitWindow("Remove Profile Entries", &remove));
    EXPECT_EQ(qp::test::ProbeDump::Texts(*desktop.Last().Control(*remove, 1014)),
              std::vector<std::string>{"Press_Proof"});
    // The path shown is the installed copy, not the file the driver was installed from.
    EXPECT_EQ(desktop.Last().Control(*remove, 1019)->text, k1);
    desktop.Shot("Remove Profile Entries", "remove");
    // Control 2 is Cancel, so the dialog closes without writing and the entry is still there for
    // the checks below.
    ASSERT_TRUE(desktop.Click("Remove Profile Entries", 2));
    ASSERT_TRUE(desktop.WaitGone("Remove Profile Entries"));
    ASSERT_TRUE(desktop.Click("Profplant", 1));
    EXPECT_EQ(desktop.WaitExit(), 0);

    const std::string k1Text = machine.Read(k1), tiffText = machine.Read(tiff);
    // A missing entry gives npos, which is not below the closer's position, so this checks both
    // that the entry exists and that it stands inside the section.
    EXPECT_LT(k1Text.find("*TWOutputProfile Press_Proof: \"\n\tmark\n\tOrvidDeviceInfoDict /OrvidICCFile "
                          "(Press Proof.icc) put"),
              k1Text.find("*CloseUI: *TWOutputProfile"));
    // On a printer without file output the same entry type must leave the paper-type section
    // alone.
    EXPECT_EQ(k1Text.find("*TWPaperType Press_Proof"), std::string::npos);
    EXPECT_LT(
        tiffText.find("*TWPaperType Press_Proof: \"\n\tOrvidDeviceInfoDict /PaperType (Press Proof.icc) put"),
        tiffText.find("*CloseUI: *TWPaperType"));
    EXPECT_FALSE(machine.Exists("C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\LWMVNK1_.BPD"));
    // The .icm file comes first because that pattern is searched first. The blank after "RGB" is
    // written as received and is trimmed only on reading.
    EXPECT_EQ(machine.Read("C:\\QUINTREL\\ICMLIST.TXT"), "Screen.icm|RGB \nPress Proof.icc|CMYK\n");
}

} // namespace
