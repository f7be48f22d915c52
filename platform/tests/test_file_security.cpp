// File and folder security descriptors: kept as given (SDDL text), read back with the size
// protocol, carried by folder creation and atomic rewrites, never through a link, and shown by
// the machine snapshot.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machinedump.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qp;

// Differs from kShared in its flags and its number of entries, so a test can tell which of the two
// a file holds after a call.
constexpr const char* kAdminsOnly = "D:(A;OICI;FA;;;BA)";
// Has a flag before the first entry and one rights field in hexadecimal, so comparing with it also
// shows that the text comes back as it was given and is not rewritten into another spelling.
constexpr const char* kShared = "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x13019f;;;BU)";

// The descriptor GetFileSecurityA answers, asked first for the size as callers do.
std::string Read(const char* name) {
    // The size call has to fail with ERROR_INSUFFICIENT_BUFFER. Any other outcome is returned as
    // text, for example "error 2" for a missing file, so that the tables below can compare
    // descriptors and failures in one column.
    DWORD needed = 0;
    if (GetFileSecurityA(name, DACL_SECURITY_INFORMATION, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return "error " + std::to_string(GetLastError());
    std::vector<char> buffer(needed);
    DWORD again = 0;
    if (!GetFileSecurityA(name, DACL_SECURITY_INFORMATION, buffer.data(), needed, &again))
        return "error " + std::to_string(GetLastError());
    // The size announced by the first call must be the size the second one reports, and it counts
    // the terminating zero, which is why the last byte is checked next.
    EXPECT_EQ(again, needed);
    EXPECT_EQ(buffer.back(), '\0');
    return buffer.data();
}

TEST(FileSecurity, StoredOnFilesAndFoldersAndReadBack) {
    test::Machine machine;
    machine.Write("C:\\Data\\a.txt", "a");
    ASSERT_TRUE(CreateDirectoryA("C:\\Data\\Sub", nullptr));
    // The link is made on the host side and points at a.txt, so the table can try to set a
    // descriptor through it.
    fs::create_symlink(machine.Host("C:\\Data\\a.txt"), machine.Host("C:\\Data\\link.txt"));

    EXPECT_EQ(Read("C:\\Data\\a.txt"), kNoAccessControl) << "nothing stored: no access list";
    EXPECT_EQ(Read("C:\\Data\\Sub"), kNoAccessControl) << "nothing inherited from the folder";

    struct Case {
        // `error` is compared only in rows whose `result` is FALSE. `after` is what Read returns,
        // so it may be a descriptor or an "error N" text.
        const char* what;
        const char* name;
        DWORD information;
        const char* descriptor;
        BOOL result;
        DWORD error;
        const char* after; // what the file answers afterwards
    };
    // The rows run in order on the same files. The first two leave a.txt with kAdminsOnly and then
    // kShared, and the next three must all leave that kShared in place, whether they succeed
    // without a list or fail.
    const Case cases[] = {
        {"a file", "C:\\Data\\a.txt", DACL_SECURITY_INFORMATION, kAdminsOnly, TRUE, 0, kAdminsOnly},
        {"replaced", "C:\\Data\\a.txt", DACL_SECURITY_INFORMATION, kShared, TRUE, 0, kShared},
        {"no access list asked for", "C:\\Data\\a.txt", OWNER_SECURITY_INFORMATION, kAdminsOnly, TRUE, 0,
         kShared},
        {"malformed", "C:\\Data\\a.txt", DACL_SECURITY_INFORMATION, "D:(A;OICI;FA;BA)", FALSE,
         ERROR_INVALID_SECURITY_DESCR, kShared},
        {"null", "C:\\Data\\a.txt", DACL_SECURITY_INFORMATION, nullptr, FALSE, ERROR_INVALID_SECURITY_DESCR,
         kShared},
        {"a folder", "C:\\Data\\Sub", DACL_SECURITY_INFORMATION, kShared, TRUE, 0, kShared},
        {"through a link", "C:\\Data\\link.txt", DACL_SECURITY_INFORMATION, kAdminsOnly, FALSE,
         ERROR_ACCESS_DENIED, kNoAccessControl.data()},
        {"a missing file", "C:\\Data\\none.txt", DACL_SECURITY_INFORMATION, kAdminsOnly, FALSE,
         ERROR_FILE_NOT_FOUND, "error 2"},
        {"a missing folder", "C:\\None\\none.txt", DACL_SECURITY_INFORMATION, kAdminsOnly, FALSE,
         ERROR_PATH_NOT_FOUND, "error 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read can leave ERROR_INSUFFICIENT_BUFFER behind from its size question, so the error is
        // cleared before the call under test.
        SetLastError(0);
        EXPECT_EQ(SetFileSecurityA(c.name, c.information, c.descriptor), c.result);
        if (!c.result)
            EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(Read(c.name), c.after);
    }
    EXPECT_EQ(machine.Read("C:\\Data\\a.txt"), "a") << "the contents stay";
    EXPECT_EQ(Read("C:\\Data\\link.txt"), kNoAccessControl)
        << "the linked file's descriptor is not the link's";
}

TEST(FileSecurity, SizeProtocol) {
    test::Machine machine;
    machine.Write("C:\\Data\\a.txt", "a");
    ASSERT_TRUE(SetFileSecurityA("C:\\Data\\a.txt", DACL_SECURITY_INFORMATION, kAdminsOnly));
    // The text has 18 characters, so with its terminator the size is 19.
    const DWORD size = static_cast<DWORD>(std::string_view(kAdminsOnly).size() + 1);
    // The array is larger than needed on purpose: only the length passed to the call limits it,
    // and the old text shows whether anything was written.
    char buffer[64] = "untouched";
    DWORD needed = 0;
    // 18 bytes would hold the characters but not the terminator. The call must refuse as a whole
    // and still report 19.
    EXPECT_FALSE(GetFileSecurityA("C:\\Data\\a.txt", DACL_SECURITY_INFORMATION, buffer, size - 1, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, size);
    EXPECT_STREQ(buffer, "untouched") << "a short buffer is left alone";
    EXPECT_TRUE(GetFileSecurityA("C:\\Data\\a.txt", DACL_SECURITY_INFORMATION, buffer, size, &needed));
    EXPECT_STREQ(buffer, kAdminsOnly);
    // The pointer for the needed size is mandatory, even when the buffer itself is large enough.
    EXPECT_FALSE(GetFileSecurityA("C:\\Data\\a.txt", DACL_SECURITY_INFORMATION, buffer, size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(FileSecurity, FolderCreationKeepsTheCallersDescriptor) {
    test::Machine machine;
    // The attributes take a pointer to writable memory, so the constant is copied into a string.
    // That string must outlive the calls, because the structure only points at it.
    std::string text = kShared;
    SECURITY_ATTRIBUTES shared{sizeof(SECURITY_ATTRIBUTES), text.data(), FALSE};
    SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    std::string bad = "D:(A;OICI;FA;;;BA";
    SECURITY_ATTRIBUTES malformed{sizeof(SECURITY_ATTRIBUTES), bad.data(), FALSE};

    ASSERT_TRUE(CreateDirectoryA("C:\\Shared", &shared));
    EXPECT_EQ(Read("C:\\Shared"), kShared);
    // StoredFileSecurity returns an optional, which tells "nothing stored" apart from a stored
    // text. The lower-case spelling must find the same folder.
    EXPECT_EQ(StoredFileSecurity("c:\\shared"), std::optional<std::string>(kShared));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Shared\\Wide", &shared));
    EXPECT_EQ(Read("C:\\Shared\\Wide"), kShared);
    // Attributes with a null descriptor count as none: nothing is stored, and nothing is inherited
    // from C:\Shared, which does have a descriptor.
    ASSERT_TRUE(CreateDirectoryA("C:\\Shared\\Plain", &plain));
    EXPECT_EQ(StoredFileSecurity("C:\\Shared\\Plain"), std::nullopt);

    // The text lacks its closing parenthesis. The failed call must not leave a folder behind
    // without the list the caller asked for.
    EXPECT_FALSE(CreateDirectoryA("C:\\Shared\\Bad", &malformed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
    EXPECT_FALSE(machine.Exists("C:\\Shared\\Bad")) << "no folder without the asked-for list";
    EXPECT_FALSE(CreateDirectoryA("C:\\Shared", &shared));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    // The folder's bookkeeping never shows as content and goes with it.
    EXPECT_EQ(ListFolder("C:\\Shared"), (std::vector<std::string>{"Plain", "Wide"}));
    // Wide was created with a descriptor, yet it must count as empty here, since a folder with
    // content cannot be removed.
    EXPECT_TRUE(RemoveDirectoryA("C:\\Shared\\Wide"));
}

TEST(FileSecurity, AtomicRewritesKeepTheDescriptor) {
    test::Machine machine;
    machine.Write("C:\\Data\\state.ini", "old");
    ASSERT_TRUE(SetFileSecurityA("C:\\Data\\state.ini", DACL_SECURITY_INFORMATION, kAdminsOnly));
    // The rewrite has to carry the list over to the new contents. If it did not, Read would answer
    // kNoAccessControl instead of kAdminsOnly.
    ASSERT_TRUE(WriteFileAtomic("C:\\Data\\state.ini", "new"));
    EXPECT_EQ(machine.Read("C:\\Data\\state.ini"), "new");
    EXPECT_EQ(Read("C:\\Data\\state.ini"), kAdminsOnly);
}

TEST(FileSecurity, DescriptorTexts) {
    // The first member chooses A or D, and the others fill the flags, the rights and the trustee.
    // Empty flags leave an empty field, and the two fields between rights and trustee stay empty,
    // as in "(D;;0x10000;;;S-1-5-32-545)".
    const AccessEntry entries[] = {{true, "OICI", "FA", "BA"}, {false, "", "0x10000", "S-1-5-32-545"}};
    EXPECT_EQ(AccessListText(entries), "D:(A;OICI;FA;;;BA)(D;;0x10000;;;S-1-5-32-545)");
    EXPECT_EQ(AccessListText({}), "D:");

    struct Case {
        const char* text;
        bool valid;
    };
    // An entry needs six fields with a type, rights and a trustee. "D:" may stand without entries
    // while "O:" needs a value, and a part may be neither repeated nor put out of order.
    const Case cases[] = {
        {"D:(A;OICI;KA;;;BA)", true},
        {kShared, true},
        {"O:BAG:SYD:PAI(A;;FA;;;SY)S:(AU;SAFA;FA;;;WD)", true},
        {"D:NO_ACCESS_CONTROL", true},
        {"D:", true},
        {"", false},
        {"(A;;FA;;;BA)", false},
        {"D:(A;;FA;;BA)", false},      // five fields
        {"D:(A;;FA;;;BA", false},      // open entry
        {"D:(;;FA;;;BA)", false},      // no type
        {"D:(A;;;;;BA)", false},       // no rights
        {"D:(A;;FA;;;)", false},       // no trustee
        {"D:(A;;FA;;;B A)", false},    // a blank
        {"D:(A;;FA;;;BA)O:BA", false}, // owner after the list
        {"D:(A;;FA;;;BA)D:(A;;FA;;;SY)", false},
        {"X:(A;;FA;;;BA)", false},
        {"D:p(A;;FA;;;BA)", false},
        {"O:", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDescriptorText(c.text), c.valid) << c.text;
}

TEST(FileSecurity, TheSnapshotShowsAStoredDescriptor) {
    test::Machine machine;
    std::string text = kAdminsOnly;
    SECURITY_ATTRIBUTES admins{sizeof(SECURITY_ATTRIBUTES), text.data(), FALSE};
    ASSERT_TRUE(CreateDirectoryA("C:\\Kept", &admins));
    machine.Write("C:\\Kept\\plain.txt", "p");
    machine.Write("C:\\Kept\\locked.txt", "l");
    ASSERT_TRUE(SetFileSecurityA("C:\\Kept\\locked.txt", DACL_SECURITY_INFORMATION, kShared));
    // The other sections are switched off, so the searches below can only meet the lines for files
    // and folders.
    const std::string dump = machine::Dump({.registry = false, .spooler = false, .devices = false});
    // The folder line has a trailing backslash on its path, and the newline in the searched text
    // shows that the descriptor ends the line.
    EXPECT_NE(dump.find("C:\\Kept\\ D---- security=D:(A;OICI;FA;;;BA)\n"), std::string::npos) << dump;
    const std::size_t locked = dump.find("C:\\Kept\\locked.txt ");
    ASSERT_NE(locked, std::string::npos) << dump;
    // The search is cut to this file's own line, from its name to the newline. Otherwise the
    // descriptor of the folder or of another file could satisfy it.
    EXPECT_NE(dump.substr(locked, dump.find('\n', locked) - locked).find(std::string(" security=") + kShared),
              std::string::npos)
        << dump;
    const std::size_t plain = dump.find("C:\\Kept\\plain.txt ");
    ASSERT_NE(plain, std::string::npos) << dump;
    EXPECT_EQ(dump.substr(plain, dump.find('\n', plain) - plain).find("security"), std::string::npos)
        << "other files keep their line";
}

} // namespace
