// Colour sources of the dialect: OrvidDeviceInfoDict's CIE colour-space resources standing in
// for the job's device colour spaces, and the console's colour-resource folders with their
// _EDIR_ index.
#include "fixtures.h"
#include "recording_host.h"

#include "qp/machine.h"

#include <gtest/gtest.h>

using namespace jaws::test;

namespace {

// A CIEBasedDEFG space whose every colour is one mid gray: what DeviceCMYK data looks like
// after it has gone through it is plain to see.
std::string GrayDefgResource(const std::string& name) {
    // Table: 2 arrays (D) of 2 strings (E) of 2 x 2 (F, G) X Y Z entries, all the same.
    const std::string entries = "<6a6f746a6f746a6f746a6f74>";
    const std::string d = "[" + entries + " " + entries + "]";
    return "/" + name + " [/CIEBasedDEFG << /Table [2 2 2 2 [" + d + " " + d +
           "]] /RangeABC [0 1 0 1 0 1] /WhitePoint [0.9505 1 1.089] >>] /ColorSpace defineresource pop\n";
}

// The CMYK ink at the middle of a page square in a colour (full cyan unless told), rendered as
// host bands at 72 dpi.
std::vector<uint8_t> CyanSquareInk(Host& h, const std::string& setup,
                                   const std::string& colour = "1 0 0 0 setcmykcolor") {
    std::string job = "<</OutputDevice (prband;roll;bits=32;dpi=72)>> setpagedevice\n" + setup +
                      "<< /PageSize [100 100] >> setpagedevice " + colour +
                      " 25 25 50 50 rectfill showpage\n";
    h.bands.clear();
    EXPECT_EQ(h.Job(job), 0) << h.text;
    std::vector<uint8_t> page;
    for (const auto& b : h.bands)
        page.insert(page.end(), b.bytes.begin(), b.bytes.end());
    if (page.size() < 100u * 100u * 4u)
        return {};
    const size_t at = (50u * 100u + 50u) * 4u;
    return {page.begin() + long(at), page.begin() + long(at) + 4};
}

void SeedGrayDefg(WorkFolder& wf) {
    fs::create_directories(wf.path() / "RESOURCE" / "ColSpace");
    WriteFile(wf / "RESOURCE/ColSpace/GRAYDEFG", GrayDefgResource("GRAYDEFG"));
}

struct SourceCase {
    const char* name;
    const char* setup;
    bool replaced; // the seeded space stands in for DeviceCMYK
};
void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

class ColourSources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ColourSources, CmykDataGoesThroughTheNamedSpace) {
    const SourceCase& c = GetParam();
    WorkFolder wf;
    SeedGrayDefg(wf);
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    const std::vector<uint8_t> plain = {255, 0, 0, 0};
    std::vector<uint8_t> ink = CyanSquareInk(h, c.setup);
    ASSERT_EQ(ink.size(), 4u) << h.text;
    EXPECT_EQ(h.text.find("Error"), std::string::npos) << h.text;
    if (c.replaced) {
        EXPECT_NE(ink, plain) << h.text;
        // Gray: the same amount of C, M and Y ink or black alone, never cyan alone.
        EXPECT_TRUE(ink[0] < 200 && (ink[1] > 0 || ink[3] > 0))
            << int(ink[0]) << " " << int(ink[1]) << " " << int(ink[2]) << " " << int(ink[3]);
    } else {
        EXPECT_EQ(ink, plain);
    }
    // Nothing of it outlives the job.
    EXPECT_EQ(CyanSquareInk(h, ""), plain);
}

// Data painted in the DefaultCMYK space itself: the named space, or the device's own CMYK.
TEST_P(ColourSources, TheDefaultCmykSpaceIsTheNamedOrTheDeviceSpace) {
    const SourceCase& c = GetParam();
    WorkFolder wf;
    SeedGrayDefg(wf);
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    const std::vector<uint8_t> ink =
        CyanSquareInk(h, c.setup, "/DefaultCMYK /ColorSpace findresource setcolorspace 1 0 0 0 setcolor");
    ASSERT_EQ(ink.size(), 4u) << h.text;
    EXPECT_EQ(ink == std::vector<uint8_t>({255, 0, 0, 0}), !c.replaced) << int(ink[0]) << " " << int(ink[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColourSources,
    ::testing::Values(SourceCase{"none", "OrvidDeviceInfoDict /OrvidDEFGFile (None) put\n", false},
                      SourceCase{"named", "OrvidDeviceInfoDict /OrvidDEFGFile (graydefg) put\n", true},
                      SourceCase{"default",
                                 "OrvidDeviceInfoDict /DefaultOrvidDEFGFile (GrayDefg) put "
                                 "OrvidDeviceInfoDict /OrvidDEFGFile (Default) put\n",
                                 true},
                      SourceCase{"default_none", "OrvidDeviceInfoDict /OrvidDEFGFile (Default) put\n", false},
                      SourceCase{"missing", "OrvidDeviceInfoDict /OrvidDEFGFile (NoSuchSpace) put\n", false},
                      SourceCase{"missing_rgb_source",
                                 "OrvidDeviceInfoDict /OrvidDEFFile (NoSuchSpace) put\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The index names a resource whose file is called otherwise; the name matches without regard to case.
TEST(ColourResourceIndex, FindsAResourceUnderAnotherFileName) {
    WorkFolder wf;
    const fs::path folder = wf.path() / "RESOURCE" / "COLSPACE";
    fs::create_directories(folder);
    WriteFile((folder / "CS00017.PS").string(), GrayDefgResource("PRESSDEFG"));
    WriteFile((folder / "_EDIR_").string(),
              "%!\r\n%%\r\n%% /jaws/resource/colrend/_edir_\r\n%%\r\n"
              "%% This file was created by the Jaws file system emulation code.\r\n"
              "%% Do not edit it by hand\r\n%%\r\n\r\n\r\n"
              "/Other\t\t(missing.ps)\r\n/PressDefg\t\t(cs00017.ps)\r\n");
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    ASSERT_EQ(h.Job("/pressdefg /ColorSpace findresource 0 get ==\n"
                    "{ /Other /ColorSpace findresource } stopped ==\n"),
              0);
    EXPECT_NE(h.text.find("/CIEBasedDEFG\n"), std::string::npos) << h.text;
    EXPECT_NE(h.text.find("true\n"), std::string::npos) << h.text;
    EXPECT_EQ(h.text.find("Error"), std::string::npos) << h.text;
    // The same name as a colour source.
    std::vector<uint8_t> ink = CyanSquareInk(h, "OrvidDeviceInfoDict /OrvidDEFGFile (PRESSDEFG) put\n");
    EXPECT_NE(ink, (std::vector<uint8_t>{255, 0, 0, 0})) << h.text;
}

// An output profile named by the job, when the console's profile list holds it, renders the
// job's colours through that profile; a name the list does not hold changes nothing.
TEST(ColourSources, ListedOutputProfileIsUsed) {
    WorkFolder wf;
    const fs::path colour = qp::machine::ColorFolderHost();
    fs::create_directories(colour);
    std::error_code ec;
    fs::copy_file("/usr/share/color/icc/ghostscript/ps_cmyk.icc", colour / "PSCMYK.ICC", ec);
    ASSERT_FALSE(ec) << colour;
    fs::copy_file(colour / "PSCMYK.ICC", colour / "UNLISTED.ICC", ec);
    WriteFile(wf / "ICMLIST.TXT", "PSCMYK.ICC|CMYK\n");
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    const std::string blue = "0.2 0.3 0.8 setrgbcolor";
    const std::vector<uint8_t> plain = CyanSquareInk(h, "", blue);
    ASSERT_EQ(plain.size(), 4u) << h.text;
    std::vector<uint8_t> listed = CyanSquareInk(h,
                                                "OrvidDeviceInfoDict /OrvidICCFile (pscmyk.icc) put "
                                                "OrvidDeviceInfoDict /OrvidRenderingIntent 3 put\n",
                                                blue);
    EXPECT_NE(listed, plain) << h.text;
    EXPECT_EQ(CyanSquareInk(h, "OrvidDeviceInfoDict /OrvidICCFile (UNLISTED.ICC) put\n", blue), plain);
    EXPECT_EQ(CyanSquareInk(h, "", blue), plain);
    EXPECT_EQ(h.text.find("Error"), std::string::npos) << h.text;
}

} // namespace
