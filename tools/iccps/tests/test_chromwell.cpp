// Chromwell loaded by file name, as the console loads it, over real ICC profiles (the ones
// Ghostscript ships) and broken ones; every resource it writes is run through Ghostscript.
#include "chromwell_api.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/mscms.h"
#include "qp/runtime.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exercises the built library through its exported symbols on a simulated machine. The fixture
// loads the library, fills the machine's colour folder with the profiles found here and makes a
// work folder current; the tests then call the exports and read back what appears under RESOURCE.
// The size test goes below the exports to the qp colour calls, and the last test feeds the written
// resources to a real interpreter.
std::vector<fs::path> GhostscriptProfiles() {
    std::vector<fs::path> found;
    glob_t matches{};
    if (glob("/usr/share/ghostscript/*/iccprofiles/*.icc", 0, nullptr, &matches) == 0)
        for (std::size_t i = 0; i < matches.gl_pathc; ++i)
            found.emplace_back(matches.gl_pathv[i]);
    globfree(&matches);
    return found;
}

// The module member has to stay first: members are initialised in declaration order, and each
// pointer is looked up through it.
struct Chromwell {
    qp::test::BuiltLibrary module{"Chromwell.so"};
    MakeCRDFn makeCRD = reinterpret_cast<MakeCRDFn>(module.Symbol("MakeCRD"));
    MakeColorSpaceFn makeColorSpace = reinterpret_cast<MakeColorSpaceFn>(module.Symbol("MakeColorSpace"));
    OpenProfFn openProf = reinterpret_cast<OpenProfFn>(module.Symbol("OpenProf"));
    GetProfileInfoFn getProfileInfo = reinterpret_cast<GetProfileInfoFn>(module.Symbol("GetProfileInfo"));
    GetColorFolderFn getColorFolder = reinterpret_cast<GetColorFolderFn>(module.Symbol("GetColorFolder"));
};

class ChromwellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops the set-up before the first call through a pointer taken from a library that did
        // not load.
        ASSERT_TRUE(lib.module.Loaded()) << lib.module.Error();
        char folder[qp::MAX_PATH];
        uint32_t size = sizeof folder;
        ASSERT_TRUE(lib.getColorFolder(folder, &size));
        colorFolder = qp::MapPath(folder);
        fs::create_directories(colorFolder);
        // With copies in the machine's colour folder, tests can open a profile by its bare file
        // name, while Profile gives the full host path.
        for (const fs::path& profile : GhostscriptProfiles())
            fs::copy_file(profile, colorFolder / profile.filename(), fs::copy_options::overwrite_existing);
        work = machine.Host("C:\\WORK");
        fs::create_directories(work / "RESOURCE" / "ColRend");
        fs::create_directories(work / "RESOURCE" / "ColSpace");
        // The resource makers take no output folder; the files turn up under RESOURCE in the
        // current directory, so this must point at the work folder.
        ASSERT_TRUE(qp::SetCurrentDirectoryA("C:\\WORK")) << qp::GetLastError();
    }

    std::string Profile(const char* name) { return (colorFolder / name).string(); }

    // Declared before lib so that the machine exists when the library loads and is destroyed only
    // after it.
    qp::test::Machine machine;
    Chromwell lib;
    fs::path colorFolder, work;
};

TEST_F(ChromwellTest, ProfileInfoGivesDataColourSpace) {
    struct Case {
        const char* name;
        int result;
        const char* space;
    } cases[] = {
        {"default_cmyk.icc", 1, "CMYK"}, {"default_gray.icc", 1, "GRAY"}, {"srgb.icc", 1, "RGB "},
        {"lab.icc", 1, "Lab "},          {"missing.icc", 0, ""},
    };
    for (const Case& c : cases) {
        // Zeroed for each case, so a failed call that writes nothing compares equal to the empty
        // string. Signatures are four characters, padded with a space as in "RGB ".
        char space[6] = {};
        EXPECT_EQ(lib.getProfileInfo(c.name, space), c.result) << c.name;
        EXPECT_STREQ(space, c.space) << c.name;
    }
}

TEST_F(ChromwellTest, OpenProfAppendsIcmOnlyWithoutProfileExtension) {
    // "PLAIN" opens only because the ending is added to it, whereas "srgb" becomes a name that has
    // no file, since just srgb.icc is there.
    fs::copy_file(colorFolder / "srgb.icc", colorFolder / "PLAIN.ICM");
    struct Case {
        const char* name;
        bool opens;
    } cases[] = {{"PLAIN", true}, {"srgb.icc", true}, {"srgb", false}, {"PLAIN.ICM", true}};
    for (const Case& c : cases) {
        void* handle = lib.openProf(c.name);
        EXPECT_EQ(handle != nullptr, c.opens) << c.name;
        if (handle)
            qp::CloseColorProfile(handle);
    }
}

TEST_F(ChromwellTest, RenderingDictionaryFileByIntent) {
    // The name is passed in lower case, yet the file and the resource inside it are both expected
    // as MYCRD.
    ASSERT_EQ(lib.makeCRD(Profile("default_cmyk.icc").c_str(), 4, "mycrd"), 1);
    std::string absolute = qp::test::ReadHostFile(work / "RESOURCE/ColRend/MYCRD");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(absolute.rfind("%%BeginResource: colorrendering MYCRD\n", 0), 0u);
    EXPECT_NE(absolute.find("\r\n10 dict dup begin \r\n"), std::string::npos);
    EXPECT_NE(absolute.find("/TransformPQR [ {4 index 0 get div"), std::string::npos);
    EXPECT_NE(absolute.find("/MatrixLMN [ MatrixLMN {1.4 div}forall ] def"), std::string::npos);
    EXPECT_NE(absolute.find("\n/MYCRD exch /ColorRendering defineresource pop\n\n%%EndResource\n\n"),
              std::string::npos);
    // The tail is 16 characters: one line feed, 13 for the end comment and two more line feeds.
    EXPECT_EQ(absolute.substr(absolute.size() - 16), "\n%%EndResource\n\n");

    // Writes to the same name again with another intent. The check below that the first text's
    // TransformPQR is gone therefore also proves that the file is replaced and not appended to.
    ASSERT_EQ(lib.makeCRD(Profile("default_cmyk.icc").c_str(), 3, "mycrd"), 1);
    std::string relative = qp::test::ReadHostFile(work / "RESOURCE/ColRend/MYCRD");
    EXPECT_NE(relative.find(" /RangePQR  [0.0 1.4  0.0 1.4  0.0 1.4] def"), std::string::npos);
    EXPECT_EQ(relative.find("/TransformPQR [ {4 index"), std::string::npos);
}

// Checks which array is written for a requested kind, including a fallback, and which trailer
// closes the file. The four-component array gets a trailer that defines the resource only if the
// interpreter supports it.
TEST_F(ChromwellTest, ColourSpaceFallbacksAndTrailers) {
    struct Case {
        const char* profile;
        int kind;
        const char* arrayName;
        bool defgTrailer;
    } cases[] = {
        {"srgb.icc", kColorSpaceDEF, "/CIEBasedABC", false}, // no DEF array: the RGB one
        {"default_cmyk.icc", kColorSpaceCMYK, "/CIEBasedDEFG", true},
        {"default_cmyk.icc", kColorSpaceDEFG, "/CIEBasedDEFG", true},
        {"default_gray.icc", kColorSpaceGray, "/CIEBasedA", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(lib.makeColorSpace(Profile(c.profile).c_str(), 0, c.kind, "cs"), 1) << c.profile << c.kind;
        std::string text = qp::test::ReadHostFile(work / "RESOURCE/ColSpace/CS");
        EXPECT_NE(text.find(c.arrayName), std::string::npos) << c.profile;
        std::string trailer =
            c.defgTrailer ? "\nSupportDEFG? {setcolorspace currentcolorspace \n/CS exch /ColorSpace "
                            "defineresource pop}if\n"
                          : "\nsetcolorspace currentcolorspace \n/CS exch /ColorSpace defineresource pop\n";
        // Must come before the subtraction below, which is unsigned and would wrap for a text
        // shorter than the trailer.
        ASSERT_GE(text.size(), trailer.size());
        EXPECT_EQ(text.substr(text.size() - trailer.size()), trailer) << c.profile << c.kind;
    }
    // A gray profile has no CMYK array and no fallback for it.
    EXPECT_EQ(lib.makeColorSpace(Profile("default_gray.icc").c_str(), 0, kColorSpaceCMYK, "none"), 0);
    EXPECT_FALSE(fs::exists(work / "RESOURCE/ColSpace/NONE"));
}

TEST_F(ChromwellTest, BrokenInputFailsWithoutLeavingAFile) {
    std::string good = qp::test::ReadHostFile(colorFolder / "srgb.icc");
    // 200 bytes hold the 128-byte ICC header, the four-byte tag count and at most five whole
    // 12-byte tag entries, so the tag data is cut off.
    std::ofstream(colorFolder / "truncated.icc", std::ios::binary) << good.substr(0, 200);
    std::ofstream(colorFolder / "text.icc", std::ios::binary) << "this is not a profile\n";
    // Opening the stream is enough to create the file; nothing is written, so it stays at zero
    // length.
    std::ofstream(colorFolder / "empty.icc", std::ios::binary);
    std::string header = good.substr(0, 128); // a header that promises tags it does not carry
    std::ofstream(colorFolder / "header.icc", std::ios::binary) << header;
    for (const char* name : {"truncated.icc", "text.icc", "empty.icc", "header.icc", "missing.icc"}) {
        EXPECT_EQ(lib.makeCRD(Profile(name).c_str(), 0, "bad"), 0) << name;
        EXPECT_EQ(lib.makeColorSpace(Profile(name).c_str(), 0, kColorSpaceRGB, "bad"), 0) << name;
    }
    // The failing calls all used the name "bad", so one look in each folder after the loop covers
    // every broken profile.
    EXPECT_FALSE(fs::exists(work / "RESOURCE/ColRend/BAD"));
    EXPECT_FALSE(fs::exists(work / "RESOURCE/ColSpace/BAD"));
    // Null arguments and names that would leave the resource folder.
    EXPECT_EQ(lib.makeCRD(nullptr, 0, "x"), 0);
    EXPECT_EQ(lib.makeCRD(Profile("srgb.icc").c_str(), 0, nullptr), 0);
    EXPECT_EQ(lib.makeColorSpace(nullptr, 0, kColorSpaceRGB, "x"), 0);
    // Separators of both kinds, a drive prefix, the parent folder and an empty name must each be
    // refused although the profile itself is good.
    for (const char* name : {"..\\escape", "../escape", "C:x", "..", ""})
        EXPECT_EQ(lib.makeCRD(Profile("srgb.icc").c_str(), 0, name), 0) << name;
    // One level up from ColRend is RESOURCE, and names are written in upper case, so this is where
    // "../escape" would have landed.
    EXPECT_FALSE(fs::exists(work / "RESOURCE/ESCAPE"));
}

// Follows the two-call pattern: a null buffer asks for the size, and a second call fetches the
// data. The probed size must be exact, because callers allocate by it.
TEST_F(ChromwellTest, SizeProbeMatchesFetch) {
    qp::PROFILE source{qp::PROFILE_FILENAME, const_cast<char*>("srgb.icc"), 0};
    qp::HPROFILE h = qp::OpenColorProfileA(&source, qp::PROFILE_READ, qp::FILE_SHARE_READ, qp::OPEN_EXISTING);
    ASSERT_TRUE(h);
    qp::DWORD size = 0;
    ASSERT_TRUE(qp::GetPS2ColorRenderingDictionary(h, 0, nullptr, &size, nullptr));
    std::vector<qp::BYTE> buffer(size);
    // One byte too few must fail, yet still write the full size back, so a caller can grow the
    // buffer and retry.
    qp::DWORD small = size - 1;
    EXPECT_FALSE(qp::GetPS2ColorRenderingDictionary(h, 0, buffer.data(), &small, nullptr));
    EXPECT_EQ(qp::GetLastError(), 122u);
    EXPECT_EQ(small, size);
    qp::DWORD got = size;
    ASSERT_TRUE(qp::GetPS2ColorRenderingDictionary(h, 0, buffer.data(), &got, nullptr));
    EXPECT_EQ(got, size);
    std::string text(buffer.begin(), buffer.end());
    EXPECT_EQ(text.rfind("<</ColorRenderingType 1\r\n", 0), 0u);
    // The fetched dictionary carries no PostScript comments and no blank lines.
    EXPECT_EQ(text.find('%'), std::string::npos);
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    qp::CloseColorProfile(h);

    qp::PROFILE missing{qp::PROFILE_FILENAME, const_cast<char*>("nothere.icc"), 0};
    EXPECT_EQ(qp::OpenColorProfileA(&missing, qp::PROFILE_READ, qp::FILE_SHARE_READ, qp::OPEN_EXISTING),
              nullptr);
    EXPECT_EQ(qp::GetLastError(), 2u);
    // 300 bytes is longer than an ICC header, so a short buffer cannot be the reason for the
    // refusal.
    std::string junk(300, 'x');
    qp::PROFILE memory{qp::PROFILE_MEMBUFFER, junk.data(), static_cast<qp::DWORD>(junk.size())};
    EXPECT_EQ(qp::OpenColorProfileA(&memory, qp::PROFILE_READ, 0, 0), nullptr);
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_PROFILE);
}

// Every rendering dictionary and colour space made from every shipped profile loads in
// Ghostscript: run the resource file, find the resource and set it inside a procedure.
TEST_F(ChromwellTest, GhostscriptAcceptsEveryResource) {
    // The trailer of a four-component space tests this name; left undefined, it would raise an
    // error in place of defining the resource.
    std::string job = "/SupportDEFG? true def\n";
    int made = 0;
    for (const fs::path& profile : GhostscriptProfiles()) {
        std::string stem = profile.stem().string();
        const std::string crd = qp::ToUpper("CRD_" + stem), cs = qp::ToUpper("CS_" + stem);
        // A profile that cannot yield a resource is skipped and not counted as a failure. Each
        // resource runs inside its own stopped context, so an error prints its name and the job
        // carries on with the next one.
        if (lib.makeCRD(profile.c_str(), 4, crd.c_str())) {
            ++made;
            job += "{ (" + (work / "RESOURCE/ColRend" / crd).string() + ") run /" + crd +
                   " /ColorRendering findresource setcolorrendering } stopped { (FAIL " + crd +
                   "\\n) print } if\n";
        }
        // Kinds are tried in this order until one succeeds, which leaves one colour space file per
        // profile.
        for (int kind : {kColorSpaceRGB, kColorSpaceCMYK, kColorSpaceGray, kColorSpaceDEF, kColorSpaceLab}) {
            if (lib.makeColorSpace(profile.c_str(), 0, kind, cs.c_str())) {
                ++made;
                job += "{ (" + (work / "RESOURCE/ColSpace" / cs).string() + ") run /" + cs +
                       " /ColorSpace findresource setcolorspace } stopped { (FAIL " + cs +
                       "\\n) print } if\n";
                break;
            }
        }
    }
    // Without this floor the test would pass with no profiles installed, as the job would hold
    // nothing to fail.
    ASSERT_GT(made, 10);
    job += "(DONE\\n) print quit\n";
    fs::path jobFile = work / "job.ps";
    std::ofstream(jobFile) << job;
    // SAFER mode denies file reads by default, so the work folder is permitted explicitly.
    // Standard error is merged in, so that interpreter messages reach the captured output.
    std::string command = "gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dSAFER --permit-file-read=" + work.string() +
                          "/ " + jobFile.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char chunk[4096];
    // Reads until the pipe is empty before closing it, so the whole output is there for the
    // checks.
    while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    pclose(pipe);
    EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
    // The marker is printed last; its absence shows a job that died early, which a search for FAIL
    // alone would miss.
    EXPECT_NE(output.find("DONE"), std::string::npos) << output;
}

} // namespace
