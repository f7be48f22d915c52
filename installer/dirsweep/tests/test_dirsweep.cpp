// The built Dirsweep on a Windows 98 machine, started as the uninstaller starts it (the command
// text alone), against an install folder with traps: read-only and hidden files, links that point
// out of the folder, a file held open, and roots that must never be touched.
#include "qp/files.h"
#include "qp/restart.h"
#include "qp/test/machine.h"
#include "qp/test/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A win98 machine with the folder to sweep, C:\Setup, and the things around it that must survive.
// The constructor lays the traps, Sweep runs the built program against them, and
// ExpectOutsideIntact checks the link targets afterwards.
struct Tree {
    qp::test::Machine machine{"win98"};
    Tree() {
        machine.Write("C:\\Setup\\SETUP.INI", "[PORTS]\r\n");
        machine.Write("C:\\Setup\\Sub\\Deep\\driver.inf", "x");
        machine.Write("C:\\Setup\\ro.dat", "r");
        machine.Write("C:\\Setup\\Sub\\hidden.dat", "h");
        machine.Write("C:\\Keep\\precious.txt", "keep");
        machine.Write("C:\\Neighbour.txt", "n");
        EXPECT_TRUE(qp::SetFileAttributesA("C:\\Setup\\ro.dat", qp::FILE_ATTRIBUTE_READONLY));
        EXPECT_TRUE(qp::SetFileAttributesA("C:\\Setup\\Sub\\hidden.dat",
                                           qp::FILE_ATTRIBUTE_HIDDEN | qp::FILE_ATTRIBUTE_READONLY));
        // A read-only folder as well: DeletePass has to clear the attribute on folders before
        // RemoveDirectoryA, not just on files.
        EXPECT_TRUE(qp::SetFileAttributesA("C:\\Setup\\Sub", qp::FILE_ATTRIBUTE_READONLY));
        // Links are made on the host file system, which is where IsLink looks. KeepAlias lies
        // outside C:\Setup and serves as a root that is itself a link.
        fs::create_directory_symlink(machine.Host("C:\\Keep"), machine.Host("C:\\Setup\\KeepLink"));
        fs::create_symlink(machine.Host("C:\\Neighbour.txt"), machine.Host("C:\\Setup\\Sub\\neighbour.lnk"));
        fs::create_directory_symlink(machine.Host("C:\\Keep"), machine.Host("C:\\KeepAlias"));
    }
    // The line goes over as one unsplit text behind the program name, so the " -R" ending and
    // trailing backslashes reach ParseCommandLine as written. The exit code is 0 even for a
    // refused root, so callers must check the disk.
    int Sweep(const std::string& line) const {
        return qp::test::RunBuiltToEnd("Dirsweep", {}, machine.Root(), {"QP_CMDLINE=Dirsweep.EXE " + line});
    }
    void ExpectOutsideIntact() const {
        EXPECT_EQ(machine.Read("C:\\Keep\\precious.txt"), "keep");
        EXPECT_EQ(machine.Read("C:\\Neighbour.txt"), "n");
        EXPECT_TRUE(machine.Exists("C:\\WINDOWS\\SYSTEM"));
    }
};

TEST(Dirsweep, RemovesTheFolderWithReadOnlyAndHiddenFilesButNothingTheLinksPointTo) {
    Tree tree;
    EXPECT_EQ(tree.Sweep("C:\\Setup"), 0);
    EXPECT_FALSE(tree.machine.Exists("C:\\Setup"));
    // symlink_status does not follow links, so even a dangling link left at this path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.machine.Host("C:\\Setup"))));
    tree.ExpectOutsideIntact();
    EXPECT_TRUE(tree.machine.Exists("C:\\KeepAlias\\precious.txt"));
}

TEST(Dirsweep, RestoreEmptiesTheFolderAndPutsTheFourFilesBackFromTemp) {
    Tree tree;
    char temp[qp::MAX_PATH] = {};
    qp::GetTempPathA(qp::MAX_PATH, temp);
    const std::string tempFolder = temp;
    // Each file holds its own name, so a copy that landed under the wrong name would show below.
    for (const char* name : {"hxdelete.EXE", "Dirsweep.EXE", "hxinst95.DLL", "LPT.ORG"})
        tree.machine.Write(tempFolder + name, name);
    EXPECT_TRUE(qp::SetFileAttributesA((tempFolder + "LPT.ORG").c_str(), qp::FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(tree.Sweep("C:\\Setup\\ -R"), 0);
    for (const char* name : {"hxdelete.EXE", "Dirsweep.EXE", "hxinst95.DLL", "LPT.ORG"}) {
        EXPECT_EQ(tree.machine.Read(std::string("C:\\Setup\\") + name), name);
        EXPECT_FALSE(tree.machine.Exists(tempFolder + name)) << name;
    }
    EXPECT_FALSE(tree.machine.Exists("C:\\Setup\\Sub"));
    EXPECT_FALSE(tree.machine.Exists("C:\\Setup\\SETUP.INI"));
    tree.ExpectOutsideIntact();
}

TEST(Dirsweep, AFileHeldOpenGoesAtTheNextStartWithItsFolders) {
    Tree tree;
    // Share mode 0 keeps the sweep, a separate process, from deleting the file in any of its 100
    // passes. With 50 ms after each, the run takes at least five seconds before it defers the
    // rest.
    const qp::HANDLE held = qp::CreateFileA("C:\\Setup\\Sub\\Deep\\driver.inf", qp::GENERIC_READ, 0, nullptr,
                                            qp::OPEN_EXISTING, qp::FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, qp::INVALID_HANDLE_VALUE);
    EXPECT_EQ(tree.Sweep("C:\\Setup"), 0);
    EXPECT_TRUE(tree.machine.Exists("C:\\Setup\\Sub\\Deep\\driver.inf"));
    // One failed delete does not stop a pass, so the siblings are gone already.
    EXPECT_FALSE(tree.machine.Exists("C:\\Setup\\ro.dat"));
    EXPECT_FALSE(tree.machine.Exists("C:\\Setup\\KeepLink"));
    qp::CloseHandle(held);
    std::vector<std::string> log;
    // DeferRest asks for Setup, Sub, Deep, then driver.inf, each placed at the head of the list,
    // so the restart deletes the file first and Setup last.
    EXPECT_TRUE(qp::machine::Reboot({}, &log))
        << tree.machine.Read("C:\\WINDOWS\\WININIT.INI") << ::testing::PrintToString(log);
    EXPECT_FALSE(tree.machine.Exists("C:\\Setup"));
    tree.ExpectOutsideIntact();
}

TEST(Dirsweep, HostileRootsTouchNothing) {
    const char* roots[] = {"",
                           "C:",
                           "C:\\",
                           "C:\\WINDOWS",
                           "c:\\windows\\system\\",
                           "C:\\Setup\\..\\Keep",
                           "C:\\Setup\\.",
                           "C:\\KeepAlias",
                           "C:\\Setup\\KeepLink",
                           "Setup",
                           "C:\\Set*",
                           "-R",
                           "C:\\ -R"};
    // One tree serves all the roots, since none may change it.
    Tree tree;
    for (const char* root : roots) {
        EXPECT_EQ(tree.Sweep(root), 0) << root;
        EXPECT_EQ(tree.machine.Read("C:\\Setup\\ro.dat"), "r") << root;
        EXPECT_TRUE(tree.machine.Exists("C:\\Setup\\KeepLink")) << root;
        tree.ExpectOutsideIntact();
    }
    EXPECT_TRUE(tree.machine.Exists("C:\\WINDOWS\\WIN.INI") || tree.machine.Exists("C:\\WINDOWS\\SYSTEM"));
}

} // namespace
