// The version-file lookup: where the existing copy lies and whether it is in the destination;
// the texts of a version resource.
#include "qp/files.h"
#include "qp/test/machine.h"
#include "qp/verfind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace qp;

// Checks two lookups: VerFindFileA, which reports where a copy of a file lies, where it belongs
// and what is amiss, and FileVersionText, which returns one text of a version resource or nothing.
// The VerFindFile tests lay files on a fresh win98 machine and compare folders, lengths and flags;
// the last test reads a fixture library and needs no machine.
constexpr const char* kWindows = "C:\\WINDOWS";
constexpr const char* kSystem = "C:\\WINDOWS\\SYSTEM";

TEST(VerFindFile, ReportsTheCopysFolderAndWhetherItIsTheDestination) {
    struct Case {
        const char* name;
        bool inWindows, inSystem;
        const char* current;
        DWORD result;
    };
    const Case cases[] = {
        {"only in the Windows folder", true, false, kWindows, VFF_CURNEDEST},
        {"only in the system folder", false, true, kSystem, 0},
        {"in both", true, true, kSystem, 0},
        {"nowhere", false, false, "", 0},
    };
    for (const Case& c : cases) {
        test::Machine machine("win98");
        // The two copies are spelled in different case, and the lookup for "peer.dll" must find
        // either.
        if (c.inWindows)
            machine.Write(std::string(kWindows) + "\\PEER.DLL", "w");
        if (c.inSystem)
            machine.Write(std::string(kSystem) + "\\peer.dll", "s");
        // Filled beforehand, so that the "nowhere" case proves an empty string is written.
        char current[MAX_PATH] = "junk", destination[MAX_PATH] = "junk";
        UINT currentLength = sizeof current, destinationLength = sizeof destination;
        const DWORD result = VerFindFileA(0, "peer.dll", kWindows, kSystem, current, &currentLength,
                                          destination, &destinationLength);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_STREQ(current, c.current) << c.name;
        // Lengths come back with the terminator counted: 18 for the 17 characters of the system
        // folder, 1 for no copy.
        EXPECT_EQ(currentLength, std::string(c.current).size() + 1) << c.name;
        EXPECT_STREQ(destination, kSystem) << c.name;
    }
}

TEST(VerFindFile, SharedFileBelongsInTheSystemFolderAndShortBuffersAreFlagged) {
    test::Machine machine("win98");
    machine.Write("C:\\APP\\tool.dll", "a");
    // Room for "C:\" and its terminator, so the folder is cut short while the length still reports
    // the 7 bytes needed.
    char current[4] = {}, destination[MAX_PATH] = {};
    UINT currentLength = sizeof current, destinationLength = sizeof destination;
    const DWORD result = VerFindFileA(VFFF_ISSHAREDFILE, "tool.dll", kWindows, "C:\\APP\\", current,
                                      &currentLength, destination, &destinationLength);
    // A shared file belongs in the system folder, whatever application folder is passed, so the
    // copy in C:\APP is in the wrong place.
    EXPECT_EQ(result, VFF_CURNEDEST | VFF_BUFFTOOSMALL);
    EXPECT_STREQ(current, "C:\\");
    EXPECT_EQ(currentLength, sizeof "C:\\APP");
    EXPECT_STREQ(destination, kSystem);
    // A folder of the file's name is no copy.
    machine.Write("C:\\WINDOWS\\SYSTEM\\dir.dll\\inner", "x");
    UINT none = 0, dest = 0;
    EXPECT_EQ(VerFindFileA(0, "dir.dll", kWindows, kSystem, nullptr, &none, nullptr, &dest),
              VFF_BUFFTOOSMALL);
    // Even an empty answer needs one byte for its terminator, which is why zero-sized buffers
    // raise the flag.
    EXPECT_EQ(none, 1u);
}

} // namespace

namespace {

TEST(FileVersionText, ReadsTheTextOfTheFirstTranslation) {
    const std::string fixture = (qp::test::BinDir() / "QuiResFixture.so").string();
    EXPECT_EQ(FileVersionText(fixture, "FileVersion"), "5.2.0.17");
    EXPECT_EQ(FileVersionText(fixture, "NoSuchText"), std::nullopt);
    EXPECT_EQ(FileVersionText("/bin/sh", "FileVersion"), std::nullopt) << "no version resource";
}

} // namespace
