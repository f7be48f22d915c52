// Calibration in a job: pages through the driver harness with the built dump module, database,
// output module and calibration module, the printer carrying a calibration value or not.
#include "dumptest.h"
#include "harness.h"
#include "htblocks.h"
#include "qout_stream.h"
#include "qp/test/machine.h"
#include "sysdeps.h"
#include "tablefile.h"

#include <bit>

using namespace dmptest;

namespace {

constexpr const char* Printer = "HX Printer";
// Grey bands of the page, left to right, as 8-bit values.
constexpr std::uint8_t Greys[] = {40, 96, 128, 176, 224};
constexpr int BandWidth = 32, Height = 48;

class CalibrationJob : public ::testing::Test {
public: // the cases' set-up steps work on the fixture
    TempRoot root;
    harness::Raster page;
    fs::path drv = root.Root() / "drives" / "c" / "Windows" / "drv";
    fs::path cal = root.Root() / "drives" / "c" / "HXPrinter" / "QZTWindows" / "HX Series Driver";

    void SetUp() override {
        fs::create_directories(drv);
        fs::create_symlink(BinDir() / "qztop4u.so", drv / "qztop4u.dll");
        fs::create_symlink(BinDir() / "Calmill.so", drv / "qztcl4u.dll");
        fs::copy_file(BinDir() / "model" / "mvx_1740.tbl", drv / "mvx_1740.tbl");
        ASSERT_TRUE(harness::SeedPrinter(Printer));
        page.width = BandWidth * int(std::size(Greys));
        page.height = Height;
        page.data.assign(std::size_t(page.RowBytes() * Height), 0);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < page.width; ++x)
                for (int c = 0; c < 3; ++c)
                    page.data[std::size_t(y * page.RowBytes() + 3 * x + c)] = Greys[x / BandWidth];
    }
    // Stores the printer's calibration value with the spooler program, as a user would.
    void SetValue(const std::u16string& text) const {
        const std::string cmd = "'" + (BinDir() / "Qspooler").string() + "' --root '" + root.Root().string() +
                                "' set-data '" + Printer + "' HXCalibration '" + dmp::sys::Narrow(text) + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    std::vector<std::uint8_t> Print() const {
        harness::Options o;
        o.bandweave = (BinDir() / "Bandweave.so").string();
        o.database = (BinDir() / "Modelbase.so").string();
        o.driverFile = u"C:\\Windows\\drv\\hxdrv.dll";
        o.printer = Printer;
        o.bandRows = 16;
        const harness::Result r = harness::RunJob(o, {page});
        EXPECT_TRUE(r.ok) << r.failedAt << " " << r.lastError;
        return r.stream;
    }
    std::string Index() const {
        const fs::path index = cal / "qztcl174.ini";
        return fs::exists(index) ? qp::test::ReadHostFile(index) : "";
    }
};

// The share of set dots of a slot under each grey band.
std::vector<double> Coverage(const std::vector<std::uint8_t>& stream, int slot) {
    const qout::DecodedJob job = qout::Decode(stream);
    EXPECT_EQ(job.error, "");
    std::vector<double> share(std::size(Greys), 0);
    if (job.pages.size() != 1 || !job.pages[0].slots.count(slot))
        return share;
    for (const auto& [row, bytes] : job.pages[0].slots.at(slot))
        for (int x = 0; x < BandWidth * int(std::size(Greys)) && std::size_t(x / 8) < bytes.size(); ++x)
            share[std::size_t(x / BandWidth)] += (bytes[std::size_t(x / 8)] >> (7 - x % 8)) & 1;
    for (double& s : share)
        s /= BandWidth * Height;
    return share;
}

// The curve of plane 0 of the tone-curve set the model's modes use, in a table file.
std::array<std::uint16_t, 256> PlaneCurve(const fs::path& table) {
    const std::string s = qp::test::ReadHostFile(table);
    const std::vector<std::uint8_t> image(s.begin(), s.end());
    dmp::TableFile file;
    std::vector<std::uint8_t> section;
    std::array<std::uint16_t, 256> c{};
    EXPECT_EQ(file.OpenImage(image), dmp::DMP_OK);
    EXPECT_EQ(file.ReadSection(dmp::KindHalftone, 1302, section), dmp::DMP_OK);
    for (std::size_t i = 0; i < 256 && 2 * i + 1 < section.size(); ++i)
        c[i] = dmp::LE16(section.data() + 2 * i);
    return c;
}

constexpr char16_t Level3[] = u"1A,C3,M3,Y3,K3,LC0,LM0,LY0";

TEST_F(CalibrationJob, CalibratedJobsPrintTheCurvesOfTheirCopy) {
    const std::vector<std::uint8_t> plain = Print();
    SetValue(Level3);
    const std::vector<std::uint8_t> calibrated = Print();
    const fs::path copy = cal / "mvx_1741.tbl";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(Index(), "174,26,0,0,mvx_1741.tbl\r\n");

    // Under the base curve (16 x v) a share s of dots means the tone v = 256 s reached the
    // dither; under the copy's curve the same tone sets curve(v) / 4096 of them.
    const auto base = PlaneCurve(drv / "mvx_1740.tbl"), curve = PlaneCurve(copy);
    ASSERT_NE(base, curve);
    bool differs = false;
    for (int slot = 0; slot < 4; ++slot) {
        const auto off = Coverage(plain, slot), on = Coverage(calibrated, slot);
        for (std::size_t b = 0; b < off.size(); ++b) {
            const std::size_t tone = std::min<std::size_t>(255, std::size_t(off[b] * 256 + 0.5));
            EXPECT_NEAR(on[b], curve[tone] / 4096.0, 0.05) << "slot " << slot << " grey " << int(Greys[b]);
            differs |= std::abs(on[b] - off[b]) > 0.1;
        }
    }
    EXPECT_TRUE(differs);

    // The same value again: the same copy, untouched, no new line, the same page.
    const auto written = fs::last_write_time(copy);
    EXPECT_EQ(Print(), calibrated);
    EXPECT_EQ(fs::last_write_time(copy), written);
    EXPECT_EQ(Index(), "174,26,0,0,mvx_1741.tbl\r\n");
    // Another value: a second copy and line.
    SetValue(u"2B,C5,M5,Y5,K5,LC0,LM0,LY0");
    Print();
    EXPECT_TRUE(fs::exists(cal / "mvx_1742.tbl"));
    EXPECT_EQ(Index(), "174,26,0,0,mvx_1741.tbl\r\n174,43,0,0,mvx_1742.tbl\r\n");
}

// The job takes its copy from the index only by a name made from its own base table: an
// earlier line for the same values naming a table of another name (here an uncalibrated copy
// with the same id text) is passed over.
TEST_F(CalibrationJob, TheIndexLookupMatchesTheBaseName) {
    SetValue(Level3);
    const std::vector<std::uint8_t> calibrated = Print();
    fs::remove_all(cal);
    fs::create_directories(cal);
    fs::copy_file(drv / "mvx_1740.tbl", cal / "mvx_1460.tbl");
    std::ofstream(cal / "qztcl174.ini", std::ios::binary) << "174,26,5,0,mvx_1460.tbl\r\n";
    EXPECT_EQ(Print(), calibrated);
    EXPECT_EQ(Index(), "174,26,5,0,mvx_1460.tbl\r\n174,26,0,0,mvx_1741.tbl\r\n");
}

// Whatever goes wrong, the job prints from the base table, exactly as without calibration.
TEST_F(CalibrationJob, FailuresKeepTheBaseTable) {
    const std::vector<std::uint8_t> plain = Print();
    const struct {
        const char* what;
        std::u16string value;
        std::function<void(CalibrationJob&)> before;
    } cases[] = {
        {"a value without a comma", u"1A", nullptr},
        {"no ink field after the value", u"1A,2B", nullptr},
        {"a level the module refuses", u"1A,C4,M3,Y3,K3,LC0,LM0", nullptr},
        // A copy for 1A exists and is listed; level 8 skips calibration all the same.
        {"a level of 8", u"1A,C3,M3,Y3,K8,LC0,LM0",
         [](CalibrationJob& j) {
             j.SetValue(Level3);
             j.Print();
             ASSERT_TRUE(fs::exists(j.cal / "mvx_1741.tbl"));
         }},
        // The first line the job's lookup takes (kind 3 compares the model and the first value)
        // names a copy of another table; the module, which compares all three values, makes its
        // own copy after it.
        {"a listed copy made from another table", Level3,
         [](CalibrationJob& j) {
             fs::create_directories(j.cal);
             std::ofstream(j.cal / "qztcl174.ini", std::ios::binary) << "174,26,5,0,mvx_1745.tbl\r\n";
             fs::copy_file(j.drv / "mvx_1740.tbl", j.cal / "mvx_1745.tbl");
             std::fstream f(j.cal / "mvx_1745.tbl", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(24 + 8); // the first byte of the id text
             f.put('#');
         }},
        {"no calibration module", Level3, [](CalibrationJob& j) { fs::remove(j.drv / "qztcl4u.dll"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root.Root() / "drives" / "c" / "HXPrinter");
        if (c.before)
            c.before(*this);
        SetValue(c.value);
        EXPECT_EQ(Print(), plain);
    }
}

} // namespace
