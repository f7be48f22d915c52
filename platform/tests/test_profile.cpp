// Profile files: Windows results and truncation, writes that keep the rest of the file, struct
// keys, writers in threads and processes, and the INF view.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/profile.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qp;

// Each test builds its own test::Machine first, puts a profile file on it or has a write call
// create one, then calls the profile functions and compares return values, buffers or whole files
// with exact bytes. Reads mostly share the kSample text, so one file shows quoting, duplicate
// sections, comment lines and truncation. Write tests read the file back through the machine, past
// the calls under test. The last two tests go further: one runs writers in parallel processes
// against one file, and the other reads a setup file through InfFile and then through the plain
// profile call.
const char* const kIni = "C:\\QUINTREL\\RipDesk.INI";

// The layout matters to the expected results: blanks around the first equals sign and at the end
// of that line, a second [paths] that differs only in case, comment lines with and without an
// equals sign, and a closing blank line. Adding or renaming a line in [Printer] changes counts
// such as 38 below, and the byte comparison in the write test changes with any line.
const char* const kSample = "; settings\r\n"
                            "[Paths]\r\n"
                            "Work = C:\\QUINTREL  \r\n"
                            "Quoted=\"  spaced  \"\r\n"
                            "Single='x'\r\n"
                            "Empty=\r\n"
                            ";x=1\r\n"
                            "Count=12abc\r\n"
                            "Negative=-5\r\n"
                            "[paths]\r\n"
                            "Work=second\r\n"
                            "[Printer]\r\n"
                            "Name=TIFF\r\n"
                            "; the port comes from the device\r\n"
                            "\r\n";

// Returns the whole buffer of size bytes, not just the text up to the first null, so a caller can
// check embedded terminators in a list. The call's own count goes out through result.
std::string Read(const char* section, const char* key, const char* fallback, DWORD size, DWORD* result,
                 const char* file = kIni) {
    // The '#' filler makes bytes the call did not write differ from the nulls it did. The extra
    // byte lies past the size given to the call and is not returned.
    std::vector<char> buf(size + 1, '#');
    *result = GetPrivateProfileStringA(section, key, fallback, buf.data(), size, file);
    return std::string(buf.data(), size);
}

TEST(ProfileRead, WindowsResults) {
    test::Machine machine;
    machine.Write(kIni, kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        DWORD size;
        const char* value;
        DWORD result;
    };
    // The result counts characters without the terminator. With size 5 the 11 characters of
    // C:\QUINTREL are cut to the 4 of C:\Q, leaving one byte for the null.
    const Case cases[] = {
        {"Paths", "Work", "", 64, "C:\\QUINTREL", 11},
        {"PATHS", "work", "", 64, "C:\\QUINTREL", 11}, // no case; the first section wins
        {"Paths", "Quoted", "", 64, "  spaced  ", 10}, // one pair of quotes removed
        {"Paths", "Single", "", 64, "x", 1},
        {"Paths", "Empty", "dflt", 64, "", 0},         // present but empty: not the default
        {"Paths", ";x", "", 64, "1", 1},               // no comments in key lookup
        {"Paths", "Missing", "dflt  ", 64, "dflt", 4}, // default, trailing blanks removed
        {"Nowhere", "Work", "d", 64, "d", 1},
        {"Paths", "Missing", nullptr, 64, "", 0},
        {"Paths", "Work", "", 5, "C:\\Q", 4}, // cut at size-1
    };
    for (const Case& c : cases) {
        DWORD result = 0;
        std::string buf = Read(c.section, c.key, c.fallback, c.size, &result);
        EXPECT_EQ(result, c.result) << c.section << "/" << c.key;
        // c_str() stops the comparison at the first null, so the filler after it does not count.
        EXPECT_STREQ(buf.c_str(), c.value) << c.section << "/" << c.key;
    }
    DWORD result = 0;
    // A file that does not exist acts like a missing key: the default is copied and its length, 4,
    // returned.
    Read("Paths", "Work", "dflt", 64, &result, "C:\\QUINTREL\\missing.ini");
    EXPECT_EQ(result, 4u);
}

TEST(ProfileRead, ListsAndTheirTruncation) {
    test::Machine machine;
    machine.Write(kIni, kSample);
    DWORD result = 0;
    std::string keys = Read("Printer", nullptr, "", 64, &result);
    EXPECT_EQ(result, 38u); // every name and its terminator, without the list's final one
    EXPECT_EQ(keys.substr(0, 39), std::string("Name\0; the port comes from the device\0\0", 39));
    // A cut list still ends in two nulls, so 8 bytes hold 6 of text: "Work", its null and the "Q"
    // of the next name.
    keys = Read("Paths", nullptr, "", 8, &result);
    EXPECT_EQ(result, 6u); // size-2
    EXPECT_EQ(keys.substr(0, 8), std::string("Work\0Qu\0", 8).substr(0, 6) + std::string("\0\0", 2));
    // A null section lists section names. Both spellings of the duplicate appear, although a
    // lookup finds only the first. The names and their nulls take 6 + 6 + 8 = 20 bytes, and result
    // + 1 adds the final null.
    std::string sections = Read(nullptr, nullptr, "", 64, &result);
    EXPECT_EQ(sections.substr(0, result + 1), std::string("Paths\0paths\0Printer\0\0", 21));
    char buf[64];
    // This call returns whole lines rather than names, so "Name=TIFF" takes 10 bytes and the
    // comment 33. The result is 43, with the closing null as the 44th byte compared.
    result = GetPrivateProfileSectionA("Printer", buf, sizeof buf, kIni);
    EXPECT_EQ(std::string(buf, result + 1),
              std::string("Name=TIFF\0; the port comes from the device\0\0", 44));
    // Section contents and section names follow the same size-2 rule as key lists: 12 gives 10 and
    // 10 gives 8.
    result = GetPrivateProfileSectionA("Printer", buf, 12, kIni);
    EXPECT_EQ(result, 10u);
    result = GetPrivateProfileSectionNamesA(buf, 10, kIni);
    EXPECT_EQ(result, 8u);
}

TEST(ProfileRead, Integers) {
    test::Machine machine;
    machine.Write(kIni, kSample);
    // Leading digits are read and the rest ignored, so 12abc gives 12. A negative number gives 0,
    // while text that starts with no digit gives the default, just as a missing key does.
    EXPECT_EQ(GetPrivateProfileIntA("Paths", "Count", 7, kIni), 12u);
    EXPECT_EQ(GetPrivateProfileIntA("Paths", "Negative", 7, kIni), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("Paths", "Work", 7, kIni), 7u);
    EXPECT_EQ(GetPrivateProfileIntA("Paths", "Missing", 3, kIni), 3u);
}

TEST(ProfileRead, BareNamesLiveInTheWindowsFolder) {
    test::Machine machine;
    machine.Write("C:\\WINDOWS\\setup.ini", "[PORTS]\r\nUSB=Usbtap.DLL\r\n");
    char buf[32];
    // With no folder in the name, the lookup goes to C:\WINDOWS, and the file name matches in any
    // case.
    EXPECT_EQ(GetPrivateProfileStringA("PORTS", "USB", "", buf, sizeof buf, "SETUP.INI"), 10u);
    EXPECT_STREQ(buf, "Usbtap.DLL");
    // The calls without a file argument use WIN.INI in that same folder. Section and key are read
    // back in another case, and the raw file shows the spelling that was written.
    EXPECT_TRUE(WriteProfileStringA("windows", "device", "TIFF,winspool,FILE:"));
    EXPECT_EQ(GetProfileStringA("Windows", "Device", "", buf, sizeof buf), 19u);
    EXPECT_STREQ(buf, "TIFF,winspool,FILE:");
    EXPECT_NE(machine.Read("C:\\WINDOWS\\WIN.INI").find("device=TIFF,winspool,FILE:"), std::string::npos);
}

TEST(ProfileRead, Utf16FileWithByteOrderMark) {
    test::Machine machine;
    std::u16string text = u"[Strings]\r\nName=Caf\u00e9\r\n";
    // FF FE marks little-endian UTF-16. The text is appended as the host's own char16_t bytes, so
    // this setup needs a little-endian host.
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    machine.Write("C:\\u.ini", bytes);
    char buf[16];
    // The result counts bytes of the converted text: the accented letter is one UTF-16 unit in the
    // file and the single byte E9 here, giving 4.
    EXPECT_EQ(GetPrivateProfileStringA("Strings", "Name", "", buf, sizeof buf, "C:\\u.ini"), 4u);
    EXPECT_STREQ(buf, "Caf\xE9");
}

TEST(ProfileWrite, KeepsEveryOtherLineByteForByte) {
    test::Machine machine;
    machine.Write(kIni, kSample);
    // A new key goes after the section's last key line, so Port lands below Name and above the
    // comment and the blank line.
    ASSERT_TRUE(WritePrivateProfileStringA("printer", "Port", "LPT1:", kIni));
    // Only the text after the equals sign is replaced. The file keeps its spelling and the blank
    // before the sign, hence "Work =D:\Jobs", while the old value's leading and trailing blanks
    // go.
    ASSERT_TRUE(WritePrivateProfileStringA("Paths", "WORK", "D:\\Jobs", kIni));
    // A null value deletes the key's line.
    ASSERT_TRUE(WritePrivateProfileStringA("Paths", "Single", nullptr, kIni));
    ASSERT_TRUE(WritePrivateProfileStringA("paths", "Empty", nullptr, kIni)); // the first [Paths]
    // A section that does not exist yet is added at the end of the file, after the blank line.
    ASSERT_TRUE(WritePrivateProfileStringA("QueueSettings", "Limit", "50", kIni));
    EXPECT_EQ(machine.Read(kIni), "; settings\r\n"
                                  "[Paths]\r\n"
                                  "Work =D:\\Jobs\r\n"
                                  "Quoted=\"  spaced  \"\r\n"
                                  ";x=1\r\n"
                                  "Count=12abc\r\n"
                                  "Negative=-5\r\n"
                                  "[paths]\r\n"
                                  "Work=second\r\n"
                                  "[Printer]\r\n"
                                  "Name=TIFF\r\n"
                                  "Port=LPT1:\r\n"
                                  "; the port comes from the device\r\n"
                                  "\r\n"
                                  "[QueueSettings]\r\n"
                                  "Limit=50\r\n");
    // A null key removes the whole section, header included.
    ASSERT_TRUE(WritePrivateProfileStringA("Printer", nullptr, nullptr, kIni));
    // Deleting from a file that is not there counts as success.
    EXPECT_TRUE(WritePrivateProfileStringA("Gone", "Key", nullptr, "C:\\QUINTREL\\absent.ini"));
    EXPECT_FALSE(machine.Exists("C:\\QUINTREL\\absent.ini")) << "a delete creates no file";
    EXPECT_EQ(machine.Read(kIni).find("Printer"), std::string::npos);
    EXPECT_NE(machine.Read(kIni).find("[QueueSettings]"), std::string::npos);
}

TEST(ProfileWrite, CreatesFileAndKeepsLfLineEnds) {
    test::Machine machine;
    ASSERT_TRUE(WritePrivateProfileStringA("LogSettings", "Log", "1", "C:\\new.ini"));
    EXPECT_EQ(machine.Read("C:\\new.ini"), "[LogSettings]\r\nLog=1\r\n");
    // New files get CRLF, but a line added to an existing file takes the line end already used
    // there.
    machine.Write("C:\\lf.ini", "[a]\nx=1\n");
    ASSERT_TRUE(WritePrivateProfileStringA("a", "y", "2", "C:\\lf.ini"));
    EXPECT_EQ(machine.Read("C:\\lf.ini"), "[a]\nx=1\ny=2\n");
    // The folder must exist, as on Windows.
    EXPECT_FALSE(WritePrivateProfileStringA("a", "b", "c", "C:\\nofolder\\x.ini"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A read-only file is refused.
    ASSERT_TRUE(SetFileAttributesA("C:\\lf.ini", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(WritePrivateProfileStringA("a", "z", "3", "C:\\lf.ini"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The literal's own terminator supplies the second null that ends the list.
    const char lines[] = "k1=v1\0k2=v2\0";
    ASSERT_TRUE(WritePrivateProfileSectionA("s", lines, "C:\\new.ini"));
    EXPECT_EQ(machine.Read("C:\\new.ini"), "[LogSettings]\r\nLog=1\r\n[s]\r\nk1=v1\r\nk2=v2\r\n");
}

TEST(ProfileStruct, RoundTripAndRefusals) {
    test::Machine machine;
    machine.Write(kIni, "");
    // Both sizes use the same key, so the second write must replace the first with a longer value:
    // 44 bytes make 90 hex digits and 320 make 642, checksum included.
    for (unsigned size : {44u, 320u}) {
        std::vector<unsigned char> data(size);
        // Stepping by 7, which has no common factor with 256, reaches every byte value within the
        // 320-byte round, so each hex digit and bytes above 0x7F are used.
        for (unsigned i = 0; i < size; ++i)
            data[i] = static_cast<unsigned char>(i * 7 + 3);
        ASSERT_TRUE(WritePrivateProfileStructA("WindowPlacement", "MainWindow", data.data(), size, kIni));
        std::vector<unsigned char> back(size, 0);
        ASSERT_TRUE(GetPrivateProfileStructA("WindowPlacement", "MainWindow", back.data(), size, kIni));
        EXPECT_EQ(back, data);
    }
    // Upper-case hex, checksum last: 01 02 FF -> sum 0x102 -> 02.
    const unsigned char three[] = {0x01, 0x02, 0xFF};
    ASSERT_TRUE(WritePrivateProfileStructA("s", "k", three, 3, kIni));
    char text[32];
    GetPrivateProfileStringA("s", "k", "", text, sizeof text, kIni);
    EXPECT_STREQ(text, "0102FF02");
    struct Case {
        const char* stored;
        bool ok;
    };
    // Three bytes need eight digits, two for each byte and two for the checksum. The strings are
    // stored with the plain string call, which lets the test plant text the struct writer would
    // not produce.
    const Case cases[] = {
        {"0102ff02", true},  // either case reads
        {"0102FF03", false}, // wrong checksum
        {"0102FF", false},   // wrong length
        {"0102FG02", false}, // not hex
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WritePrivateProfileStringA("s", "k", c.stored, kIni));
        // Zeros going in let the OR below show whether a refused read changed a byte; the result
        // is 0 only if all three are still 0.
        unsigned char buf[3] = {0, 0, 0};
        EXPECT_EQ(GetPrivateProfileStructA("s", "k", buf, 3, kIni) != FALSE, c.ok) << c.stored;
        if (!c.ok) {
            EXPECT_EQ(buf[0] | buf[1] | buf[2], 0) << "the buffer stays untouched";
        }
    }
    unsigned char buf[3] = {};
    EXPECT_FALSE(GetPrivateProfileStructA("s", "missing", buf, 3, kIni));
}

// Writers in four threads of each of two processes, every one adding its own keys: a lost
// read-modify-replace would drop keys. A reader meanwhile must always find the seeded key.
TEST(ProfileConcurrency, ThreadsAndProcessesLoseNothing) {
    test::Machine machine;
    machine.Write(kIni, "[Jobs]\r\nSeed=1\r\n");
    constexpr int kThreads = 4, kKeys = 40;
    // The process letter and thread number go into each key, as in A0_0 or B3_39, so no two
    // writers share a name and a lower count means a lost write.
    auto writers = [](char process) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([process, t] {
                for (int k = 0; k < kKeys; ++k) {
                    std::string key = std::string(1, process) + std::to_string(t) + "_" + std::to_string(k);
                    WritePrivateProfileStringA("Jobs", key.c_str(), "x", kIni);
                }
            });
        for (auto& th : threads)
            th.join();
    };
    // Fork before the reader and the writer threads start. A child gets only the calling thread,
    // and a lock held by another thread at that moment would stay locked in it.
    pid_t child = ::fork();
    if (child == 0) {
        // The child must leave through _exit: it runs no destructors or exit handlers, so it
        // neither tears down the parent's machine nor goes on with the remaining tests.
        writers('B');
        ::_exit(0);
    }
    // Only the reader sets this flag, and it is read after join, so it needs no lock.
    bool readerSawHalf = false;
    std::thread reader([&] {
        // The default 0 differs from the seeded 1, so a file that is missing, empty or cut short
        // at that moment shows up as a wrong value.
        for (int i = 0; i < 200; ++i)
            if (GetPrivateProfileIntA("Jobs", "Seed", 0, kIni) != 1)
                readerSawHalf = true;
    });
    writers('A');
    reader.join();
    // The keys may be counted only once the child has finished its writes.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(readerSawHalf);
    std::vector<std::string> keys = ProfileKeys(kIni, "Jobs");
    std::set<std::string> unique(keys.begin(), keys.end());
    // The seed plus 2 processes, 4 threads and 40 keys each: 1 + 320 = 321. The set keeps a key
    // written twice from hiding a lost one.
    EXPECT_EQ(unique.size(), 1u + 2u * kThreads * kKeys);
}

TEST(InfView, StringsQuotesCommentsAndContinuations) {
    test::Machine machine;
    // The text puts separators where they must not act: a comma inside a quoted key and a
    // semicolon inside a quoted field. It also has a comment after a value and a line continued
    // with a backslash.
    const char* inf = "[Version]\r\n"
                      "Signature=\"$Windows NT$\"\r\n"
                      "[Manufacturer]\r\n"
                      "%Maker% = Mervan.NTx86.5.1 ; the models\r\n"
                      "[Mervan.NTx86.5.1]\r\n"
                      "\"HX Printer, 44\" = Install, USBPRINT\\MervanHX4410 , \\\r\n"
                      "   HX44\r\n"
                      "[SourceDisksNames.x86]\r\n"
                      "1 = %Disk%,,,\"a;b\"\r\n"
                      "[Strings]\r\n"
                      "Maker = \"Mervan\"\r\n"
                      "Disk=\"Disk 1\"\r\n"
                      "Pct=\"100%%\"\r\n";
    machine.Write("C:\\WINDOWS\\INF\\oem1.inf", inf);
    InfFile file;
    ASSERT_TRUE(file.Load("C:\\WINDOWS\\INF\\OEM1.INF"));
    // Section and key match in any case, and the quotes are gone from the field.
    EXPECT_EQ(file.Find("Version", "signature")->fields, (std::vector<std::string>{"$Windows NT$"}));
    auto maker = file.Lines("Manufacturer");
    ASSERT_EQ(maker.size(), 1u);
    // Keys are substituted as well as values, and the comment after the value is dropped.
    EXPECT_EQ(maker[0].key, "Mervan");
    EXPECT_EQ(maker[0].fields, (std::vector<std::string>{"Mervan.NTx86.5.1"}));
    auto models = file.Lines("mervan.ntx86.5.1");
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].key, "HX Printer, 44");
    // The continued line joins the first, so its HX44 becomes the third field, without the blanks
    // around it.
    EXPECT_EQ(models[0].fields, (std::vector<std::string>{"Install", "USBPRINT\\MervanHX4410", "HX44"}));
    auto disks = file.Lines("SourceDisksNames.x86");
    ASSERT_EQ(disks.size(), 1u);
    // Empty fields between commas keep their places, so the fourth field stays at index 3.
    EXPECT_EQ(disks[0].fields, (std::vector<std::string>{"Disk 1", "", "", "a;b"}));
    EXPECT_EQ(file.Substitute("%Pct%"), "100%%"); // a [Strings] value is taken as it stands
    // In the text passed in, %% becomes a single percent sign. A value that was put in is not
    // scanned again, which is why 100%% above keeps both.
    EXPECT_EQ(file.Substitute("50%% of %Maker%"), "50% of Mervan");
    // The profile calls see the file raw, comment lines and all.
    char buf[256];
    DWORD n = GetPrivateProfileStringA("Manufacturer", "%Maker%", "", buf, sizeof buf,
                                       "C:\\WINDOWS\\INF\\oem1.inf");
    EXPECT_EQ(std::string(buf, n), "Mervan.NTx86.5.1 ; the models");
}

} // namespace
