// A real Type 1 font through the font manager and the built interpreter library: a PFB that
// Debian's fonts-urw-base35 ships, given a name of its own so that Ghostscript cannot know it,
// is installed with the dialog while the interpreter runs, used by name by the next job, and
// removed again. The job renders with it (as with Ghostscript's own copy of the same outlines,
// so the hexadecimal form loses nothing), and only the jobs without it report a substitution.
#include "ConsoleFolder.h"
#include "ScriptedUi.h"
#include "fontmanager.h"
#include "recording_host.h"

#include "qp/test/machine.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <string>

using namespace ripdesk;
namespace uit = qp::ui::test;
using D = CFontManagerDialog;

namespace {

const fs::path kShippedPfb = "/usr/share/fonts/X11/Type1/URWGothic-Book.pfb";
const std::string kShippedName = "URWGothic-Book";
const std::string kOwnName = "QuintrelGothic-Book";
const std::string kSubstituted = "not found, substituting";

// The shipped PFB with its first (text) segment naming the font kOwnName; the encrypted
// outlines are untouched.
std::string RenamedPfb() {
    std::string pfb = qp::test::ReadHostFile(kShippedPfb);
    const auto textLength = [&] {
        return uint32_t(uint8_t(pfb[2])) | uint32_t(uint8_t(pfb[3])) << 8 | uint32_t(uint8_t(pfb[4])) << 16 |
               uint32_t(uint8_t(pfb[5])) << 24;
    };
    std::string text = pfb.substr(6, textLength());
    const std::string key = "/FontName /" + kShippedName;
    const std::size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return pfb;
    text.replace(at, key.size(), "/FontName /" + kOwnName);
    const uint32_t n = uint32_t(text.size());
    const std::string rest = pfb.substr(6 + textLength());
    return std::string{char(0x80),           char(1),      char(n & 0xFF), char(n >> 8 & 0xFF),
                       char(n >> 16 & 0xFF), char(n >> 24)} +
           text + rest;
}

struct Rendering {
    std::string raster; // the page's gray bands
    std::string text;
};

Rendering Render(jaws::test::Host& host, const std::string& font) {
    host.Clear();
    EXPECT_EQ(host.Job("<</OutputDevice (prband;bits=8;dpi=72)>> setpagedevice\n/" + font +
                       " findfont 60 scalefont setfont 20 600 moveto (Quintrel) show showpage\n"),
              0);
    Rendering r{{}, host.text + host.text2};
    for (const jaws::test::Band& band : host.bands)
        r.raster += std::string(band.bytes.begin(), band.bytes.end());
    EXPECT_EQ(host.Pages(), 1) << r.text;
    EXPECT_NE(r.raster.find_first_not_of('\0'), std::string::npos) << "a blank page: " << r.text;
    return r;
}

} // namespace

class FontManagerJobs : public ::testing::TestWithParam<std::string> {
protected:
    ScriptedUi ui;
};

// The parameter is the fonts folder as it is spelled on disk before the interpreter starts
// (empty: there is none until the first font is installed).
TEST_P(FontManagerJobs, AnInstalledFontIsUsedByNameUntilItIsRemoved) {
    ASSERT_TRUE(fs::exists(kShippedPfb)) << "fonts-urw-base35 is in scripts/packages.txt";
    ConsoleFolder folder{false, false};
    fs::create_directory_symlink(qp::test::SourceDir() / "data" / "LIB", folder / "LIB");
    fs::current_path(folder.Dir()); // the interpreter's working folder is the console's
    WriteText(folder / "src/gothic.pfb", RenamedPfb());
    if (!GetParam().empty())
        fs::create_directory(folder / GetParam());
    const fs::path installedPath = folder / (GetParam().empty() ? "fonts" : GetParam()) / kOwnName;

    jaws::test::Host host;
    ASSERT_EQ(host.Start("prinit"), 0);
    const Rendering without = Render(host, kOwnName);
    EXPECT_NE(without.text.find("%%[ Font " + kOwnName + " " + kSubstituted + " ]%%"), std::string::npos)
        << without.text;

    uit::OnDialog(D::kTemplate, [&](uit::Dialog& d) {
        uit::OnDialog(CFontLocDialog::kTemplate, [&](uit::Dialog& locate) {
            locate.SetText(CFontLocDialog::kFolder, (folder / "src").string());
            locate.Ok();
        });
        d.Click(D::kAdd);
        ASSERT_EQ(d.Items(D::kFonts), std::vector<std::string>{kOwnName});
        d.Click(D::kSelectAll);
        d.Click(D::kAdd);
        EXPECT_EQ(d.Items(D::kFonts), std::vector<std::string>{kOwnName});
        d.Ok();
    });
    RunFontManager(nullptr);
    const std::string installed = qp::test::ReadHostFile(installedPath);
    EXPECT_TRUE(installed.starts_with("%!PS-AdobeFont-1.0: "));
    EXPECT_EQ(installed.find('\x80'), std::string::npos); // no segment header is left
    EXPECT_NE(installed.find("currentfile eexec\n"), std::string::npos);
    EXPECT_NE(installed.find('\r'), std::string::npos); // the binary segment as hex lines

    // The same interpreter, still running: the next job finds the font.
    const Rendering with = Render(host, kOwnName);
    EXPECT_EQ(with.text.find(kSubstituted), std::string::npos) << with.text;
    EXPECT_TRUE(with.raster != without.raster);
    const Rendering shipped = Render(host, kShippedName);
    EXPECT_EQ(shipped.text.find(kSubstituted), std::string::npos) << shipped.text;
    EXPECT_TRUE(with.raster == shipped.raster);

    uit::OnDialog(D::kTemplate, [&](uit::Dialog& d) {
        d.Toggle(D::kFonts, 0);
        d.Click(D::kDelete);
        d.Ok();
    });
    RunFontManager(nullptr);
    EXPECT_FALSE(fs::exists(installedPath));
    const Rendering removed = Render(host, kOwnName);
    EXPECT_NE(removed.text.find(kSubstituted), std::string::npos) << removed.text;
    EXPECT_TRUE(removed.raster == without.raster);
}

INSTANTIATE_TEST_SUITE_P(Folders, FontManagerJobs, ::testing::Values("", "FONTS"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param.empty() ? std::string("created_by_the_first_install")
                                                       : info.param;
                         });
