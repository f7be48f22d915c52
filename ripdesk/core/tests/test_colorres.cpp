// The console's colour-resource support over the real colour library, loaded by file name from
// the console's folder: the profile list, the resource index files and the two operators.
#include "ConsoleFolder.h"
#include "colorres.h"

#include "qp/files.h"
#include "qp/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <glob.h>

using namespace ripdesk;

namespace {

fs::path GhostscriptProfile(const char* name) {
    glob_t found{};
    std::string pattern = std::string("/usr/share/ghostscript/*/iccprofiles/") + name;
    fs::path path;
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    globfree(&found);
    return path;
}

constexpr const char* kIndexHeader = "%!\r\n%%\r\n%% /jaws/resource/colrend/_edir_\r\n%%\r\n"
                                     "%% This file was created by the Jaws file system emulation code.\r\n"
                                     "%% Do not edit it by hand\r\n%%\r\n\r\n\r\n";

// One process binds the colour library once, as the console does: the tests share that binding
// and each gets its own console folder and colour folder.
class ColourResources : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("QUINTREL_BIN_DIR");
        ASSERT_TRUE(bin);
        fs::copy_file(fs::path(bin) / "Chromwell.so", folder / "Chromwell.so");
        // The console's folder is a drive of the test machine, as C:\QUINTREL is of a real one.
        qp::machine::EnsureSeeded();
        ASSERT_TRUE(qp::SetMachineSetting("Drives", "T", folder.Dir().string()));
        qp::ResetMachineCaches();
        hostsys::EnterWorkingFolder();
        colourFolder = qp::machine::ColorFolderHost();
        fs::remove_all(colourFolder);
        fs::create_directories(colourFolder);
        fs::copy_file(GhostscriptProfile("srgb.icc"), colourFolder / "A.ICM");
        fs::copy_file(GhostscriptProfile("default_cmyk.icc"), colourFolder / "B.ICC");
        WriteText(colourFolder / "notes.txt", "not a profile\n");
    }

    ConsoleFolder folder;
    fs::path colourFolder;
};

TEST_F(ColourResources, ProfileListAndOperators) {
    WriteText(folder / "ICMLIST.TXT", std::string(400, 'x') + "\n");
    EXPECT_EQ(WriteProfileList(), 2);
    EXPECT_EQ(qp::test::ReadHostFile(folder / "ICMLIST.TXT"), "A.ICM|RGB \nB.ICC|CMYK\n");

    fs::create_directories(folder / "RESOURCE" / "ColRend");
    fs::create_directories(folder / "RESOURCE" / "ColSpace");
    struct Case {
        const char* argument;
        bool colourSpace;
        int32_t result;
        const char* written; // under RESOURCE, or null
    } cases[] = {
        {"A.ICM|0", false, 1, "ColRend/TEMP"},
        {"B.ICC|0|6", true, 1, "ColSpace/TEMPCMYK"},
        {"A.ICM|0|5", true, 1, "ColSpace/TEMPRGB"},
        {"A.ICM", false, 0, nullptr},
        {"B.ICC|0", true, 0, nullptr},      // one "|" only
        {"B.ICC|0|9", true, 0, nullptr},    // no resource for the kind
        {"..\\B.ICC|0", false, 0, nullptr}, // a job names profiles by bare name only
        {"missing.icm|0", false, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.argument, c.argument + std::strlen(c.argument) + 1);
        int32_t result = c.colourSpace ? MakeColorSpaceOperator(text.data()) : MakeCrdOperator(text.data());
        EXPECT_EQ(result, c.result) << c.argument;
        if (c.written) {
            EXPECT_TRUE(fs::exists(folder / "RESOURCE" / c.written)) << c.argument;
        }
    }
}

TEST_F(ColourResources, IndexFilesListEachFolder) {
    WriteText(folder / "RESOURCE" / "COLREND" / "CRD1", "x");
    WriteText(folder / "RESOURCE" / "COLREND" / "_edir_", "old");
    WriteText(folder / "RESOURCE" / "COLREND" / ".hidden", "x");
    fs::create_directories(folder / "RESOURCE" / "COLSPACE");
    EXPECT_EQ(RebuildResourceIndexes(), 1);
    EXPECT_EQ(qp::test::ReadHostFile(folder / "RESOURCE" / "COLREND" / "_EDIR_"),
              std::string(kIndexHeader) + "/CRD1\t\t(CRD1)\r\n");
    EXPECT_EQ(qp::test::ReadHostFile(folder / "RESOURCE" / "COLSPACE" / "_EDIR_"), kIndexHeader);
}

} // namespace
