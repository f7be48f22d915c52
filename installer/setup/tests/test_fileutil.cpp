// Setwright's file utilities through the built library: copies of plain and compressed files,
// the replace test by product version then date, disk-folder stepping, in-use probes, lists
// and small path operations.
#include "built_setwright.h"
#include "setwright.h"

#include "qp/files.h"
#include "qp/registry.h"
#include "qp/setupapi.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

using Dll = setwright::test::BuiltSetwright;

// The tests put files on the simulated machine, call the copy, probe and list exports on their
// Windows paths, and judge them by the results and by the files left behind. Place writes an empty
// file through the machine first, so that the path exists on the host, and then copies a fixture
// over it. Many steps depend on files left by earlier ones, down to the last listing of C:\Dst, so
// new files or a changed order can alter later results.
void Place(const qp::test::Machine& machine, const char* fixture, const std::string& windowsPath) {
    machine.Write(windowsPath, "");
    std::filesystem::copy_file(fixture, machine.Host(windowsPath),
                               std::filesystem::copy_options::overwrite_existing);
}

// Sets only the last-write time; the two null pointers leave the creation and access times alone.
// One step of the high half is 2^32 units of 100 ns, about 7 minutes, so the values used here are
// far enough apart to order the files clearly.
void SetWriteTime(const char* path, qp::DWORD high) {
    const qp::HANDLE h = qp::CreateFileA(path, qp::GENERIC_WRITE, 0, nullptr, qp::OPEN_EXISTING,
                                         qp::FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, qp::INVALID_HANDLE_VALUE);
    const qp::FILETIME time{0, high};
    qp::SetFileTime(h, nullptr, nullptr, &time);
    qp::CloseHandle(h);
}

TEST(SetwrightFiles, ReplaceTestByVersionThenDate) {
    qp::test::Machine machine("winxp");
    Dll dll;
    const auto ok = dll.Get<decltype(DLL_IsCopyOk)>("DLL_IsCopyOk");
    struct Case {
        const char* source;
        const char* target;
        bool targetLater;
        int result;
    };
    // The date counts only when the versions are equal. Versions are compared part by part: 1.1
    // loses to 1.23 because 1 is less than 23, although 1100 is more than 123 as a whole number.
    const Case cases[] = {
        {SETWRIGHT_VERSION_v12345, SETWRIGHT_VERSION_v12299, true, 1}, // higher version, dates not looked at
        {SETWRIGHT_VERSION_v12345, SETWRIGHT_VERSION_v12345, true, 0}, // equal: the later target stays
        {SETWRIGHT_VERSION_v12345, SETWRIGHT_VERSION_v12345, false, 1},
        {SETWRIGHT_VERSION_v1100, SETWRIGHT_VERSION_v123, false, 0}, // 1.1 is below 1.23
        {SETWRIGHT_VERSION_v12299, SETWRIGHT_VERSION_v12345, false, 0},
    };
    for (const Case& c : cases) {
        Place(machine, c.source, "C:\\Src\\F.DLL");
        Place(machine, c.target, "C:\\Dst\\F.DLL");
        // The times are set after both copies, since writing a file changes its time. The target's
        // high half lies above or below the source's 0x01C00000 as the case asks.
        SetWriteTime("C:\\Src\\F.DLL", 0x01C00000);
        SetWriteTime("C:\\Dst\\F.DLL", c.targetLater ? 0x01D00000 : 0x01B00000);
        EXPECT_EQ(ok("C:\\Src\\F.DLL", "C:\\Dst\\F.DLL"), c.result) << c.source << " " << c.target;
    }
    machine.Write("C:\\Src\\PLAIN.TXT", "a");
    machine.Write("C:\\Dst\\PLAIN.TXT", "b");
    SetWriteTime("C:\\Src\\PLAIN.TXT", 0x01A00000);
    SetWriteTime("C:\\Dst\\PLAIN.TXT", 0x01B00000);
    EXPECT_EQ(ok("C:\\Src\\PLAIN.TXT", "C:\\Dst\\PLAIN.TXT"), 0)
        << "no versions: the older source is refused";
}

TEST(SetwrightFiles, CopiesOfPlainAndCompressedFiles) {
    qp::test::Machine machine("winxp");
    Dll dll;
    machine.Write("C:\\Disk1\\DRV\\MERV.DLL", "driver");
    machine.Write("C:\\Disk1\\MERVUI.DL_", qp::CompressInstallFile(std::string(500, 'u')));
    machine.Write("C:\\Dst\\MERV.DLL", "old");
    // The read-only mark would make a plain overwrite fail, so the copy has to deal with it first.
    qp::SetFileAttributesA("C:\\Dst\\MERV.DLL", qp::FILE_ATTRIBUTE_READONLY);

    EXPECT_TRUE(
        dll.Get<decltype(DLL_DrvFileCopy)>("DLL_DrvFileCopy")("DRV\\MERV.DLL", "C:\\Disk1\\", "C:\\Dst\\"));
    EXPECT_EQ(machine.Read("C:\\Dst\\MERV.DLL"), "driver") << "read-only target replaced, subfolder dropped";
    EXPECT_TRUE(
        dll.Get<decltype(DLL_DrvFileCopy)>("DLL_DrvFileCopy")("MERVUI.DLL", "C:\\Disk1\\", "C:\\Dst\\"));
    // Only MERVUI.DL_ is on the disk, so the export falls back to the compressed name. It stores
    // those bytes under the name it was asked for.
    EXPECT_EQ(machine.Read("C:\\Dst\\MERVUI.DLL"), machine.Read("C:\\Disk1\\MERVUI.DL_"))
        << "copied unexpanded";
    EXPECT_TRUE(dll.Get<decltype(DLL_DrvCompressFileCopy)>("DLL_DrvCompressFileCopy")(
        "MERVUI.DLL", "C:\\Disk1\\", "C:\\Dst\\"));
    EXPECT_TRUE(machine.Exists("C:\\Dst\\MERVUI.DL_"));
    const auto expand = dll.Get<decltype(DLL_MSExpandFileCopy)>("DLL_MSExpandFileCopy");
    // This has to run before the folder is made: the export does not create it and reports -1.
    EXPECT_EQ(expand("MERVUI.DLL", "C:\\Disk1\\", "C:\\Exp\\"), -1) << "no target folder";
    qp::CreateDirectoryA("C:\\Exp", nullptr);
    EXPECT_EQ(expand("MERVUI.DLL", "C:\\Disk1\\", "C:\\Exp\\"), 1);
    EXPECT_EQ(machine.Read("C:\\Exp\\MERVUI.DLL"), std::string(500, 'u'));

    // Mode 10 also queues a copy for the restart; another mode copies nothing.
    const auto copy = dll.Get<decltype(DLL_CopyFile)>("DLL_CopyFile");
    EXPECT_EQ(copy("C:\\Disk1\\DRV\\MERV.DLL", "C:\\Dst\\TEN.DLL", 10), qp::TRUE);
    // Windows carries out the renames listed in this value at its next start, so text here shows
    // that the copy was queued.
    EXPECT_NE(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                "PendingFileRenameOperations"),
              "");
    // The mode itself comes back when nothing is copied, so a nonzero result does not prove a
    // copy; the missing file does.
    EXPECT_EQ(copy("C:\\Disk1\\DRV\\MERV.DLL", "C:\\Dst\\SEVEN.DLL", 7), 7);
    EXPECT_FALSE(machine.Exists("C:\\Dst\\SEVEN.DLL"));
}

TEST(SetwrightFiles, DisksProbesListsAndPaths) {
    qp::test::Machine machine("winxp");
    Dll dll;
    char buffer[qp::MAX_PATH];
    const auto next = dll.Get<decltype(DLL_SetNextDirectory)>("DLL_SetNextDirectory");
    EXPECT_EQ(next(buffer, "C:\\Setup\\Disk1\\", 2), 0) << "DISK2 is not there";
    qp::CreateDirectoryA("C:\\Setup", nullptr);
    qp::CreateDirectoryA("C:\\Setup\\Disk2", nullptr);
    // The last folder is swapped for the numbered disk folder, which must exist, and the path
    // comes back in capitals. With Sub as the last folder, as below, there is no disk folder to
    // step from.
    ASSERT_EQ(next(buffer, "C:\\Setup\\Disk1\\", 2), 1);
    EXPECT_STREQ(buffer, "C:\\SETUP\\DISK2\\");
    EXPECT_EQ(next(buffer, "C:\\Setup\\Disk1\\Sub\\", 2), 0);

    // The delete-and-restore probe: a free file comes back; a link is never probed.
    machine.Write("C:\\Dst\\FREE.DLL", "free");
    const auto probe = dll.Get<decltype(DLL_FileOpenCheck)>("DLL_FileOpenCheck");
    EXPECT_EQ(probe("C:\\Dst\\FREE.DLL"), 1);
    EXPECT_EQ(machine.Read("C:\\Dst\\FREE.DLL"), "free");
    EXPECT_FALSE(machine.Exists("C:\\Dst\\FREE.DL_"));
    std::filesystem::create_symlink(machine.Host("C:\\Dst\\FREE.DLL"), machine.Host("C:\\Dst\\LINK.DLL"));
    // Reading FREE.DLL afterwards shows that the probe did not touch the file behind the link.
    EXPECT_EQ(probe("C:\\Dst\\LINK.DLL"), 0);
    EXPECT_EQ(machine.Read("C:\\Dst\\FREE.DLL"), "free");
    EXPECT_EQ(probe("C:\\Dst\\NONE.DLL"), 1);
    // The open handle shares reading only, so others can neither write to nor delete the file
    // until it is closed, and the check reports it as in use.
    const qp::HANDLE held = qp::CreateFileA("C:\\Dst\\FREE.DLL", qp::GENERIC_READ, qp::FILE_SHARE_READ,
                                            nullptr, qp::OPEN_EXISTING, qp::FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(dll.Get<decltype(FileOpenCheck)>("FileOpenCheck")("C:\\Dst\\FREE.DLL"), 0);
    qp::CloseHandle(held);

    // The list holds a quoted name, an entry starting with a semicolon, and c. The quotes and the
    // semicolon entry are dropped, which leaves "a b" and c: six bytes with their terminators,
    // then the zero that ends the list.
    const char in[] = "\"a b\"\0;x\0c\0";
    char out[32];
    dll.Get<decltype(RemoveDoubleQuotation)>("RemoveDoubleQuotation")(0, in, out);
    EXPECT_EQ(std::string(out, 6), std::string("a b\0c\0", 6));
    EXPECT_EQ(out[6], '\0');

    char text[] = "C:\\Path   ";
    // The result is the length without the trailing blanks: "C:\Path" has 7 characters.
    EXPECT_EQ(dll.Get<decltype(DLL_RemoveLastSpaceFromPath)>("DLL_RemoveLastSpaceFromPath")(text), 7);
    EXPECT_STREQ(dll.Get<decltype(DLL_GetNameOnly)>("DLL_GetNameOnly")(buffer, "C:\\A\\B.INF"), "B.INF");
    ASSERT_EQ(dll.Get<decltype(DLL_CreateTempFile)>("DLL_CreateTempFile")(buffer, "C:\\Dst"), 1);
    EXPECT_TRUE(machine.Exists(buffer));
    EXPECT_NE(std::string(buffer).find("\\qzt"), std::string::npos);
    ASSERT_EQ(dll.Get<decltype(DLL_GetTempDirPath)>("DLL_GetTempDirPath")(buffer), 1);
    EXPECT_EQ(std::string(buffer).back(), '\\');

    const auto enumerate = dll.Get<decltype(EnumFile)>("EnumFile");
    // The caller sets the flag to 1 to start a search, and it is 0 once the search is under way.
    // The two names are FREE.DLL and its link; the end of the list empties the buffer.
    int first = 1;
    std::vector<std::string> names;
    while (enumerate("C:\\Dst\\*.DLL", buffer, &first))
        names.emplace_back(buffer);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_STREQ(buffer, "");
}

} // namespace
