// The media list of the model folders in a machine's working folder: what a scan keeps, lookups,
// rebuilds on a model switch, and lookups while another thread rebuilds.
#include "devicehost.h"
#include "medialist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quintrel::inkjet;
using devicetest::MachineFolder;

namespace {

class MediaListTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Machine.Write("MERVANK1/FULL.MDF", "%!PS\n%%MediaTitle: Photo Glossy\n%%Curve: Glossy|g.crv\n"
                                             "%%Resolutions: 600x600 1200x600\n%%DeviceSpecificValue1: 28\n"
                                             "%%DeviceSpecificValue2: 3\n%%DeviceSpecificValue3: 2\n"
                                             "%%QualCommands: -1 -2 -3 -4 600\n");
        m_Machine.Write("MERVANK1/bytes.mdf", "%%MediaTitle: Plain Paper\n%%QualBytes: 1 2 3 4 5 6 7\n");
        m_Machine.Write("MERVANK1/FOUR.MDF", "%%MediaTitle: Matte\n%%QualCommands: 1 2 3 4\n");
        m_Machine.Write("MERVANK1/NOTES.TXT", "%%MediaTitle: Not a media file\n");
        m_Machine.Write("MERVANK2/ONE.MDF", "%%MediaTitle: Transparency\n");
    }

    MachineFolder m_Machine;
    MediaList m_List;
};

} // namespace

TEST_F(MediaListTest, ScanReadsEveryMediaFileOfTheModelFolder) {
    const MediaSnapshot items = m_List.Scan("MERVANK1");
    ASSERT_EQ(items->size(), 3u);
    // The listing order is the platform's stable one: by case-folded name.
    EXPECT_EQ((*items)[0].title, "Plain Paper");
    EXPECT_EQ((*items)[0].relativePath, "MERVANK1/bytes.mdf");
    EXPECT_EQ((*items)[0].fullPath, "C:\\QUINTREL\\MERVANK1\\bytes.mdf");
    EXPECT_EQ((*items)[1].title, "Matte");
    EXPECT_EQ((*items)[2].title, "Photo Glossy");

    const auto glossy = m_List.Find("MERVANK1", "PHOTO glossy");
    ASSERT_TRUE(glossy);
    EXPECT_EQ(glossy->deviceSpecificValue2, 3);
    ASSERT_EQ(glossy->resolutions.size(), 2u);
    EXPECT_EQ(glossy->resolutions[1].x, 1200);
    ASSERT_EQ(glossy->curves.size(), 1u);
    EXPECT_EQ(glossy->curves[0].file, "g.crv");
    const auto matte = m_List.Find("MERVANK1", "Matte");
    ASSERT_TRUE(matte);
    EXPECT_EQ(matte->qualCommands, (std::array<int32_t, 5>{-2, -3, -3, -3, -3}));
    EXPECT_FALSE(m_List.Find("MERVANK1", "Photo"));

    // A media name that names nothing takes the first of the list.
    EXPECT_EQ(m_List.FindOrFirst("MERVANK1", "Canvas")->title, "Plain Paper");
    EXPECT_EQ(m_List.FindOrFirst("MERVANK1", "matte")->title, "Matte");
}

TEST_F(MediaListTest, SameTitleFindsTheFirstListedAndUntitledFilesStay) {
    m_Machine.Write("MERVANK1/AAA.MDF", "%%MediaTitle: Matte\n%%DeviceSpecificValue1: 1\n");
    m_Machine.Write("MERVANK1/ZZZ.MDF", "% no title line\n%%DeviceSpecificValue1: 5\n");
    EXPECT_EQ(m_List.Count("MERVANK1"), 5u);
    EXPECT_EQ(m_List.Find("MERVANK1", "Matte")->relativePath, "MERVANK1/AAA.MDF");
    // A file without a title is read (with the defaults) and kept.
    const auto untitled = m_List.Find("MERVANK1", "");
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->relativePath, "MERVANK1/ZZZ.MDF");
    EXPECT_EQ(untitled->deviceSpecificValue1, 0);
}

TEST_F(MediaListTest, AnotherModelRebuildsAndAnEmptyListScansAgain) {
    ASSERT_EQ(m_List.Count("MERVANK1"), 3u);
    const MediaSnapshot first = m_List.Scan("MERVANK1");
    EXPECT_EQ(m_List.Find("MERVANK2", "Transparency")->relativePath, "MERVANK2/ONE.MDF");
    EXPECT_FALSE(m_List.Find("MERVANK2", "Matte"));
    // What a reader holds outlives the rebuild.
    EXPECT_EQ(first->size(), 3u);
    EXPECT_EQ((*first)[1].title, "Matte");

    // A built list is not read again for its model...
    m_Machine.Write("MERVANK2/TWO.MDF", "%%MediaTitle: Later\n");
    EXPECT_EQ(m_List.Count("MERVANK2"), 1u);
    // ...an empty one is, at every call.
    EXPECT_EQ(m_List.Count("MERVANK3"), 0u);
    EXPECT_FALSE(m_List.FindOrFirst("MERVANK3", "Plain Paper"));
    m_Machine.Write("MERVANK3/NEW.MDF", "%%MediaTitle: New\n");
    EXPECT_EQ(m_List.Count("MERVANK3"), 1u);
    EXPECT_EQ(m_List.Count("MERVANK2"), 2u);
}

TEST_F(MediaListTest, LookupsWhileAnotherThreadSwitchesModels) {
    std::atomic<bool> stop{false};
    std::thread switcher([&] {
        for (int i = 0; i < 200; ++i)
            m_List.Scan(i % 2 ? "MERVANK2" : "MERVANK1");
        stop = true;
    });
    int seen = 0;
    while (!stop) {
        for (const char* folder : {"MERVANK1", "MERVANK2"}) {
            const MediaSnapshot items = m_List.Scan(folder);
            for (const MediaDefinition& item : *items) {
                ASSERT_EQ(item.relativePath.rfind(folder, 0), 0u) << item.relativePath;
                ++seen;
            }
        }
    }
    switcher.join();
    EXPECT_GT(seen, 0);
}
