// The machine snapshot: the same state gives the same text, and each kind of change shows.
#include "helpers/test_machine.h"
#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machinedump.h"
#include "qp/registry.h"
#include "qp/restart.h"
#include "qp/test/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

using namespace qp;
namespace fs = std::filesystem;

namespace {

// The lines of `after` that `before` lacks: what a diff would show as added.
std::string Added(const std::string& before, const std::string& after) {
    // Lines are looked up by text alone, so order plays no part and a line that only moved is not
    // reported. The function looks one way: lines lost from `before` show up only when the
    // arguments are swapped.
    std::string added, line;
    std::istringstream in(after);
    while (std::getline(in, line))
        if (before.find(line + "\n") == std::string::npos)
            added += line + "\n";
    return added;
}

// Holds no state of its own. The parameter is the name of the Windows family, and each test builds
// its own TempMachine from it.
class Snapshot : public ::testing::TestWithParam<const char*> {};

TEST_P(Snapshot, ANoOpRoundTripGivesTheSameText) {
    qpt::TempMachine machine(GetParam());
    fs::create_directories(machine.C("QUINTREL"));
    ASSERT_TRUE(WriteHostFileAtomic(machine.C("QUINTREL/kept.txt"), "kept"));
    const std::string before = machine::Dump();
    EXPECT_EQ(machine::Dump(), before) << "two snapshots of one state";

    // Something installed and taken away again, then a restart with nothing pending.
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Kit\\Sub", "Value", "x"), ERROR_SUCCESS);
    // The three installs touch the registry, a file and the device tree, so a leftover in one of
    // these sections would show in the comparison at the end.
    ASSERT_TRUE(WriteHostFileAtomic(machine.C("QUINTREL/kit.dll"), "kit"));
    devtree::DevNode node;
    node.instanceId = "ROOT\\KIT\\0000";
    ASSERT_NE(devtree::Add(node), 0u);
    // SHDeleteKeyA takes the subkeys along, so Kit goes together with the Sub key that the value
    // write above created below it.
    ASSERT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Kit"), ERROR_SUCCESS);
    ASSERT_TRUE(DeleteFileA("C:\\QUINTREL\\kit.dll"));
    ASSERT_TRUE(devtree::Remove("ROOT\\KIT\\0000"));
    machine::RestartOptions quick;
    quick.graceMs = 100;
    ASSERT_TRUE(machine::Reboot(quick));
    // Both directions are needed. The first call finds lines left behind or altered by the round
    // trip, the second finds lines of the old snapshot that have gone missing.
    EXPECT_EQ(Added(before, machine::Dump()), "");
    EXPECT_EQ(Added(machine::Dump(), before), "");
}

// The changes run one after another on a single machine and are never undone as a group, so a row
// may build on what the rows before it left.
TEST_P(Snapshot, EachKindOfChangeShows) {
    qpt::TempMachine machine(GetParam());
    fs::create_directories(machine.C("QUINTREL"));
    ASSERT_TRUE(WriteHostFileAtomic(machine.C("QUINTREL/a.txt"), "abc"));
    struct Change {
        const char* what;
        std::function<void()> make;
        const char* shows; // a piece of the line that appears
    };
    // The order matters: the second row turns the Count of 7 written by the first into 8, and the
    // fourth has to lift the read-only attribute set by the third.
    const Change changes[] = {
        {"a new value", [] { RegWriteDword(HKEY_LOCAL_MACHINE, "Software\\Quintrel", "Count", 7); },
         "\"Count\"=dword:00000007"},
        {"a changed value", [] { RegWriteDword(HKEY_LOCAL_MACHINE, "Software\\Quintrel", "Count", 8); },
         "\"Count\"=dword:00000008"},
        {"a file attribute", [] { SetFileAttributesA("C:\\QUINTREL\\a.txt", FILE_ATTRIBUTE_READONLY); },
         "C:\\QUINTREL\\a.txt -R"},
        {"file content of the same size",
         [&] {
             // The attribute from the row before is cleared first. Then one letter changes: "abd"
             // has three bytes just as "abc" has, so the size of the file stays the same.
             SetFileAttributesA("C:\\QUINTREL\\a.txt", FILE_ATTRIBUTE_NORMAL);
             WriteHostFileAtomic(machine.C("QUINTREL/a.txt"), "abd");
         },
         "C:\\QUINTREL\\a.txt"},
        {"a device node",
         [] {
             // Presence is left at the DevNode default. The expected text ends in "present", so a
             // node added without saying otherwise counts as present.
             devtree::DevNode node;
             node.instanceId = "ROOT\\PRINTER\\0000";
             node.className = "Printer";
             devtree::Add(node);
         },
         "ROOT\\PRINTER\\0000 present"},
    };
    for (const Change& c : changes) {
        // The baseline is taken anew in each round, so the added lines come from this row's change
        // and not from an earlier one.
        const std::string before = machine::Dump();
        c.make();
        const std::string added = Added(before, machine::Dump());
        EXPECT_NE(added.find(c.shows), std::string::npos) << c.what << ":\n" << added;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Snapshot, ::testing::Values("win98", "winxp"));

// The built tool: two dumps around a reboot are equal; a registry change made with the tool shows.
TEST(SnapshotTool, QmachineDumpAroundARebootAndAChange) {
    // The tool runs as a process of its own. It shares nothing with the test but the machine root
    // passed with --root, so what it sees and changes must live under that folder.
    qpt::TempMachine machine("win98");
    // The outputs go straight under the machine root and not onto a drive: one.txt and r.txt
    // appear between the first two dumps, which still have to come out equal.
    const fs::path out = machine.Root() / "dumps";
    fs::create_directories(out);
    const std::string root = machine.Root().string();
    ASSERT_EQ(test::RunBuiltToEnd("Qmachine", {"--root", root, "dump"}, out, {}, out / "one.txt"), 0);
    ASSERT_EQ(
        test::RunBuiltToEnd("Qmachine", {"--root", root, "reboot", "--grace", "100"}, out, {}, out / "r.txt"),
        0)
        << test::ReadHostFile(out / "r.txt");
    ASSERT_EQ(test::RunBuiltToEnd("Qmachine", {"--root", root, "dump"}, out, {}, out / "two.txt"), 0);
    const std::string one = test::ReadHostFile(out / "one.txt");
    // Checks that the first dump has real content before the comparison below, since two empty
    // outputs would also be equal.
    ASSERT_NE(one.find("=== registry"), std::string::npos) << one.substr(0, 400);
    EXPECT_EQ(test::ReadHostFile(out / "two.txt"), one);

    ASSERT_EQ(test::RunBuiltToEnd(
                  "Qmachine",
                  {"--root", root, "reg", "set", "HKLM\\Software\\Quintrel", "Tool", "sz", "changed"}, out,
                  {}, out / "s.txt"),
              0)
        << test::ReadHostFile(out / "s.txt");
    ASSERT_EQ(test::RunBuiltToEnd("Qmachine", {"--root", root, "dump"}, out, {}, out / "three.txt"), 0);
    // The first dump can serve as the baseline because the second one was just shown to equal it.
    EXPECT_NE(Added(one, test::ReadHostFile(out / "three.txt")).find("\"Tool\"=\"changed\""),
              std::string::npos);
    // A node seeded with the tool is in its list.
    ASSERT_TRUE(
        WriteHostFileAtomic(out / "tree.txt", "ROOT\\PRINTER\\0000 class=Printer desc=\"A printer\"\n"));
    // Seeding reads the node from the text file written above, one line with the instance id
    // followed by its properties.
    ASSERT_EQ(test::RunBuiltToEnd("Qmachine",
                                  {"--root", root, "devices", "seed", (out / "tree.txt").string()}, out, {},
                                  out / "d.txt"),
              0)
        << test::ReadHostFile(out / "d.txt");
    ASSERT_EQ(test::RunBuiltToEnd("Qmachine", {"--root", root, "devices", "list"}, out, {}, out / "list.txt"),
              0);
    // The seeded line gave neither a state nor a parent. The list shows both filled in: the node
    // is present and hangs below HTREE\ROOT\0.
    EXPECT_NE(test::ReadHostFile(out / "list.txt")
                  .find("ROOT\\PRINTER\\0000 present parent=HTREE\\ROOT\\0 class=Printer"),
              std::string::npos)
        << test::ReadHostFile(out / "list.txt");
}

} // namespace
