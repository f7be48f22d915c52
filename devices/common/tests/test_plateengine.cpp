// The plate engine with the composite writer and a recording device: plates collected from
// bands, composed into composite pages (process plates ORed, spot plates blended), the composite
// file written as the fixture shows it, and the plate files gone afterwards.
#include "compositewriter.h"
#include "devicehost.h"
#include "packbits.h"
#include "plateengine.h"

#include <gtest/gtest.h>

using namespace quintrel::device;
using devicetest::MachineFolder;
namespace fs = std::filesystem;

namespace {

// Test double that keeps what the engine and the writer report, so a test can check it afterwards.
// Its answers come from two fields a test may set: `define` decides the spot colour question and
// `context` describes the page.
class Recorder final : public PlateServices {
public:
    void Log(int32_t, std::string_view text) override { log += std::string(text); }
    void Status(int32_t) override {}
    void Progress(int32_t) override {}
    // `onScan` plays the scan of the file's end: it runs inside this call, so a test can hand the
    // engine a page count while the engine is still in the call that asked for the scan.
    void ScanTrailer() override {
        ++scans;
        if (onScan)
            onScan();
    }
    void ErrorBox(std::string_view text, std::string_view) override { boxes.emplace_back(text); }
    // The answer is yes exactly when `define` holds an entry, so a yes is always followed by a
    // colour from DefineSpotColor.
    bool AskYesNo(std::string_view text) override {
        questions.emplace_back(text);
        return define.has_value();
    }
    std::optional<SpotColorEntry> DefineSpotColor(std::string_view) override { return define; }
    // The number asked for is ignored: this one text serves for every string, and the engine puts
    // the plate's name in place of %s.
    std::string DeviceString(int) override { return "Spot color %s not defined. Define?"; }
    void JobFailed(std::string_view text) override { failures.emplace_back(text); }
    // Asked for through a copy, so a test may assign a new `context` between two plates.
    CompositeContext Context() override { return context; }
    bool QueueComposite(const std::string& path, bool) override {
        queued.push_back(path);
        return true;
    }
    std::string log;
    int scans = 0;
    std::function<void()> onScan;
    std::vector<std::string> boxes, questions, failures, queued;
    std::optional<SpotColorEntry> define;
    // The 8 and 4 equal kWidth and kHeight: by default the raster covers the whole page and needs
    // no shift.
    CompositeContext context{72, 72, 8, 4, ""};
};

// A default plate arrives in two bands of two lines. A height of 3 gives bands of 2 and 1 lines,
// which covers a short last band.
constexpr int kWidth = 8, kHeight = 4, kBandLines = 2;

// The members are built in the order they stand in, and each later one is handed earlier ones, so
// `services` has to stay first and `engine` last. Tests declare the MachineFolder before the Rig,
// so the folder outlives it.
struct Rig {
    Recorder services;
    SpotColorLibrary spots{"Rastoon"};
    CompositeFile file{services, CompositeVariant{}};
    CompositeWriter writer{services, file};
    PlateEngine engine{services, spots, writer, PlateLimits{}};

    // One gray plate page of kWidth x kHeight in bands of kBandLines lines, every byte `ink`
    // except that the first pixel of each line has `first`.
    void Plate(const char* name, uint8_t ink, uint8_t first, int height = kHeight, int width = kWidth) {
        // The name goes first: it decides which plate the following bands belong to, and a name
        // the open page already has closes that page.
        engine.PlateColor(name);
        RenderPageInfo page{};
        page.pixelsPerLine = width;
        page.bytesPerLine = width;
        page.pageHeight = height;
        // The buffer size stays at kBandLines for the whole page, even where the last band holds
        // fewer lines.
        page.bandBufferLines = kBandLines;
        for (int line = 0; line < height; line += kBandLines) {
            const int lines = std::min(kBandLines, height - line);
            // The buffer lives for one pass of the loop, so the raster pointer is good only during
            // the CollectPlateBand call.
            std::vector<uint8_t> data(static_cast<std::size_t>(width * lines), ink);
            for (int l = 0; l < lines; ++l)
                data[static_cast<std::size_t>(l * width)] = first;
            RenderBandInfo band{};
            band.raster = data.data();
            band.firstLine = line;
            band.lineCount = lines;
            band.byteCount = width * lines;
            // A failed ASSERT leaves only this helper. The calling test runs on, though it is
            // marked as failed.
            ASSERT_EQ(engine.CollectPlateBand(page, band, false), 1);
        }
    }
};

// The plane a composite image file holds, decoded.
std::vector<uint8_t> Plane(const MachineFolder& m, const std::string& name) {
    const std::string packed = qp::test::ReadHostFile(m.Work() / "COMPOSITEPS" / name);
    // The largest plane read in these tests has 96 bytes, so 4096 is ample room.
    std::vector<uint8_t> out(4096);
    // `length` goes in as the packed size and comes back as the decoded size, to which the buffer
    // is then cut.
    auto length = static_cast<int32_t>(packed.size());
    EXPECT_TRUE(
        PackBitsDecode(reinterpret_cast<const uint8_t*>(packed.data()), out.data(), &length, out.size()))
        << name;
    // A negative length would become a huge size in the cast, so it is raised to 0 first.
    out.resize(static_cast<std::size_t>(std::max(0, length)));
    return out;
}

// Looks for plate files, which end in .tmp, directly in the composite folder. The iterator throws
// when that folder does not exist, so something must have created it before the call.
bool NoPlateFiles(const MachineFolder& m) {
    for (const auto& e : fs::directory_iterator(m.Work() / "COMPOSITEPS"))
        if (e.path().extension() == ".tmp")
            return false;
    return true;
}

} // namespace

TEST(PlateEngine, TwoPagesWithACustomSpotBecomeTwoCompositePages) {
    MachineFolder m;
    Rig rig;
    rig.engine.StartJob();
    // Four CMYK fractions and a name: full magenta and half black, which the library keeps as the
    // percentages 0, 100, 0, 50.
    rig.engine.CustomColor("0 1 0 0.5 (Rubine)");
    // Page 1: Cyan and Magenta ORed, a half-inked Rubine plate blended on top; page 2: Black.
    rig.Plate("Cyan", 0x40, 0x00);
    // The lower-case name must reach the Magenta plane just as "Magenta" would.
    rig.Plate("magenta", 0x10, 0x00);
    // Only the first pixel of each line carries spot ink, so the rest of page 1 must keep its
    // process values.
    rig.Plate("Rubine", 0x00, 0x80);
    EXPECT_TRUE(rig.services.queued.empty());
    rig.Plate("Cyan", 0x00, 0x00); // a repeated name: page 1 is composed
    rig.Plate("Black", 0xff, 0x01);
    rig.engine.EndOfFile();
    EXPECT_TRUE(NoPlateFiles(m));
    EXPECT_EQ(rig.engine.ComposedPages(), 2);
    // The first argument tells whether the job was cancelled. False closes the file and hands it
    // to the queue.
    EXPECT_EQ(rig.file.Finish(false, false), CompositeEnd::Queued);
    ASSERT_EQ(rig.services.queued, std::vector<std::string>{"COMPOSITEPS\\PSComposite0.PS"});
    EXPECT_TRUE(rig.services.failures.empty());

    // a = 128/255: 255 - 255 x (1 - a x f), truncated.
    const uint8_t spotM = static_cast<uint8_t>(255 - 255 * (1 - 128.0 / 255 * 1.0)),
                  spotK = static_cast<uint8_t>(255 - 255 * (1 - 128.0 / 255 * 0.5));
    // A plane has 8 x 4 = 32 bytes. Magenta is 0 under the first pixel, so what stands there
    // afterwards is the spot's share alone, while the other pixels keep 0x10.
    std::vector<uint8_t> cyan(32, 0x40), magenta(32, 0x10), black(32, 0);
    for (int line = 0; line < kHeight; ++line) {
        cyan[line * kWidth] = 0;
        magenta[line * kWidth] = spotM;
        black[line * kWidth] = spotK;
    }
    EXPECT_EQ(Plane(m, "Cyan0_0.img"), cyan);
    EXPECT_EQ(Plane(m, "Magenta0_0.img"), magenta);
    // No yellow plate came, yet the page has a yellow plane, filled with zeros.
    EXPECT_EQ(Plane(m, "Yellow0_0.img"), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(Plane(m, "Black0_0.img"), black);
    std::vector<uint8_t> black2(32, 0xff);
    for (int line = 0; line < kHeight; ++line)
        black2[line * kWidth] = 1;
    // The number after the underscore tells the job's two pages apart: 0 for the first, 1 for the
    // second.
    EXPECT_EQ(Plane(m, "Black0_1.img"), black2);
    EXPECT_EQ(Plane(m, "Cyan0_1.img"), std::vector<uint8_t>(32, 0));
    EXPECT_FALSE(fs::exists(m.Work() / "COMPOSITEPS" / "Red0_0.img")) << "a CMYK spot needs no spot layer";

    const std::string fixture = qp::test::ReadHostFile(fs::path(QUINTREL_DEVICES_SOURCE_DIR) / "devices" /
                                                       "common" / "tests" / "fixtures" / "PSComposite.PS");
    // The page description is compared whole, so a change to a single byte of what the writer puts
    // out needs a new fixture.
    EXPECT_EQ(qp::test::ReadHostFile(m.Work() / "COMPOSITEPS" / "PSComposite0.PS"), fixture);
}

// The announced count is of plates, not of composite pages: two plates with different names make
// one composite page here.
TEST(PlateEngine, PagesAtEndComposeWhenTheTrailerCountIsReached) {
    MachineFolder m;
    Rig rig;
    rig.engine.StartJob();
    // The callback must be set before Pages("(ATEND)"), because the scan runs inside that call.
    rig.services.onScan = [&] { rig.engine.Pages("2"); };
    rig.engine.Pages("(ATEND)");
    EXPECT_EQ(rig.services.scans, 1);
    rig.Plate("Cyan", 1, 1);
    rig.engine.EndOfFile(); // 1 of 2 plates: not yet
    EXPECT_EQ(rig.engine.ComposedPages(), 0);
    rig.Plate("Yellow", 1, 1);
    // The second plate brings the set to the announced two, so this end of file composes it.
    rig.engine.EndOfFile();
    EXPECT_EQ(rig.engine.ComposedPages(), 1);
}

TEST(PlateEngine, AnUnknownSpotAnsweredNoIsLeftOutAndTheJobFails) {
    MachineFolder m;
    Rig rig;
    rig.engine.StartJob();
    // A process plate goes along with the unknown one, to show that the failure of the job does
    // not cost the page its other inks.
    rig.Plate("Cyan", 9, 9);
    rig.Plate("Mystery", 200, 200);
    rig.engine.EndOfFile();
    // One question for the whole plate, although the plate came in two bands.
    ASSERT_EQ(rig.services.questions, std::vector<std::string>{"Spot color Mystery not defined. Define?"});
    ASSERT_EQ(rig.services.failures.size(), 1u);
    EXPECT_EQ(Plane(m, "Cyan0_0.img"), std::vector<uint8_t>(32, 9));
    // Had the plate been blended in spite of the answer, its value of 200 would show in a process
    // plane.
    EXPECT_EQ(Plane(m, "Magenta0_0.img"), std::vector<uint8_t>(32, 0));
}

TEST(PlateEngine, ADefinedRgbSpotGoesIntoTheSpotLayer) {
    MachineFolder m;
    Rig rig;
    // Set before the plate arrives, so that the question is answered with yes. The values are RGB
    // on a scale of 0 to 255, and the `false` marks a user's entry, not an additional one.
    rig.services.define = SpotColorEntry{"Leaf", {0, 255, 0, 0}, false, SpotType::Rgb};
    rig.engine.StartJob();
    rig.Plate("Leaf", 255, 255);
    rig.engine.EndOfFile();
    EXPECT_TRUE(rig.services.failures.empty());
    // The colour defined during the job stays in the library, so a later plate of that name needs
    // no question.
    EXPECT_TRUE(rig.spots.FindSpotColor("Leaf"));
    EXPECT_EQ(rig.file.Finish(false, false), CompositeEnd::Queued);
    const auto xyz = RgbToXyz(0, 255, 0);
    // The spot layer holds XYZ turned round: a component of 25 out of 100 gives the fraction 0.75,
    // and 0.75 x 255 = 191.25 is cut to 191. Components above 100 are held at 0. The plate is
    // fully inked, so no further factor comes in.
    const auto expect = [](float v) {
        return static_cast<uint8_t>(255 - 255 * (1 - std::clamp(1 - v / 100.0, 0.0, 1.0)));
    };
    // The plane named Red carries X and the one named Green carries Y.
    EXPECT_EQ(Plane(m, "Red0_0.img"), std::vector<uint8_t>(32, expect(xyz[0])));
    EXPECT_EQ(Plane(m, "Green0_0.img"), std::vector<uint8_t>(32, expect(xyz[1])));
    const std::string ps = qp::test::ReadHostFile(m.Work() / "COMPOSITEPS" / "PSComposite0.PS");
    EXPECT_LT(ps.find("/CIEBasedABC"), ps.find("/ImageType 4")) << "the spot layer is painted first";
}

TEST(PlateEngine, AnEmptySetIsNeverComposedAndALeftSetNeverJoinsTheNextJob) {
    MachineFolder m;
    Rig rig;
    rig.engine.StartJob();
    rig.engine.EndOfFile(); // nothing collected
    EXPECT_EQ(rig.engine.ComposedPages(), 0);
    rig.engine.Pages("3");
    rig.Plate("Cyan", 5, 5);
    rig.engine.EndOfFile(); // 1 of 3: the set stays open
    // StartJob drops the open set together with its plate files.
    rig.engine.StartJob();
    EXPECT_TRUE(NoPlateFiles(m));
    rig.Plate("Magenta", 7, 7);
    // One plate is enough here, so the count of 3 from the job before is gone as well.
    rig.engine.EndOfFile();
    EXPECT_EQ(Plane(m, "Cyan0_0.img"), std::vector<uint8_t>(32, 0)) << "the old job's Cyan is gone";
    EXPECT_EQ(Plane(m, "Magenta0_0.img"), std::vector<uint8_t>(32, 7));
}

TEST(PlateEngine, PagesOfMixedSizesTakeTheirOwnGeometry) {
    MachineFolder m;
    Rig rig;
    rig.engine.StartJob();
    // The last two arguments are height and width, in that order: 2 lines of 4 pixels, thus 8
    // bytes.
    rig.Plate("Cyan", 3, 3, 2, 4);
    // A band grows from 2 x 4 = 8 to 2 x 16 = 32 bytes, so a buffer kept at the first page's size
    // would be too small.
    rig.Plate("Cyan", 4, 4, 6, 16); // larger bands than the first page's
    // Three lines end in a band of one line, and the plane must have 6 bytes, with nothing left
    // over from the larger page before.
    rig.Plate("Cyan", 5, 5, 3, 2);
    rig.engine.EndOfFile();
    EXPECT_EQ(rig.engine.ComposedPages(), 3);
    EXPECT_EQ(Plane(m, "Cyan0_0.img"), std::vector<uint8_t>(8, 3));
    EXPECT_EQ(Plane(m, "Cyan0_1.img"), std::vector<uint8_t>(96, 4));
    EXPECT_EQ(Plane(m, "Cyan0_2.img"), std::vector<uint8_t>(6, 5));
}

// A printer delivers the printable window of the page, not the page: its composite page is the
// job's page with the image back in the window's place, so that the printer takes the same
// window of it again. Each page keeps the geometry the device had when its first plate began,
// though its plates are composed when the next page has begun.
TEST(PlateEngine, APrintersWindowGoesBackInItsPlaceOnTheJobsPage) {
    MachineFolder m;
    Rig rig;
    rig.services.context = {72, 72, 20, 10, "", 3, -2}; // an 8 x 4 point window at (3, -2)
    rig.engine.StartJob();
    rig.Plate("Cyan", 1, 1);
    // The new context is in place before this plate closes page 1, so page 1 comes out right only
    // if its own context was kept from its start.
    rig.services.context = {72, 72, 8, 4, ""}; // a file device's page: the raster is the page
    rig.Plate("Cyan", 2, 2);
    rig.engine.EndOfFile();
    EXPECT_EQ(rig.engine.ComposedPages(), 2);
    EXPECT_EQ(rig.file.Finish(false, false), CompositeEnd::Queued);
    const std::string ps = qp::test::ReadHostFile(m.Work() / "COMPOSITEPS" / "PSComposite0.PS");
    const std::size_t first = ps.find("/TWMatrix"), second = ps.find("/TWMatrix", first + 1);
    ASSERT_NE(second, std::string::npos) << ps;
    // Both searches meet at one position only if the first page size in the file is the whole 20 x
    // 10 page, not the window.
    EXPECT_EQ(ps.find("PageSize"), ps.find("PageSize [20 10]>> setpagedevice")) << ps;
    // The shift is the window's place: x is -3, and y is the window's lower edge plus its height,
    // -2 + 4 = 2. For the second page the same sum is 0 + 4 = 4.
    EXPECT_EQ(ps.find("/TWMatrix [1 0 0 -1 -3 2] def"), first) << ps;
    const std::size_t ownSize = ps.find("<</PageSize [8 4]>> setpagedevice");
    // A size that is missing gives npos, the largest value, and fails the second comparison.
    EXPECT_TRUE(ownSize > first && ownSize < second) << ps;
    EXPECT_EQ(ps.find("/TWMatrix [1 0 0 -1 0 4] def"), second) << ps;
}

TEST(PlateEngine, PlateNamesNeverBecomePaths) {
    MachineFolder m;
    Rig rig;
    rig.engine.StartJob();
    rig.Plate("..\\..\\victim", 1, 1);
    rig.Plate("/tmp/victim", 1, 1);
    // The walk starts at the root, above the work folder, because "..\\..\\" would climb out of
    // it. It comes before EndOfFile, while the plate files still exist.
    for (const auto& e : fs::recursive_directory_iterator(m.Root()))
        EXPECT_EQ(e.path().filename().string().find("victim"), std::string::npos) << e.path();
    rig.engine.EndOfFile();
}

TEST(PlateEngine, EveryJobGetsItsOwnCompositeFile) {
    MachineFolder m;
    Rig rig;
    // Both jobs share one Rig, so the file number has to move on by itself between them.
    for (int job = 0; job < 2; ++job) {
        rig.engine.StartJob();
        rig.Plate("Cyan", 1, 1);
        rig.engine.EndOfFile();
        EXPECT_EQ(rig.file.Finish(false, false), CompositeEnd::Queued);
    }
    // The first job's file still waits in the queue: the second never touches it.
    EXPECT_EQ(rig.services.queued,
              (std::vector<std::string>{"COMPOSITEPS\\PSComposite0.PS", "COMPOSITEPS\\PSComposite1.PS"}));
    EXPECT_TRUE(fs::exists(m.Work() / "COMPOSITEPS" / "PSComposite0.PS"));
    // A cancelled job removes what it wrote and queues nothing.
    rig.engine.StartJob();
    rig.Plate("Cyan", 1, 1);
    rig.engine.EndOfFile();
    // With the first argument true the composed page is thrown away, although it was already
    // written.
    EXPECT_EQ(rig.file.Finish(true, false), CompositeEnd::Discarded);
    EXPECT_EQ(rig.services.queued.size(), 2u);
    EXPECT_FALSE(fs::exists(m.Work() / "COMPOSITEPS" / "PSComposite2.PS"));
    EXPECT_FALSE(fs::exists(m.Work() / "COMPOSITEPS" / "Cyan2_2.img"));
}

TEST(PlateEngine, CustomColourValuesAreClampedAndBadNamesRefused) {
    MachineFolder m;
    Rig rig;
    rig.engine.StartJob();
    // The command takes fractions and the library keeps percentages: 2 is held at 1 and becomes
    // 100, -1 is held at 0. The second case shows runs of blanks, a tab, doubled brackets and text
    // after the name, none of which reach the entry.
    struct Case {
        const char* value;
        const char* name;
        std::array<float, 4> values;
    } cases[] = {
        {"2 -1 0.5 0.25 (Hot)", "Hot", {100, 0, 50, 25}},
        {"  0.1\t0.2  0.3 0.4 ((Twice)) trailing", "Twice", {10, 20, 30, 40}},
    };
    for (const Case& c : cases) {
        rig.engine.CustomColor(c.value);
        const auto entry = rig.spots.FindSpotColor(c.name);
        ASSERT_TRUE(entry) << c.value;
        EXPECT_EQ(entry->values, c.values) << c.value;
    }
    // In turn: a bar, which separates the fields of the colour file, three values in place of
    // four, an empty name, and a name without brackets.
    for (const char* bad : {"1 0 0 0 (a|b)", "1 0 0 (Short)", "1 0 0 0 ()", "1 0 0 0 Unbracketed"})
        rig.engine.CustomColor(bad);
    EXPECT_EQ(rig.spots.Entries().size(), 2u);
}

TEST(PlateEngine, APlateThatCannotBeReadBackFailsTheJob) {
    MachineFolder m;
    Rig rig;
    rig.engine.StartJob();
    rig.Plate("Cyan", 1, 1);
    // The plate is read back only when its page is composed, so the file can vanish between
    // collecting and EndOfFile.
    fs::remove(m.Work() / "COMPOSITEPS" / "PLATE0_0.tmp");
    rig.engine.EndOfFile();
    ASSERT_EQ(rig.services.failures.size(), 1u);
    // rfind from position 0 finds the text only at the very start, so this checks the prefix of
    // the message.
    EXPECT_EQ(rig.services.failures[0].rfind("ERROR: ", 0), 0u);
    EXPECT_EQ(rig.engine.ComposedPages(), 0);
}
