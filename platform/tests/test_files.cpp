// Paths and files: mapping, case, wildcards and listings, dispositions, share modes across
// processes, deletes/moves/copies, file mapping, text-mode stdio, temporary names.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/sync.h"
#include "qp/test/machine.h"
#include "qp/trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qp;

// Leaves out the security attributes and the template file, which these tests do not use. The
// caller closes the handle; on failure it gets INVALID_HANDLE_VALUE and can read the last error.
HANDLE Open(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    return CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

// Creates the file or replaces its contents, sharing with nobody, so it fails while another handle
// to the file is open. A failed ASSERT leaves only this helper, and the calling test runs on.
void Put(const char* name, const std::string& text) {
    HANDLE h = Open(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name << " error " << GetLastError();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
    CloseHandle(h);
}

// A failed read is recorded as a test failure together with the error code, and the text gathered
// so far is returned, so it can be used inside a comparison.
std::string Get(const char* name) {
    std::string text;
    EXPECT_TRUE(ReadWholeFile(name, text)) << name << " error " << GetLastError();
    return text;
}

// A child process that opens a file through the layer (or, with access ~0, with plain open()
// for writing) and holds it until the parent closes the pipe.
class Holder {
public:
    // Forks, then waits until the child has reported whether its open worked. When the constructor
    // returns, the file is therefore already held and the test can go on without a delay. The
    // `ready` pipe carries the answer and the `release` pipe keeps the child waiting.
    Holder(const std::string& name, const fs::path& host, DWORD access, DWORD share) {
        int ready[2], release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            char ok = 'n';
            // With ~0 the child goes round the layer: `name` and `share` are not used, and the
            // descriptor stays open until the process ends.
            if (access == ~0u) {
                ok = ::open(host.c_str(), O_WRONLY) >= 0 ? 'y' : 'n';
            } else {
                HANDLE h = Open(name.c_str(), access, share, OPEN_EXISTING);
                ok = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
            }
            (void)!::write(ready[1], &ok, 1);
            // This read returns at end of file, once the parent closes its end. That works only
            // because the child closed its own copy of the write end above. _exit then skips the
            // destructors and exit handlers copied from the parent.
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The single write end left open in the parent. As long as it is open, the child keeps the
        // file.
        m_Release = release[1];
        char ok = 'n';
        // Blocks until the child answers. Since the parent has closed its copy of the write end, a
        // child that dies early gives 0 bytes and a failed check instead of a hang.
        EXPECT_EQ(::read(ready[0], &ok, 1), 1);
        ::close(ready[0]);
        m_Opened = ok == 'y';
    }
    // The pipe must be closed before the wait, because the child exits only then. Waiting for its
    // end makes sure that its hold on the file is gone before the next case opens the same file.
    ~Holder() {
        ::close(m_Release);
        int status = 0;
        ::waitpid(m_Pid, &status, 0);
    }
    bool Opened() const { return m_Opened; }

private:
    // The child to be waited for in the destructor.
    pid_t m_Pid = -1;
    int m_Release = -1;
    // The child's answer: true if its open succeeded. Tests check it first, because a refusal
    // means nothing if the file was never held.
    bool m_Opened = false;
};

TEST(PathMapping, WindowsTextsToHostPaths) {
    test::Machine machine;
    const fs::path c = machine.Root() / "drives" / "c";
    // The server folder is SRV and the share is Pub, while the table asks for srv and pub, so
    // finding them also tests that case is ignored.
    fs::create_directories(machine.Root() / "net" / "SRV" / "shares" / "Pub");
    ASSERT_TRUE(CreateDirectoryA("C:\\x", nullptr));
    // Sets the starting point for the relative rows: with C:\x as the current folder, both "a\b"
    // and "C:a" resolve below x.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\x"));
    struct Case {
        const char* text;
        fs::path host; // empty: fails with `error`
        DWORD error;
    };
    // Mapping does not need the target to exist, as nothing named a or b is created here. Surplus
    // ".." stops at the drive root, so "..\..\..\a" from C:\x gives C:\a, and dots and blanks at
    // the end of a name are dropped.
    const Case cases[] = {
        {"C:\\a\\b", c / "a" / "b", 0},
        {"c:/a/b", c / "a" / "b", 0},
        {"C:\\a\\\\b\\", c / "a" / "b", 0},
        {"\\a\\b", c / "a" / "b", 0},
        {"a\\b", c / "x" / "a" / "b", 0},
        {".\\a", c / "x" / "a", 0},
        {"..\\..\\..\\a", c / "a", 0},
        {"C:a", c / "x" / "a", 0},
        {"C:\\a.\\b. .", c / "a" / "b", 0},
        {"C:\\a\\.\\b\\..\\d", c / "a" / "d", 0},
        {"\\\\?\\C:\\a", c / "a", 0},
        {"\\\\srv\\pub\\f", machine.Root() / "net" / "SRV" / "shares" / "Pub" / "f", 0},
        {"\\\\other\\pub\\f", {}, ERROR_BAD_NETPATH},
        {"\\\\srv\\none\\f", {}, ERROR_BAD_NET_NAME},
        {"Q:\\a", {}, ERROR_PATH_NOT_FOUND},
        {"C:\\a<b", {}, ERROR_INVALID_NAME},
        {"C:\\a\\b|c", {}, ERROR_INVALID_NAME},
        {"\\\\?\\\\?\\UNC\\srv\\pub", {}, ERROR_INVALID_NAME}, // a doubled prefix names no server
        {"/usr/share/x", "/usr/share/x", 0},
        {"NUL", "/dev/null", 0},
    };
    for (const Case& t : cases) {
        // Starts with a value no row expects, so a successful mapping has to write 0 itself.
        DWORD error = 12345;
        fs::path host = MapPath(t.text, &error);
        EXPECT_EQ(host, t.host) << t.text;
        EXPECT_EQ(error, t.error) << t.text;
    }
}

TEST(PathMapping, BackToWindowsForm) {
    test::Machine machine;
    fs::create_directories(machine.Root() / "net" / "SRV" / "shares" / "Pub");
    // A path below the drives or net folder gets its Windows form, the bare drive folder with a
    // closing backslash. A host path outside both comes back unchanged.
    const std::pair<fs::path, const char*> cases[] = {
        {machine.Root() / "drives" / "c" / "QUINTREL" / "RipDesk.INI", "C:\\QUINTREL\\RipDesk.INI"},
        {machine.Root() / "drives" / "c", "C:\\"},
        {machine.Root() / "net" / "SRV" / "shares" / "Pub" / "a", "\\\\SRV\\Pub\\a"},
        {"/etc/hostname", "/etc/hostname"},
    };
    for (const auto& [host, windows] : cases)
        EXPECT_EQ(ToWindowsPath(host), windows) << host;
}

TEST(PathMapping, CaseInsensitiveNamesOneFolder) {
    test::Machine machine;
    ASSERT_TRUE(CreateDirectoryA("C:\\Work", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\Work\\HOT", nullptr));
    EXPECT_EQ(MapPath("C:\\Work\\HOT\\"), MapPath("c:/work/hot"));
    EXPECT_EQ(GetFileAttributesA("c:/work/hot"), FILE_ATTRIBUTE_DIRECTORY);
    // Creation keeps the spelling given; later spellings find the same folder.
    ASSERT_TRUE(CreateDirectoryA("C:\\work\\hot\\RESOURCE", nullptr));
    // The parents are spelled differently from how they were made, so the new folder must land in
    // the existing RESOURCE and not in a second folder beside it.
    ASSERT_TRUE(CreateDirectoryA("C:\\Work\\Hot\\resource\\ColRend", nullptr));
    EXPECT_FALSE(CreateDirectoryA("C:\\WORK\\HOT\\Resource\\COLREND", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    Put("C:\\Work\\HOT\\RESOURCE\\ColRend\\x", "crd");
    EXPECT_EQ(Get("c:\\work\\hot\\resource\\COLREND\\X"), "crd");
    // On the host each level keeps the spelling of the call that created it: HOT from the first
    // calls, RESOURCE and ColRend from the later ones.
    EXPECT_TRUE(fs::exists(machine.Root() / "drives/c/Work/HOT/RESOURCE/ColRend/x"));
}

TEST(PathMapping, NamesDifferingOnlyByCase) {
    test::Machine machine;
    fs::path folder = machine.Root() / "drives" / "c" / "Dup";
    fs::create_directories(folder);
    // Both files are written by host path, because a Windows path for the second would find the
    // first one.
    ASSERT_TRUE(WriteHostFileAtomic(folder / "a.txt", "lower"));
    ASSERT_TRUE(WriteHostFileAtomic(folder / "A.TXT", "upper"));
    // Empties the captured trace, so the two checks below see only what their own reads wrote.
    ClearTraceCapture();
    EXPECT_EQ(Get("C:\\Dup\\a.txt"), "lower"); // an exact spelling wins, silently
    EXPECT_FALSE(TraceContains("differ by case"));
    // "A.txt" matches neither file exactly. In byte order the capital T of "A.TXT" and its capital
    // A come before the small letters of "a.txt", so "upper" is read.
    EXPECT_EQ(Get("C:\\Dup\\A.txt"), "upper"); // else the first in sorted order, with a trace
    EXPECT_TRUE(TraceContains("differ by case"));
}

TEST(Wildcards, WindowsRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*", "fontname", true},
        {"*.*", "fontname", true},
        {"*.*", "_EDIR_", true},
        {"*.*", "a.b", true},
        {"*.", "fontname", true},
        {"*.", "a.b", false},
        {"*.DLL", "a.dll", true},
        {"*.DLL", "a.dllx", false},
        {"Def_*.*", "def_x", true},
        {"Def_*.*", "DEF_X.PS", true},
        {"Def_*.*", "xdef_", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a??", "a", true},
        {"a??", "abcd", false},
        {"a??.txt", "a.txt", true},
        {"a??.txt", "abc.txt", true},
        {"QVU*.INF", "qvu12.inf", true},
        {"*QVD*.INF", "ProvQVDx.inf", true},
        {"*.PS", "job.ps.bak", false},
        {"?", "ab", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST(Listing, CaseFoldedOrderWithDotEntriesFirst) {
    test::Machine machine;
    ASSERT_TRUE(CreateDirectoryA("C:\\Hot", nullptr));
    // The names are created out of order and in mixed case. A plain byte order would put B.txt and
    // QNDOC1 ahead of a.b, so the expected list can only come from a sort that ignores case.
    for (const char* name : {"QNDOC1", "a.b", "B.txt", "c"})
        Put((std::string("C:\\Hot\\") + name).c_str(), "x");
    ASSERT_TRUE(CreateDirectoryA("C:\\Hot\\Sub", nullptr));
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA("C:\\Hot\\*.*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    // The first entry is already in `data` after FindFirstFileA, so it has to be taken before the
    // first FindNextFileA overwrites it.
    do
        names.emplace_back(data.cFileName);
    while (FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.b", "B.txt", "c", "QNDOC1", "Sub"}));

    // ListFolder leaves out the "." and ".." entries that the search above returned. The pattern
    // "*." drops a.b and B.txt, which have a dot.
    EXPECT_EQ(ListFolder("C:\\Hot", "*."), (std::vector<std::string>{"c", "QNDOC1", "Sub"}));
    EXPECT_EQ(ListFolder("C:\\", "Hot"), (std::vector<std::string>{"Hot"})); // no "." at a drive root
    // A folder without a match and a folder that does not exist both fail, but with different
    // errors, and callers can tell them apart by these.
    EXPECT_EQ(FindFirstFileA("C:\\Hot\\*.pdf", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileA("C:\\Nowhere\\*.*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Listing, SizesAboveFourGigabytesSplitIntoWords) {
    test::Machine machine;
    fs::path host = machine.Host("C:\\big.bin");
    int fd = ::open(host.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The size is 5 GiB and 7 bytes. The high word counts whole units of 4 GiB, so it is 1, and
    // the low word keeps the remaining 1 GiB and 7 bytes.
    ASSERT_EQ(::ftruncate(fd, (5LL << 30) + 7), 0); // sparse
    ::close(fd);
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA("C:\\BIG.BIN", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeHigh, 1u);
    EXPECT_EQ(data.nFileSizeLow, (1u << 30) + 7);
    // The search used capitals, but the entry reports the name as it is stored.
    EXPECT_STREQ(data.cFileName, "big.bin");
    FindClose(h);
}

TEST(CreateFile, Dispositions) {
    test::Machine machine;
    // `error` is checked for successful opens too, because two of the dispositions succeed and
    // still report something.
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;
        std::size_t sizeAfter; // when it opens
    };
    // CREATE_ALWAYS and OPEN_ALWAYS set ERROR_ALREADY_EXISTS on an existing file although the open
    // succeeds; the other successes give 0. A size of 5 afterwards means that "hello" was kept,
    // and 0 means that it was cut or the file is new.
    const Case cases[] = {
        {CREATE_NEW, false, true, 0, 0},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, 0},
        {CREATE_ALWAYS, false, true, 0, 0},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0},
        {OPEN_EXISTING, true, true, 0, 5},
        {OPEN_ALWAYS, false, true, 0, 0},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0},
        {TRUNCATE_EXISTING, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        // Removes what the row before left behind. In rows without a file the delete simply fails,
        // and its result does not matter.
        DeleteFileA("C:\\f.dat");
        if (c.exists)
            Put("C:\\f.dat", "hello");
        // Comes after the setup, whose calls change the error themselves. The odd value shows that
        // a plain success really resets the error to 0.
        SetLastError(999);
        HANDLE h = Open("C:\\f.dat", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " exists " << c.exists;
        EXPECT_EQ(GetLastError(), c.error) << c.disposition << " exists " << c.exists;
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetFileSize(h, nullptr), c.sizeAfter);
            CloseHandle(h);
        }
    }
    // Here the folder itself is missing, so the error is ERROR_PATH_NOT_FOUND and not the
    // ERROR_FILE_NOT_FOUND of the table.
    EXPECT_EQ(Open("C:\\NoFolder\\f.dat", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A folder opens only with backup semantics.
    EXPECT_EQ(Open("C:\\WINDOWS", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE folder =
        Open("C:\\WINDOWS", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_NE(folder, INVALID_HANDLE_VALUE);
    CloseHandle(folder);
}

TEST(CreateFile, ReadWriteSeekAndTrim) {
    test::Machine machine;
    HANDLE h = Open("C:\\io.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "abcdef", 6, &n, nullptr));
    EXPECT_EQ(SetFilePointer(h, 10, nullptr, FILE_BEGIN), 10u); // past the end is allowed
    ASSERT_TRUE(WriteFile(h, "Z", 1, &n, nullptr));
    // The position was moved from 6 to 10 before one byte was written there, so the file now has
    // 11 bytes.
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    // The position is 11 after the write, so going back 20 would end at -9. The call is refused.
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "cde");
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), 11u);
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr)); // the end: TRUE with 0 bytes
    EXPECT_EQ(n, 0u);
    // SetEndOfFile cuts at the current position, so the seek decides the new length: 4 of the 11
    // bytes remain.
    SetFilePointer(h, 4, nullptr, FILE_BEGIN);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 4u);
    ASSERT_TRUE(CloseHandle(h));
    // The slot is gone: a second close and any use give 6.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A read handle cannot write.
    h = Open("C:\\io.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // The refusal comes from the access asked for at the open, as the file itself is not
    // read-only.
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
}

TEST(CreateFile, OverlappedCompletesAtOnce) {
    test::Machine machine;
    Put("C:\\ov.bin", "0123456789");
    HANDLE h = Open("C:\\ov.bin", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED ov{};
    // The offset in the structure decides where the transfer starts: reading 3 bytes from 6 gives
    // "678" without any seek.
    ov.Offset = 6;
    // A manual-reset event that starts unsignalled, so the later wait can succeed only because the
    // read set it.
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char buf[8] = {};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, &ov));
    EXPECT_EQ(std::string(buf, 3), "678");
    EXPECT_EQ(ov.InternalHigh, 3u);
    // The timeout is 0, so the event must already be set when ReadFile returns.
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
    // The structure is used again with a new offset, so the two bytes go over the start of the
    // file and the rest stays: "AB23456789".
    ov.Offset = 0;
    ASSERT_TRUE(WriteFile(h, "AB", 2, &n, &ov));
    CloseHandle(ov.hEvent);
    CloseHandle(h);
    EXPECT_EQ(Get("C:\\ov.bin"), "AB23456789");
}

TEST(ShareModes, AcrossProcesses) {
    test::Machine machine;
    Put("C:\\shared.dat", "data");
    const fs::path host = machine.Host("C:\\shared.dat");
    // Short names that keep each row of the table on one line: the access wanted first, then the
    // sharing allowed.
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE,
                    SD = FILE_SHARE_DELETE;
    struct Case {
        DWORD heldAccess, heldShare, access, share;
        bool opens;
    };
    // An open has to pass in both directions: the holder's share must allow the new access, and
    // the new share must allow the holder's access. In the fifth row the holder allows everything
    // asked for, but the new open shares only reading while the holder writes, so it fails.
    const Case cases[] = {
        {R, SR, R, SR, true},       // readers that allow readers
        {R, SR, W, SR | SW, false}, // the holder denies writing
        {W, SR, R, SR | SW, true},  // the holder writes and allows readers
        {W, SR, W, SR | SW, false}, // open for write while another process writes
        {W, SR | SW, R, SR, false}, // the new open denies the holder's writing
        {R, 0, R, SR | SW, false},  // exclusive holder
        {R, 0, 0, 0, true},         // a query handle is never refused
        {W, SR | SW | SD, W, SR | SW, true},
        {R | W, SR | SW, DELETE, SR | SW | SD, false}, // no share-delete
    };
    for (const Case& c : cases) {
        // Made anew for each row. Its destructor ends the child and waits for it, so no hold
        // reaches the next row.
        Holder holder("C:\\shared.dat", host, c.heldAccess, c.heldShare);
        ASSERT_TRUE(holder.Opened());
        SetLastError(0);
        // The spelling differs from the holder's, so the share check has to go by the file and not
        // by the text of its name.
        HANDLE h = Open("C:\\SHARED.DAT", c.access, c.share, OPEN_EXISTING);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << "held " << std::hex << c.heldAccess << "/"
                                                      << c.heldShare << " new " << c.access << "/" << c.share;
        if (h == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        else
            CloseHandle(h);
    }
    // After the holder is gone, nothing is left behind.
    HANDLE h = Open("C:\\shared.dat", R | W, 0, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST(ShareModes, WriterOutsideTheLayer) {
    test::Machine machine;
    Put("C:\\hot.ps", "%!PS");
    // ~0 makes the child use plain open(), so the empty name is never looked at and only the host
    // path counts.
    Holder writer("", machine.Host("C:\\hot.ps"), ~0u, 0);
    ASSERT_TRUE(writer.Opened());
    // Allowing only readers means refusing a file that someone is writing, even if the writer
    // never announced itself to the layer. The next open also allows writers and gets through.
    HANDLE h = Open("C:\\hot.ps", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    h = Open("C:\\hot.ps", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST(Deletes, InUseReadOnlyAndMissing) {
    test::Machine machine;
    Put("C:\\a.txt", "a");
    HANDLE h = Open("C:\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // The open handle does not share deletion, and this holds even for a handle of the same
    // process. The second handle below does share it, so the delete succeeds while it is still
    // open.
    EXPECT_FALSE(DeleteFileA("C:\\a.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(h);
    h = Open("C:\\a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    EXPECT_TRUE(DeleteFileA("C:\\a.txt"));
    CloseHandle(h);

    Put("C:\\ro.txt", "r");
    ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), FILE_ATTRIBUTE_READONLY);
    // The read-only attribute blocks both deleting and opening for writing, and it must be lifted
    // before the file can go.
    EXPECT_FALSE(DeleteFileA("C:\\ro.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open("C:\\ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileA("C:\\ro.txt"));

    Put("C:\\module.so", "elf");
    // Marks the file as a loaded module. Deleting it then gives ERROR_ACCESS_DENIED, unlike the
    // ERROR_SHARING_VIOLATION of an ordinary open handle, and the hold must be released before the
    // delete can work.
    int image = HoldImageFile(machine.Host("C:\\module.so"));
    ASSERT_GE(image, 0);
    EXPECT_FALSE(DeleteFileA("C:\\MODULE.SO"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ReleaseImageFile(image);
    EXPECT_TRUE(DeleteFileA("C:\\MODULE.SO"));

    EXPECT_FALSE(DeleteFileA("C:\\missing.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA("C:\\nofolder\\missing.txt"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Installed deliverables are links to the shared build output: writing through a link must
// leave the linked file alone.
TEST(Links, WritesNeverReachTheLinkedFile) {
    test::Machine machine;
    // The linked file lies outside the drives, as shared output would, and two links on drive C
    // point at it.
    fs::path outside = machine.Root() / "build-output.bin";
    ASSERT_TRUE(WriteHostFileAtomic(outside, "built"));
    ASSERT_TRUE(CreateDirectoryA("C:\\QUINTREL", nullptr));
    fs::create_symlink(outside, machine.Host("C:\\QUINTREL\\A.DLL"));
    fs::create_symlink(outside, machine.Host("C:\\QUINTREL\\B.DLL"));
    // This link points at nothing, to show that writing by its name makes a file in its place and
    // does not create the target.
    fs::create_symlink(machine.Root() / "nowhere", machine.Host("C:\\QUINTREL\\C.DLL"));
    EXPECT_EQ(Get("C:\\QUINTREL\\a.dll"), "built");
    // Put replaces the whole contents, so the link can give way to a new file without the old text
    // being needed.
    Put("C:\\QUINTREL\\a.dll", "replaced");
    // This open keeps the contents, so the new file has to start as a copy of the linked one.
    // Writing "B" over the first byte of "built" then gives "Built".
    HANDLE h = Open("C:\\QUINTREL\\b.dll", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "B", 1, &n, nullptr));
    CloseHandle(h);
    Put("C:\\QUINTREL\\c.dll", "new");
    ASSERT_TRUE(SetFileAttributesA("C:\\QUINTREL\\a.dll", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Get("C:\\QUINTREL\\a.dll"), "replaced");
    EXPECT_EQ(Get("C:\\QUINTREL\\b.dll"), "Built");
    EXPECT_EQ(Get("C:\\QUINTREL\\c.dll"), "new");
    std::string linked;
    // Reads the target by its host path after all the writes and the attribute change, so anything
    // that went through a link would show here.
    ASSERT_TRUE(ReadWholeHostFile(outside, linked));
    EXPECT_EQ(linked, "built");
    EXPECT_FALSE(fs::exists(machine.Root() / "nowhere"));
    // A loaded image refuses writers.
    fs::create_symlink(outside, machine.Host("C:\\QUINTREL\\D.DLL"));
    // The fourth link is held as a loaded image. The open for writing must fail here, before a
    // private copy could take the link's place.
    int image = HoldImageFile(machine.Host("C:\\QUINTREL\\D.DLL"));
    EXPECT_EQ(Open("C:\\QUINTREL\\D.DLL", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    ReleaseImageFile(image);
}

TEST(Folders, CreateAndRemove) {
    test::Machine machine;
    // Only the last level is created, so the missing parent makes the call fail with
    // ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryA("C:\\a\\b", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(CreateDirectoryA("C:\\a", nullptr));
    EXPECT_FALSE(CreateDirectoryA("C:\\A", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    Put("C:\\a\\f", "x");
    // A folder with a file in it stays, and the removal works once that file is deleted.
    EXPECT_FALSE(RemoveDirectoryA("C:\\a"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    ASSERT_TRUE(DeleteFileA("C:\\a\\f"));
    EXPECT_TRUE(RemoveDirectoryA("C:\\a"));
    EXPECT_EQ(GetFileAttributesA("C:\\a"), INVALID_FILE_ATTRIBUTES);
    // The parent, the drive root, exists, so the missing name itself is reported as
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(MovesAndCopies, WindowsResults) {
    test::Machine machine;
    Put("C:\\src.ps", "source");
    Put("C:\\dst.ps", "target");
    // Without the replace flag an existing target stops the move, even when it is spelled in
    // another case. The source must survive this, since the next call moves it.
    EXPECT_FALSE(MoveFileA("C:\\src.ps", "C:\\DST.PS"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(MoveFileExA("C:\\src.ps", "C:\\dst.ps", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Get("C:\\dst.ps"), "source");
    EXPECT_EQ(GetFileAttributesA("C:\\src.ps"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(MoveFileA("C:\\dst.ps", "C:\\QNDOC1.P_"));
    EXPECT_EQ(Get("C:\\qndoc1.p_"), "source");

    Put("C:\\copy.src", "payload");
    FILETIME before{};
    {
        // Only the last write time is fetched, to compare it with that of the copy below.
        HANDLE h = Open("C:\\copy.src", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        GetFileTime(h, nullptr, nullptr, &before);
        CloseHandle(h);
    }
    // TRUE means that an existing target is an error. It does not exist yet, so this copy works,
    // and the same call further down fails.
    ASSERT_TRUE(CopyFileA("C:\\copy.src", "C:\\copy.dst", TRUE));
    EXPECT_EQ(Get("C:\\copy.dst"), "payload");
    FILETIME after{};
    {
        HANDLE h = Open("C:\\copy.dst", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        GetFileTime(h, nullptr, nullptr, &after);
        CloseHandle(h);
    }
    // The copy carries the source's write time instead of the time of copying.
    EXPECT_EQ(CompareFileTime(&before, &after), 0);
    EXPECT_FALSE(CopyFileA("C:\\copy.src", "C:\\copy.dst", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    SetFileAttributesA("C:\\copy.dst", FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(CopyFileA("C:\\copy.src", "C:\\copy.dst", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Lifts the read-only attribute first, so that the next failure has only the open handle as
    // its cause.
    SetFileAttributesA("C:\\copy.dst", FILE_ATTRIBUTE_NORMAL);
    // The handle allows further readers but no writers, and replacing the contents needs write
    // access.
    HANDLE busy = Open("C:\\copy.dst", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(CopyFileA("C:\\copy.src", "C:\\copy.dst", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(busy);
    EXPECT_TRUE(CopyFileA("C:\\copy.src", "C:\\copy.dst", FALSE));
}

TEST(MovesAndCopies, DelayUntilRebootNeedsTheNtFamily) {
    // Needs the 9x family, where the delayed form of the move is not implemented and the call
    // changes nothing.
    test::Machine machine("win98");
    Put("C:\\inuse.dll", "x");
    EXPECT_FALSE(MoveFileExA("C:\\inuse.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST(MovesAndCopies, DelayUntilRebootQueuesThePendingListOnNt) {
    test::Machine machine("winxp");
    Put("C:\\inuse.dll", "x");
    ASSERT_TRUE(MoveFileExA("C:\\inuse.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // C:\new.dll does not exist at this point. The call only records the pair, so the source need
    // not be there yet.
    ASSERT_TRUE(
        MoveFileExA("C:\\new.dll", "C:\\inuse.dll", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Get("C:\\inuse.dll"), "x") << "nothing happens before the restart";
    RegValue value;
    ASSERT_TRUE(RegReadValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                             "PendingFileRenameOperations", value));
    EXPECT_EQ(value.type, REG_MULTI_SZ);
    using namespace std::string_literals;
    // The list holds pairs of source and target. A delete has an empty target, a replacing move
    // puts "!" before its target, and one more zero ends the list. The literals need the s suffix,
    // because a plain one would stop at its first zero.
    const std::string expected =
        "\\??\\C:\\inuse.dll\0"s + "\0"s + "\\??\\C:\\new.dll\0"s + "!\\??\\C:\\inuse.dll\0"s + "\0"s;
    EXPECT_EQ(std::string(value.data.begin(), value.data.end()), expected);
}

TEST(FileMapping, GrowsTheFileAndTrims) {
    test::Machine machine;
    Put("C:\\WININIT.INI", "[rename]\r\n");
    HANDLE h =
        Open("C:\\WININIT.INI", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD size = GetFileSize(h, nullptr);
    // The file has 10 bytes and the mapping asks for 30, so creating it makes the file longer at
    // once, before anything is written.
    HANDLE mapping = CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, size + 20, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetFileSize(h, nullptr), size + 20);
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // The new line has 14 bytes and starts right after the old contents. The remaining 6 of the 20
    // added bytes are not used.
    std::memcpy(view + size, "NUL=C:\\x.dll\r\n", 14);
    EXPECT_TRUE(UnmapViewOfFile(view));
    // The view and the mapping are closed before the file is cut, because Windows does not shorten
    // a file while a mapping of it is open.
    EXPECT_TRUE(CloseHandle(mapping));
    // Cuts the file at 10 + 14 = 24 bytes, which removes the unused rest of the mapped range.
    SetFilePointer(h, static_cast<LONG>(size + 14), nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
    EXPECT_EQ(Get("C:\\wininit.ini"), "[rename]\r\nNUL=C:\\x.dll\r\n");
}

TEST(TextMode, CrLfOnWriteAndEitherOnRead) {
    test::Machine machine;
    std::FILE* f = qp::fopen("C:\\SPOTCOLOR.CFG", "w");
    ASSERT_NE(f, nullptr);
    // Uses the ordinary stdio calls on the returned stream, so the line ends must be translated by
    // the stream itself.
    std::fprintf(f, "a\nb %d\n", 7);
    std::fclose(f);
    EXPECT_EQ(Get("C:\\SPOTCOLOR.CFG"), "a\r\nb 7\r\n");
    // The three inputs must read the same: bare line feeds, pairs of carriage return and line
    // feed, and a text where the byte 0x1A ends the reading before "trailing".
    for (const char* bytes : {"one\ntwo\n", "one\r\ntwo\r\n", "one\r\ntwo\r\n\x1Atrailing\n"}) {
        machine.Write("C:\\in.txt", bytes);
        f = qp::fopen("c:\\IN.TXT", "r");
        ASSERT_NE(f, nullptr);
        char line[64];
        std::vector<std::string> lines;
        while (std::fgets(line, sizeof line, f))
            lines.emplace_back(line);
        std::fclose(f);
        EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n"})) << bytes;
    }
    // Binary mode translates nothing. The file still holds the last input of the loop, so its
    // fourth byte is the carriage return.
    f = qp::fopen("C:\\in.txt", "rb");
    ASSERT_NE(f, nullptr);
    char raw[4] = {};
    EXPECT_EQ(std::fread(raw, 1, 4, f), 4u);
    EXPECT_EQ(std::string(raw, 4), "one\r");
    std::fclose(f);
    EXPECT_EQ(qp::fopen("C:\\missing\\x.txt", "r"), nullptr);
}

TEST(TextMode, StdioTakesPartInShareModes) {
    test::Machine machine;
    machine.Write("C:\\QNQUEUE.DAT", "q");
    // Allows other readers but no writers, so the stream opened for writing is refused and the one
    // for reading gets through.
    HANDLE exclusive = Open("C:\\QNQUEUE.DAT", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_EQ(qp::fopen("C:\\QNQUEUE.DAT", "wb"), nullptr); // the handle denies writers
    std::FILE* reader = qp::fopen("C:\\QNQUEUE.DAT", "rb");
    EXPECT_NE(reader, nullptr);
    // Closed first, so that the refusal below can come only from the stream that is still open.
    CloseHandle(exclusive);
    EXPECT_EQ(Open("C:\\QNQUEUE.DAT", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    std::fclose(reader);
    // The same open as before now succeeds, which shows that std::fclose also gives up the
    // stream's share of the file.
    HANDLE h = Open("C:\\QNQUEUE.DAT", GENERIC_READ, 0, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// Every outcome of the one state-file writer, success or not, leaves the folder with the target
// alone (old or new) and no temporary name behind.
TEST(AtomicWrite, OutcomesLeaveOnlyTheTarget) {
    test::Machine machine;
    const fs::path folder = machine.Root() / "state";
    // `before` sets up the folder and `after` describes it once the write is done. Both use "/"
    // for a folder of that name, and a null `after` means that nothing may be there at all.
    struct Row {
        const char* name;
        const char* before; // null: no file; "/": a folder of that name
        AtomicWrite mode;
        bool ok;
        DWORD error;
        const char* after;
    } rows[] = {
        {"new", nullptr, AtomicWrite::Replace, true, 0, "written"},
        {"old", "old", AtomicWrite::Replace, true, 0, "written"},
        {"first", nullptr, AtomicWrite::CreateOnly, true, 0, "written"},
        {"taken", "old", AtomicWrite::CreateOnly, false, ERROR_FILE_EXISTS, "old"},
        {"folder", "/", AtomicWrite::Replace, false, ERROR_ACCESS_DENIED, "/"},
        {"missing/x", nullptr, AtomicWrite::Replace, false, ERROR_PATH_NOT_FOUND, nullptr},
    };
    for (const auto& r : rows) {
        // Starts each row with an empty folder, so the listing below shows only what this row
        // made.
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path target = folder / r.name;
        if (r.before && std::string_view(r.before) == "/") {
            fs::create_directories(target);
        } else if (r.before) {
            ASSERT_TRUE(WriteHostFileAtomic(target, r.before));
        }
        SetLastError(0);
        EXPECT_EQ(WriteHostFileAtomic(target, "written", r.mode), r.ok) << r.name;
        if (!r.ok) {
            EXPECT_EQ(GetLastError(), r.error) << r.name;
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // For "missing/x" this is "missing", the part that would appear in the folder. That row
        // expects an empty list, so the writer must not create the parent either.
        const std::string top = fs::path(r.name).begin()->string();
        // Compares the whole listing and not just the target, so a temporary file left by a
        // success or a failure shows as an extra name.
        EXPECT_EQ(names, r.after ? std::vector<std::string>{top} : std::vector<std::string>{}) << r.name;
        std::string contents;
        // Contents are compared only where a file is expected. The "/" row keeps its folder, which
        // the listing has already confirmed.
        if (r.after && std::string_view(r.after) != "/") {
            ASSERT_TRUE(ReadWholeHostFile(target, contents));
            EXPECT_EQ(contents, r.after) << r.name;
        }
    }
}

TEST(AtomicWrite, ReplaceKeepsTheModeAndAttributes) {
    test::Machine machine;
    const fs::path file = machine.Root() / "drives" / "c" / "kept.ini";
    ASSERT_TRUE(WriteHostFileAtomic(file, "one"));
    // Narrower than usual, so a replacement created with default permissions would be noticed.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_TRUE(SetFileAttributesA("C:\\kept.ini", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(WriteFileAtomic("C:\\kept.ini", "two"));
    EXPECT_EQ(Get("C:\\kept.ini"), "two");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type and keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(GetFileAttributesA("C:\\kept.ini"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

TEST(TemporaryFiles, UniqueNames) {
    test::Machine machine;
    char path[MAX_PATH];
    DWORD n = GetTempPathA(sizeof path, path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(path[n - 1], '\\');
    char first[MAX_PATH], second[MAX_PATH];
    // A unique number of 0 makes the call choose a free name and create the file. The second call
    // therefore finds the first name taken and must return another.
    ASSERT_NE(GetTempFileNameA(path, "QNTEMP", 0, first), 0u);
    ASSERT_NE(GetTempFileNameA(path, "QNTEMP", 0, second), 0u);
    EXPECT_STRNE(first, second);
    // Only the first three letters of the prefix are used, so "QNTEMP" gives names that begin with
    // "QNT".
    EXPECT_EQ(std::string(first).find(std::string(path) + "QNT"), 0u);
    EXPECT_NE(GetFileAttributesA(first), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(second), INVALID_FILE_ATTRIBUTES);
}

TEST(CurrentFolder, KeptByTheLayer) {
    test::Machine machine;
    std::error_code ec;
    // Remembered in order to show later that changing the layer's current folder does not change
    // that of the host process.
    fs::path hostBefore = fs::current_path(ec);
    ASSERT_TRUE(CreateDirectoryA("C:\\Work", nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA("c:\\work"));
    char buf[MAX_PATH];
    // On success the count leaves out the terminator: "C:\work" has 7 characters. The text follows
    // the spelling passed in, apart from the capital drive letter, and not the folder's own
    // "Work".
    EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 7u);
    EXPECT_STREQ(buf, "C:\\work");
    EXPECT_EQ(GetCurrentDirectoryA(3, buf), 8u); // too small: the size needed, terminator included
    // A bare name must resolve against the layer's current folder, since the host process is
    // somewhere else.
    Put("job.ps", "x");
    EXPECT_TRUE(fs::exists(machine.Root() / "drives/c/Work/job.ps"));
    EXPECT_EQ(fs::current_path(ec), hostBefore); // the host process never moves
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\Work\\none"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The error depends on what is missing: the last name alone gives ERROR_FILE_NOT_FOUND, a
    // folder before it gives ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\none\\deeper"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    LPSTR filePart = nullptr;
    // From C:\work the ".." leads to C:\, then "Work" is entered, "." changes nothing and job.ps
    // is added. The file part points into `buf` and is valid only as long as it is.
    ASSERT_GT(GetFullPathNameA("..\\Work\\.\\job.ps", sizeof buf, buf, &filePart), 0u);
    EXPECT_STREQ(buf, "C:\\Work\\job.ps");
    EXPECT_STREQ(filePart, "job.ps");
}

TEST(PathHelpers, SplitAndMake) {
    // Three bytes are exactly enough for a letter, the colon and the terminator.
    char drive[3], dir[256], fname[256], ext[256];
    // Both kinds of slash separate folders, and the folder part keeps its last one. The extension
    // starts at the last dot, so "job.v2.ps" splits into "job.v2" and ".ps".
    _splitpath("C:\\QUINTREL\\Hot/job.v2.ps", drive, dir, fname, ext);
    EXPECT_STREQ(drive, "C:");
    EXPECT_STREQ(dir, "\\QUINTREL\\Hot/");
    EXPECT_STREQ(fname, "job.v2");
    EXPECT_STREQ(ext, ".ps");
    _splitpath("noext", drive, dir, fname, ext);
    EXPECT_STREQ(drive, "");
    EXPECT_STREQ(fname, "noext");
    EXPECT_STREQ(ext, "");
    char path[MAX_PATH];
    // Adds what the parts lack: the colon after the drive, the backslash after the folder and the
    // dot before the extension.
    _makepath(path, "C", "\\dir", "name", "txt");
    EXPECT_STREQ(path, "C:\\dir\\name.txt");
}

TEST(DiskSpace, FixedValueFromTheMachine) {
    test::Machine machine;
    // The free space comes from the machine's settings, so the result does not depend on the disk
    // the test runs on.
    machine.Set("Drives", "CFreeBytes", "123456789");
    ULARGE_INTEGER freeBytes{}, total{};
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &freeBytes, &total, nullptr));
    EXPECT_EQ(freeBytes.QuadPart, 123456789u);
    EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
    // No drive Q is set up, which gives a type of its own. A network path counts as remote by its
    // form, although no such server was created here.
    EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveTypeA("\\\\srv\\share\\"), DRIVE_REMOTE);
}

} // namespace
