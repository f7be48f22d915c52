// The calibration module through its built library: copies made, reused and rebuilt, the
// names and index lines, the refusals, hostile index files and hostile table files.
#include "calmilltest.h"

#include <algorithm>

using namespace calmilltest;

namespace {

// In plane order this is C 3, M -3, Y 5, K -5, LC 0 and LM 3: both signs, two sizes, and one ink
// that must stay unchanged.
constexpr Levels Mixed = {3, -3, 5, -5, 0, 3};

// Each test gets its own temporary root, an empty calibration folder and a freshly written base
// table, so no copy or index line carries over from one test to another.
class CalmillTest : public ::testing::Test {
protected:
    dmptest::TempRoot root;
    Calmill calmill;

    void SetUp() override {
        // This has to come first and be fatal, because Call would otherwise go through a null
        // entry pointer.
        ASSERT_TRUE(calmill.Loaded());
        fs::create_directories(Cal());
        WriteBase(BaseTable());
    }
    // The host path behind CalFolder: the test root keeps drive C under drives/c.
    fs::path Cal() const { return root.Root() / "drives" / "c" / "cal"; }
    fs::path Base() const { return root.DriverHost() / BaseName; }
    void WriteBase(const tw::TableImage& t) const { root.WriteTable(BaseName, t); }
    // Removing the whole folder also drops the index and the lock, so the next call starts with
    // nothing to reuse.
    void FreshFolder() const {
        fs::remove_all(Cal());
        fs::create_directories(Cal());
    }
    // A call on an empty calibration folder with the fixture's base table as edited.
    Result CallOn(const std::function<void(tw::TableImage&)>& edit, const Levels& levels) const {
        FreshFolder();
        // The table is built anew for each call, so edits of earlier cases do not pile up.
        tw::TableImage t = BaseTable();
        edit(t);
        WriteBase(t);
        return calmill.Call(26, levels);
    }
    std::string Index() const {
        // A missing index reads as empty text, which lets tests compare without asking first
        // whether it exists.
        return fs::exists(Cal() / IndexName) ? qp::test::ReadHostFile(Cal() / IndexName) : "";
    }
    void WriteIndex(const std::string& text) const {
        // Binary mode keeps the line ends as given. The stream is a temporary, closed at the end
        // of the statement, so the text is in the file before the module is called.
        std::ofstream(Cal() / IndexName, std::ios::binary) << text;
    }
    // Files of the calibration folder other than the lock.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Cal()))
            if (e.path().extension() != ".lck")
                names.push_back(e.path().filename().string());
        // The order of a directory listing is unspecified, so the names are sorted before they are
        // compared with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// An adjusted curve must start at 0, never fall and end no higher than 3920, the largest value
// among the telling values below.
bool Monotonic(const Curve& c) {
    return c[0] == 0 && std::is_sorted(c.begin(), c.end()) && c[255] <= 3920;
}

// The three calls build on each other in one folder: the first makes a copy, the second must find
// it through the index, and the third must leave both the copy and its line in place.
TEST_F(CalmillTest, MakesACopyThenReusesItAndMakesAnotherForOtherValues) {
    // 0x1A is the 26 of the index line below.
    const Result first = calmill.Call(0x1A, Mixed);
    ASSERT_EQ(first.code, 0);
    EXPECT_EQ(first.name, "mvx_1741.tbl");
    EXPECT_EQ(Index(), "174,26,0,0,mvx_1741.tbl\r\n");
    const fs::path copy = Cal() / first.name;
    // The comparison further down puts sections back by their offsets in the base, which works
    // only if the copy has the same layout and length.
    ASSERT_EQ(fs::file_size(copy), fs::file_size(Base()));

    // Every curve of an adjusted id follows its ink's level; LC (level 0) and 1500 stay.
    for (std::uint32_t id : {1302u, 1308u, 1309u})
        for (int plane = 0; plane < 6; ++plane) {
            const auto c = CurveOf(copy, id, plane);
            ASSERT_TRUE(c) << id << " " << plane;
            // This checks both directions at once: a plane keeps the ramp exactly when its level
            // is 0. With Mixed that is plane 4 alone; an adjusted plane that stayed a ramp would
            // fail as well.
            EXPECT_EQ(*c == Ramp(), Mixed[std::size_t(plane)] == 0) << id << " " << plane;
            EXPECT_TRUE(*c == Ramp() || Monotonic(*c)) << id << " " << plane;
        }
    for (int plane = 0; plane < 4; ++plane)
        EXPECT_EQ(CurveOf(copy, 1500, plane), Ramp());
    // Telling values: 1302 is the same for every level; 1308 differs below and above zero.
    const struct {
        // The plane also picks the level from Mixed: plane 0 of 1308 is read at level 3 and ends
        // at 3597, plane 1 at level -3 and ends at 3920.
        std::uint32_t id;
        int plane, entry;
        std::uint16_t value;
    } telling[] = {{1302, 0, 128, 1144}, {1302, 0, 255, 3869}, {1302, 1, 255, 3903}, {1302, 5, 255, 3920},
                   {1308, 0, 128, 873},  {1308, 0, 255, 3597}, {1308, 1, 255, 3920}, {1308, 3, 255, 3840},
                   {1308, 5, 255, 3523}, {1309, 2, 255, 3597}};
    // The optional is dereferenced without a test because the loop above has already asserted that
    // these curves exist.
    for (const auto& t : telling)
        EXPECT_EQ((*CurveOf(copy, t.id, t.plane))[std::size_t(t.entry)], t.value) << t.id << " " << t.plane;
    // Outside the curves the copy is the base file byte for byte: put the base's curves back.
    const std::vector<std::uint8_t> base = Bytes(Base());
    std::vector<std::uint8_t> restored = Bytes(copy);
    const auto baseImage = BaseTable().Build();
    // The base file on disk still equals the image built in memory, so the call has not changed
    // its source.
    ASSERT_EQ(baseImage, base);
    dmp::TableFile file;
    ASSERT_EQ(file.OpenImage(base), dmp::DMP_OK);
    std::size_t changed = 0;
    // Counted before anything is put back. Without it, a copy that was never adjusted would pass
    // the comparison below.
    for (std::size_t i = 0; i < base.size(); ++i)
        changed += base[i] != restored[i];
    EXPECT_GT(changed, 0u);
    for (std::uint32_t id : {1302u, 1308u, 1309u}) {
        std::uint64_t at = 0;
        std::uint32_t length = 0;
        ASSERT_EQ(file.LocateSection(dmp::KindHalftone, id, at, length), dmp::DMP_OK);
        // Offsets found in the base are used in the copy as well. Whole sections are put back, so
        // the final comparison speaks for the bytes outside these three sections.
        std::copy(base.begin() + std::ptrdiff_t(at), base.begin() + std::ptrdiff_t(at + length),
                  restored.begin() + std::ptrdiff_t(at));
    }
    EXPECT_EQ(restored, base);

    // The same values again: the same copy, untouched, and no new line.
    const auto written = fs::last_write_time(copy);
    const Result again = calmill.Call(0x1A, Mixed);
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.name, "mvx_1741.tbl");
    // An unchanged write time shows that the copy was reused and not made again with the same
    // content.
    EXPECT_EQ(fs::last_write_time(copy), written);
    EXPECT_EQ(Index(), "174,26,0,0,mvx_1741.tbl\r\n");

    // Other values: a second copy and a second line.
    const Result other = calmill.Call(0x2B, {5, 5, 5, 5, 5, 5});
    // 0x2B is 43. The new line goes after the old one, and the name takes the next unused last
    // character.
    EXPECT_EQ(other.code, 0);
    EXPECT_EQ(other.name, "mvx_1742.tbl");
    EXPECT_EQ(Index(), "174,26,0,0,mvx_1741.tbl\r\n174,43,0,0,mvx_1742.tbl\r\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"mvx_1741.tbl", "mvx_1742.tbl", IndexName}));
}

TEST_F(CalmillTest, RebuildsACopyThatIsMissingOrMadeFromAnotherBase) {
    ASSERT_EQ(calmill.Call(0x1A, Mixed).name, "mvx_1741.tbl");
    const std::string index = Index();
    // The id stored in a table file shows which base a copy was made from, as the copy takes it
    // over.
    const auto idOf = [](const fs::path& p) {
        dmp::TableFile f;
        const auto image = Bytes(p);
        std::string id;
        f.OpenImage(image);
        f.ReadId(id);
        return id;
    };
    // A new base table: the copy is rebuilt from it under its name, the index unchanged.
    WriteBase(BaseTable("MVX1740 CALIBRATION TEST REV 2"));
    Result r = calmill.Call(0x1A, Mixed);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.name, "mvx_1741.tbl");
    EXPECT_EQ(idOf(Cal() / r.name), "MVX1740 CALIBRATION TEST REV 2");
    EXPECT_EQ(Index(), index);
    // The copy deleted: made again.
    fs::remove(Cal() / "mvx_1741.tbl");
    r = calmill.Call(0x1A, Mixed);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.name, "mvx_1741.tbl");
    EXPECT_TRUE(fs::exists(Cal() / r.name));
    // The index line outlives the deleted file, so the copy comes back under its listed name
    // instead of a new one, and no second line is added.
    EXPECT_EQ(Index(), index);
}

// Whole files are compared, so a difference in one curve is enough to tell two copies apart.
// Levels -5 and -3 must give equal files, as must 3 and 5, while -5 and 5 must not. Even then
// plane 2 of id 1302 agrees, so the difference has to lie in other curves.
TEST_F(CalmillTest, LevelsChooseTheTables) {
    // Each set of levels gets its own copy (its own value); copies are then compared.
    const struct {
        Levels a, b;
        bool same;
    } cases[] = {
        {{-5, -5, -5, -5, -5, -5}, {-3, -3, -3, -3, -3, -3}, true},
        {{3, 3, 3, 3, 3, 3}, {5, 5, 5, 5, 5, 5}, true},
        {{-5, -5, -5, -5, -5, -5}, {5, 5, 5, 5, 5, 5}, false},
    };
    // A new value for each call keeps the module from reusing an earlier copy; with a repeated
    // value the test would compare a file with itself. The first case uses 1 and 2, and the call
    // after the loop uses 7.
    std::uint32_t value = 1;
    for (const auto& c : cases) {
        const Result a = calmill.Call(value++, c.a), b = calmill.Call(value++, c.b);
        ASSERT_EQ(a.code, 0);
        ASSERT_EQ(b.code, 0);
        EXPECT_EQ(Bytes(Cal() / a.name) == Bytes(Cal() / b.name), c.same) << a.name << " " << b.name;
        // Ids 1302 to 1304 have one table set for all four levels.
        EXPECT_EQ(CurveOf(Cal() / a.name, 1302, 2), CurveOf(Cal() / b.name, 1302, 2));
    }
    // All levels 0: the copy is still made and listed, and equals the base file.
    const Result zero = calmill.Call(value, {0, 0, 0, 0, 0, 0});
    ASSERT_EQ(zero.code, 0);
    EXPECT_EQ(Bytes(Cal() / zero.name), Bytes(Base()));
    // The leading comma and the line end make the search match a complete last field and not part
    // of a longer name.
    EXPECT_NE(Index().find("," + zero.name + "\r\n"), std::string::npos);
}

// What is in the index before the call decides the new name and the index after it.
TEST_F(CalmillTest, NamesCopiesAfterTheIndex) {
    // Model 174 and value 26, the key that most cases look for; only the copy's name is missing.
    const std::string line = "174,26,0,0,";
    // Names are compared without regard to case, so mvx_1741.tbl and MVX_1742.TBL leave
    // mvx_1743.tbl as the next one. A line of model 175 is not reused for model 174, yet its name
    // counts as taken. One malformed line is enough to drop the whole index.
    const struct {
        const char* what;
        std::string before;
        const char* copyPresent; // a file of the calibration folder made before the call
        std::uint32_t value;
        std::string name;
        std::string after;
    } cases[] = {
        {"no index", "", nullptr, 26, "mvx_1741.tbl", line + "mvx_1741.tbl\r\n"},
        {"1 and 2 listed, one in capitals", "174,1,0,0,mvx_1741.tbl\r\n174,2,0,0,MVX_1742.TBL\r\n", nullptr,
         26, "mvx_1743.tbl",
         "174,1,0,0,mvx_1741.tbl\r\n174,2,0,0,MVX_1742.TBL\r\n" + line + "mvx_1743.tbl\r\n"},
        {"a last line without its end", "174,1,0,0,mvx_1741.tbl", nullptr, 26, "mvx_1742.tbl",
         "174,1,0,0,mvx_1741.tbl\r\n" + line + "mvx_1742.tbl\r\n"},
        {"another model's line with the values", "175,26,0,0,mvx_1741.tbl\n", nullptr, 26, "mvx_1742.tbl",
         "175,26,0,0,mvx_1741.tbl\n" + line + "mvx_1742.tbl\r\n"},
        {"a line of another base table", "174,26,0,0,mvx_1460.tbl\r\n", "mvx_1460.tbl", 26, "mvx_1741.tbl",
         "174,26,0,0,mvx_1460.tbl\r\n" + line + "mvx_1741.tbl\r\n"},
        {"the base name itself", "174,26,0,0,mvx_1740.tbl\r\n", "mvx_1740.tbl", 26, "mvx_1741.tbl",
         "174,26,0,0,mvx_1740.tbl\r\n" + line + "mvx_1741.tbl\r\n"},
        {"blanks around the fields", " 174 , 26 ,0,0, mvx_1745.tbl \r\n", "mvx_1745.tbl", 26, "mvx_1745.tbl",
         " 174 , 26 ,0,0, mvx_1745.tbl \r\n"},
        {"a minus sign gives -1", "174,1-2,0,0,mvx_1745.tbl\r\n", "mvx_1745.tbl", 0xFFFFFFFFu, "mvx_1745.tbl",
         "174,1-2,0,0,mvx_1745.tbl\r\n"},
        // Unusable indexes are replaced by one holding only the new line.
        {"four fields", "174,26,0,mvx_1745.tbl\r\n", "mvx_1745.tbl", 26, "mvx_1741.tbl",
         line + "mvx_1741.tbl\r\n"},
        {"six fields", "174,26,0,0,mvx_1745.tbl,\r\n", "mvx_1745.tbl", 26, "mvx_1741.tbl",
         line + "mvx_1741.tbl\r\n"},
        {"a letter in a number", "174,2x,0,0,mvx_1745.tbl\r\n", nullptr, 26, "mvx_1741.tbl",
         line + "mvx_1741.tbl\r\n"},
        {"a name of 16 characters", "174,26,0,0,mvx_17400000.tbl\r\n", nullptr, 26, "mvx_1741.tbl",
         line + "mvx_1741.tbl\r\n"},
        {"a parent folder", "174,26,0,0,..\\mvx_1741.tbl\r\n", nullptr, 26, "mvx_1741.tbl",
         line + "mvx_1741.tbl\r\n"},
        {"a separator", "174,26,0,0,x/mvx_1741.tbl\r\n", nullptr, 26, "mvx_1741.tbl",
         line + "mvx_1741.tbl\r\n"},
        {"a drive", "174,26,0,0,c:mvx_1741.tbl\r\n", nullptr, 26, "mvx_1741.tbl", line + "mvx_1741.tbl\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshFolder();
        // An empty text stands for no index file at all, not for an empty one.
        if (!c.before.empty())
            WriteIndex(c.before);
        // The planted file is an exact copy of the base and so carries its id. Where the index
        // line fits, as in the case with blanks, the call can reuse it and return its name.
        if (c.copyPresent)
            fs::copy_file(Base(), Cal() / c.copyPresent);
        const auto outside = Bytes(Base());
        const Result r = calmill.Call(c.value, Mixed);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.name, c.name);
        // The whole text is compared, so lines of a usable index must survive byte for byte, with
        // their blanks, capitals and bare line feeds.
        EXPECT_EQ(Index(), c.after);
        EXPECT_EQ(Bytes(Base()), outside);
        if (c.copyPresent && r.name != c.copyPresent) { // a file the index names but may not use
            EXPECT_EQ(Bytes(Cal() / c.copyPresent), outside);
        }
    }
}

TEST_F(CalmillTest, AllVariantsListedTakesOverTheEarliestLine) {
    std::string index;
    // These are the 35 last characters a copy's name can take. The base name's own '0' is not
    // among them.
    const std::string_view variants = "123456789abcdefghijklmnopqrstuvwxyz";
    // Listed out of order: the earliest line holds 'q', in capitals.
    std::string order(variants.substr(variants.find('q')));
    // The order runs from 'q' to 'z' and then from '1' to 'p'. The earliest line is thus not the
    // lowest name, and the test can tell which of the two is taken over.
    order += variants.substr(0, variants.find('q'));
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::string name = "mvx_174_.tbl";
        // Position 7 is the underscore before the dot, the one character that varies.
        name[7] = i == 0 ? 'Q' : order[i];
        // The values run from 100 to 134, so none equals the 26 of the call and no line can be
        // reused.
        index += "174," + std::to_string(100 + i) + ",0,0," + name + "\r\n";
    }
    WriteIndex(index);
    const Result r = calmill.Call(26, Mixed);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.name, "mvx_174q.tbl");
    // The first line is gone, the others have kept their order, and the name returns in lower case
    // on a new line at the end.
    const std::string expected = index.substr(index.find("\r\n") + 2) + "174,26,0,0,mvx_174q.tbl\r\n";
    EXPECT_EQ(Index(), expected);
}

// The model number is padded to three digits, so 7 becomes 007, while 1234 keeps all four. The
// calls share one folder, and each model still gets an index of its own.
TEST_F(CalmillTest, IndexFileIsNamedByModuleAndModel) {
    const struct {
        std::int16_t model;
        const char* index;
    } cases[] = {{7, "qztcl007.ini"}, {174, "qztcl174.ini"}, {1234, "qztcl1234.ini"}};
    for (const auto& c : cases) {
        ASSERT_EQ(calmill.Call(26, Mixed, c.model).code, 0);
        EXPECT_TRUE(fs::exists(Cal() / c.index)) << c.index;
    }
}

// A level of 8 alone ends with code 0 and no copy, but a 9 after it still gives -128, so the
// levels behind an 8 are checked too. Unusable arguments give -128, and a base file that cannot be
// found gives -138.
TEST_F(CalmillTest, RefusesWhatItCannotCalibrate) {
    const struct {
        const char* what;
        std::int16_t kind;
        Levels levels;
        std::string base;
        std::int16_t code;
        bool writes;
    } cases[] = {
        {"kind 2", 2, Mixed, BaseName, -128, false},
        {"kind 1", 1, Mixed, BaseName, -128, false},
        {"a level of 4", 3, {0, 0, 4, 0, 0, 0}, BaseName, -128, false},
        {"a level of 8 skips", 3, {0, 0, 0, 0, 0, 8}, BaseName, 0, false},
        {"a level of 8 before a bad level", 3, {8, 0, 0, 0, 0, 9}, BaseName, -128, false},
        {"no dot in the base name", 3, Mixed, "mvx_1740", -128, false},
        {"only a leading dot", 3, Mixed, ".tbl", -128, false},
        {"a base name with a folder", 3, Mixed, "..\\mvx_1740.tbl", -128, false},
        {"a base file that is missing", 3, Mixed, "mvx_1999.tbl", -138, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshFolder();
        const Result r = calmill.Call(26, c.levels, 174, c.kind, c.base);
        EXPECT_EQ(r.code, c.code);
        // The caller gets the base name back in each of these cases, also when the code is 0, so
        // it still has a table to name.
        EXPECT_EQ(r.name, c.base);
        // No index may be left behind either; Files leaves out only the lock.
        EXPECT_TRUE(Files().empty());
    }
}

// Table files whose sections a careless or hostile writer made: the call fails with -138
// before anything is written, or calibrates what a job reads.
TEST_F(CalmillTest, HostileTablesAreRefusedBeforeAnythingIsWritten) {
    using Edit = std::function<void(tw::TableImage&)>;
    // The return type is spelled out as a reference. With plain deduction the lambda would return
    // a copy, and the edits would not reach the table.
    auto block = [](tw::TableImage& t) -> tw::Bytes& { return SectionOf(t, dmp::KindHalftone, 1302).data; };
    const struct {
        const char* what;
        Edit edit;
    } cases[] = {
        {"a record count beyond the section",
         [](tw::TableImage& t) { tw::Put32(SectionOf(t, dmp::KindModes, 1002).data, 4, 1000); }},
        {"a stride shorter than a record",
         [](tw::TableImage& t) { tw::Put32(SectionOf(t, dmp::KindModes, 1002).data, 8, 10); }},
        {"a nested block outside its block",
         [&](tw::TableImage& t) {
             // Entries begin at byte 16 and take eight bytes, a tag word and then a value word.
             // Byte 16 + 8 * 2 + 4 = 36 is therefore the value of the third entry, the offset of
             // the nested block, here set 64 bytes past the block's end.
             tw::Put32(block(t), 16 + 8 * 2 + 4, std::uint32_t(block(t).size() + 64));
         }},
        {"eight nested curves", [&](tw::TableImage& t) { tw::Put32(block(t), 16 + 8 + 4, 8); }},
        {"fewer nested curves than counted", [&](tw::TableImage& t) { tw::Put32(block(t), 16 + 8 + 4, 7); }},
        {"a curve of another shape",
         [&](tw::TableImage& t) {
             // The nested offset counts from the start of the outer block. The nested block has
             // the same 16-byte header, so nested + 16 + 8 * 5 is the tag of its sixth entry.
             const std::uint32_t nested = dmp::LE32(block(t).data() + 16 + 8 * 2 + 4);
             tw::Put32(block(t), nested + 16 + 8 * 5, 0x44000080);
         }},
        {"an entry of another kind", [&](tw::TableImage& t) { tw::Put32(block(t), 16, 0x44000100); }},
        {"a raw set shorter than its planes",
         [](tw::TableImage& t) { SectionOf(t, dmp::KindHalftone, 1308).data.resize(5 * 512); }},
        {"a section the modes name is missing",
         [](tw::TableImage& t) {
             // Mode 1002 names 1500. Its curves are not adjusted, but its absence still makes the
             // call fail.
             std::erase_if(t.sections,
                           [](const tw::Section& s) { return s.kind == dmp::KindHalftone && s.id == 1500; });
         }},
        {"256 distinct ids",
         [](tw::TableImage& t) {
             // The ids 3000 to 3255 each get a proper section further down, so it is their number
             // and not a missing section that makes the call fail.
             std::vector<std::uint32_t> ids;
             for (std::uint32_t i = 0; i < 256; ++i)
                 ids.push_back(3000 + i);
             t.Add(dmp::KindModes, 1128, Format0Section(ids));
             for (std::uint32_t id : ids)
                 t.Add(dmp::KindHalftone, id, RawSet(1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = CallOn(c.edit, Mixed);
        EXPECT_EQ(r.code, -138);
        EXPECT_EQ(r.name, BaseName);
        // The failure must come before the first write: neither a partial copy nor an index may
        // remain.
        EXPECT_TRUE(Files().empty());
    }
}

// Sections a job reads are calibrated whatever their record format word, stride or
// scrambling; the copy is left readable by the dump module's reader.
TEST_F(CalmillTest, CalibratesTheSectionsAJobReads) {
    using Edit = std::function<void(tw::TableImage&)>;
    const struct {
        const char* what;
        Edit edit;
        std::uint32_t id;
    } cases[] = {
        {"format word 0x1200 is layout 0 with a tag",
         [](tw::TableImage& t) {
             t.Add(dmp::KindModes, 1000, Format0Section({1304}, 0x1200));
             t.Add(dmp::KindHalftone, 1304, RawSet(6));
         },
         1304},
        {"records walked by the stride",
         [](tw::TableImage& t) {
             // Id 1303 sits in the second record, after 1500, so it is found only by stepping the
             // full 50 words. Its curves would stay ramps if the walk missed it.
             t.Add(dmp::KindModes, 1100, Format0Section({1500, 1303}, 0, 50));
             t.Add(dmp::KindHalftone, 1303, RawSet(6));
         },
         1303},
        {"a scrambled block",
         [](tw::TableImage& t) {
             auto& b = SectionOf(t, dmp::KindHalftone, 1302).data;
             // A fatal assertion in a lambda leaves only the lambda. The call would still be made,
             // but the test is marked as failed.
             ASSERT_EQ(dmp::ScrambleParamBlock(b.data(), b.size()), dmp::DMP_OK);
         },
         1302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With all inks at level 5, plane 0 has to change, which makes it enough to look at one
        // curve in each case.
        const Result r = CallOn(c.edit, {5, 5, 5, 5, 5, 5});
        ASSERT_EQ(r.code, 0);
        const auto curve = CurveOf(Cal() / r.name, c.id, 0);
        ASSERT_TRUE(curve);
        EXPECT_NE(*curve, Ramp());
        EXPECT_TRUE(Monotonic(*curve));
    }
    // The scrambled block went back plain, at its length.
    const auto copy = Bytes(Cal() / "mvx_1741.tbl");
    // CallOn empties the folder before each case, so the copy read here is that of the last one.
    // The scrambled block must stay at the end of the list.
    dmp::TableFile f;
    std::vector<std::uint8_t> section;
    ASSERT_EQ(f.OpenImage(copy), dmp::DMP_OK);
    ASSERT_EQ(f.ReadSection(dmp::KindHalftone, 1302, section), dmp::DMP_OK);
    // The length must match that of an unscrambled block, as the copy keeps the base's section
    // layout.
    EXPECT_EQ(section.size(), CurveBlock(6).size());
    // A clear top bit in the word at byte 12 is what the test takes as the sign of a plain block.
    EXPECT_EQ(dmp::LE32(section.data() + 12) & 0x80000000u, 0u);
}

} // namespace
