// The loader: Windows names to built files, one instance per file, own exports only, the
// Windows search order and the failure codes.
#include "qp/error.h"
#include "qp/module.h"
#include "qp/process.h"
#include "qp/trace.h"

#include "helpers/test_machine.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace qp;
namespace fs = std::filesystem;

namespace {

using NextFn = int (*)();

// Each test gets its own instance of this fixture, so it starts with a new machine, a PATH of one
// folder and no module left over in that machine's folders. The members are built before SetUp
// runs, which is why SetUp can already ask m_Machine for host paths.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the fixture folder is on the machine's PATH; the program "lives" in C:\APP.
        ASSERT_TRUE(SetEnvironmentVariableA("PATH", qpt::Fixture("").string().c_str()));
        // SearchOrder copies a module into this folder, and copy_file does not create missing
        // folders.
        fs::create_directories(m_Machine.C("APP"));
    }
    // Declared before m_Module, so the machine is built first and is still there when the
    // environment variable's guard is destroyed.
    qpt::TempMachine m_Machine;
    qp::test::ScopedEnv m_Module{"QP_MODULE", "C:\\APP\\PROGRAM.EXE"};
};

} // namespace

TEST_F(ModuleTest, WindowsNameLoadsTheBuiltFileOnceAndCounts) {
    // Installed as a link under its Windows name, and reachable as jawsnt.so on PATH.
    fs::create_symlink(qpt::Fixture("jawsnt.so"), m_Machine.C("QUINTREL/JAWSNT.DLL"));
    // Emptied just before the load, so the attach line found below can only come from it.
    ClearTraceCapture();
    HMODULE viaLink = LoadLibraryA("C:\\QUINTREL\\JAWSNT.DLL");
    ASSERT_NE(viaLink, nullptr) << GetLastError();
    EXPECT_TRUE(TraceContains("fixture attach"));
    // A bare name and a name without extension must both lead to the module already loaded. With
    // the full path that makes three references, released one by one further down.
    HMODULE bare = LoadLibraryA("JAWSNT.DLL");
    HMODULE noExtension = LoadLibraryA("jawsnt");
    EXPECT_EQ(bare, viaLink);
    EXPECT_EQ(noExtension, viaLink);

    auto next = GetProc<NextFn>(viaLink, "FixtureNext");
    ASSERT_NE(next, nullptr);
    // The fixture's counter shows which instance is called: 1 here and 2 through the other handle.
    // A second copy of the file would answer 1 again.
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(GetProc<NextFn>(bare, "FixtureNext")(), 2) << "one instance, one set of globals";

    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(viaLink, path, sizeof path), 0u);
    EXPECT_STREQ(path, "C:\\QUINTREL\\JAWSNT.DLL");
    EXPECT_EQ(GetModuleHandleA("jawsnt.dll"), viaLink);
    EXPECT_EQ(GetModuleHandleA("JAWSNT"), viaLink);

    // Cut to size - 1, the result is the size, last error 122.
    char small[5];
    // Five bytes hold four characters and the terminator, so the path is cut to C:\Q. The return
    // value is 5, the buffer size, and not the 4 characters written.
    EXPECT_EQ(GetModuleFileNameA(viaLink, small, sizeof small), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(small, "C:\\Q");

    // Three loads less two frees leave one reference, so the module must still be found by name.
    EXPECT_TRUE(FreeLibrary(noExtension));
    EXPECT_TRUE(FreeLibrary(bare));
    EXPECT_EQ(GetModuleHandleA("JAWSNT.DLL"), viaLink) << "still one reference";
    // The detach line has to come from the last free, not from one of the two before it.
    ClearTraceCapture();
    EXPECT_TRUE(FreeLibrary(viaLink));
    EXPECT_TRUE(TraceContains("fixture detach"));
    EXPECT_EQ(GetModuleHandleA("JAWSNT.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // The handle value is now stale. Both calls must detect that instead of reaching into an
    // unloaded module.
    EXPECT_FALSE(FreeLibrary(viaLink));
    EXPECT_EQ(GetProcAddress(viaLink, "FixtureNext"), nullptr) << "a stale handle";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    HMODULE again = LoadLibraryA("JAWSNT.DLL");
    ASSERT_NE(again, nullptr);
    // A fresh instance counts from 1. Had the old one stayed in memory, the answer would be 3.
    EXPECT_EQ(GetProc<NextFn>(again, "FixtureNext")(), 1) << "nothing survives an unload";
    FreeLibrary(again);
}

TEST_F(ModuleTest, GetProcAddressFindsOnlyTheModulesOwnExports) {
    HMODULE h = LoadLibraryA("JAWSNT.DLL");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetProc<NextFn>(h, "FixtureDep")(), 7) << "the dependency is loaded and used";
    // Cleared so that the code checked below must be set by the failing lookup itself.
    SetLastError(0);
    // On the host, dlsym on a handle also searches the library's dependencies, while Windows looks
    // only in the module's own export table. The loader has to reject such a find.
    EXPECT_EQ(GetProcAddress(h, "GetLangInst"), nullptr) << "exported by the dependency only";
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(h, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // A null handle passed on to dlsym could mean the default search scope, so it has to be
    // refused before any lookup.
    EXPECT_EQ(GetProcAddress(nullptr, "FixtureNext"), nullptr) << "never the global scope";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    FreeLibrary(h);
}

TEST_F(ModuleTest, FailureCodes) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the loader opens it.
    std::ofstream(m_Machine.C("QUINTREL/BAD.DLL")) << "not a module";
    fs::copy_file(qpt::Fixture("refuse.so"), m_Machine.C("QUINTREL/REFUSE.DLL"));
    struct Case {
        const char* name;
        DWORD error;
    };
    // The cases separate a name found nowhere, a full path with no file, a file that is no module
    // and a module whose own start-up refuses. The last one gets as far as being loaded and must
    // be taken out again.
    for (const Case& c :
         {Case{"MISSING.DLL", ERROR_MOD_NOT_FOUND}, Case{"C:\\QUINTREL\\NONE.DLL", ERROR_MOD_NOT_FOUND},
          Case{"C:\\QUINTREL\\BAD.DLL", ERROR_BAD_EXE_FORMAT},
          Case{"C:\\QUINTREL\\REFUSE.DLL", ERROR_DLL_INIT_FAILED}}) {
        SCOPED_TRACE(c.name);
        // Without this, a case could pass on the code left by the one before it.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(GetModuleHandleA("REFUSE.DLL"), nullptr) << "a refused module is unloaded";

    // As a data file, any file maps and nothing of it runs.
    HMODULE data = LoadLibraryExA("C:\\QUINTREL\\BAD.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    // The handle is valid but has no exports to offer, so a lookup gives null.
    EXPECT_EQ(GetProcAddress(data, "Anything"), nullptr);
    EXPECT_EQ(ModuleHostPath(data), m_Machine.C("QUINTREL/BAD.DLL").string());
    FreeLibrary(data);
}

TEST_F(ModuleTest, SearchOrder) {
    const fs::path app = m_Machine.C("APP"), system = m_Machine.C("WINDOWS/system32"),
                   windows = m_Machine.C("WINDOWS");
    const fs::path path = m_Machine.C("PATHDIR");
    fs::create_directories(path);
    // Replaces the fixture folder set in SetUp. With that folder still on PATH, its own jawsnt.so
    // would be a further candidate in every row.
    ASSERT_TRUE(SetEnvironmentVariableA("PATH", "C:\\PATHDIR"));
    struct Case {
        std::vector<fs::path> copies;
        fs::path expected;
    };
    // Each row drops the winner of the row above, so the next folder in the order has to win:
    // program folder, system folder, Windows folder, then PATH.
    const std::vector<Case> cases = {
        {{app, system, windows, path}, app},
        {{system, windows, path}, system},
        {{windows, path}, windows},
        {{path}, path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.string());
        // The copies are named JawsNT.so, so the search for JAWSNT.DLL must both ignore case and
        // accept the .so extension in each folder.
        for (const auto& folder : c.copies)
            fs::copy_file(qpt::Fixture("jawsnt.so"), folder / "JawsNT.so",
                          fs::copy_options::overwrite_existing);
        HMODULE h = LoadLibraryA("JAWSNT.DLL");
        ASSERT_NE(h, nullptr) << GetLastError();
        EXPECT_EQ(ModuleHostPath(h), (c.expected / "JawsNT.so").string());
        // A module still loaded would be returned by its name without a search, and the next row
        // would see this row's path.
        FreeLibrary(h);
        // Clears the winner away as well; left in place, it would win the next row too.
        for (const auto& folder : c.copies)
            fs::remove(folder / "JawsNT.so");
    }
}

// Module names meet host file names (UTF-8), so they fold as the file layer folds those: ASCII
// and non-ASCII letters alike, and a name that differs in more than case never matches.
TEST_F(ModuleTest, NamesFoldAsHostFileNames) {
    const fs::path folder = m_Machine.C("LIB");
    fs::create_directories(folder);
    // The literal is split because a hex escape takes in every hex digit that follows, and b and e
    // are hex digits. The two bytes C3 BC are the UTF-8 form of the letter.
    fs::copy_file(qpt::Fixture("jawsnt.so"), folder / "\xC3\xBC"
                                                      "ber.so"); // "über.so"
    // In code page 1252 the bytes FC and DC are the small and capital u umlaut, so the first three
    // rows must match the UTF-8 file name after conversion and folding. A plain U and the byte FB
    // are other letters and must not match.
    struct Row {
        const char* windowsName; // in the machine's code page, 1252
        bool loads;
    } rows[] = {
        {"C:\\LIB\\\xFC"
         "ber.so",
         true},
        {"C:\\LIB\\\xDC"
         "BER.DLL",
         true},
        {"C:\\lib\\\xDC"
         "ber.dll",
         true},
        {"C:\\LIB\\UBER.DLL", false},
        {"C:\\LIB\\\xFB"
         "ber.dll",
         false}, // u circumflex
    };
    for (const Row& r : rows) {
        // Each successful load is freed at once, so that every row has to find the file again by
        // its own spelling.
        HMODULE h = LoadLibraryA(r.windowsName);
        EXPECT_EQ(h != nullptr, r.loads) << r.windowsName << " error " << GetLastError();
        if (h)
            FreeLibrary(h);
    }
}

TEST_F(ModuleTest, ProgramModule) {
    HMODULE self = GetModuleHandleA(nullptr);
    ASSERT_NE(self, nullptr);
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    EXPECT_STREQ(path, "C:\\APP\\PROGRAM.EXE") << "the Windows name the program was started as";
    // The program's module is not counted like a loaded one: its handle cannot be freed, and it
    // stays valid for the call that follows.
    EXPECT_FALSE(FreeLibrary(self));
    EXPECT_TRUE(DisableThreadLibraryCalls(self));
}

namespace {
// Returns 11 and the ordinal entry returns 201, so the value alone tells which registered function
// a lookup led to.
int PrinterCommand() {
    return 11;
}
int Ordinal201() {
    return 201;
}
// Read through XpOnly when an export is looked up. The test changes it between two lookups of the
// same name.
bool g_xpOnlyAvailable = false;
bool XpOnly() {
    return g_xpOnlyAvailable;
}
} // namespace

TEST_F(ModuleTest, SystemPseudoModules) {
    // The three modules are registered in different styles: capitals with extension, no extension,
    // and a .drv name. The lookups below use other spellings, so names must be normalised on both
    // sides.
    RegisterSystemExport("SHELL32.DLL", "SHInvokePrinterCommandA", reinterpret_cast<FARPROC>(PrinterCommand));
    RegisterSystemExport("setupapi", "SetupUninstallOEMInfA", reinterpret_cast<FARPROC>(PrinterCommand),
                         XpOnly);
    RegisterSystemOrdinal("winspool.drv", 201, reinterpret_cast<FARPROC>(Ordinal201));

    HMODULE shell = LoadLibraryA("shell32.dll");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(LoadLibraryA("C:\\WINDOWS\\system32\\SHELL32.DLL"), shell)
        << "by a path into the system folder";
    EXPECT_EQ(GetModuleHandleA("Shell32"), shell);
    EXPECT_EQ(GetProc<int (*)()>(shell, "SHInvokePrinterCommandA")(), 11);
    EXPECT_EQ(GetProcAddress(shell, "SHGetFolderPathA"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    char path[MAX_PATH];
    GetModuleFileNameA(shell, path, sizeof path);
    // The path is made up from the system folder and the lower-case name, although the module was
    // registered in capitals.
    EXPECT_STREQ(path, "C:\\WINDOWS\\system32\\shell32.dll");
    // Two loads are balanced by two frees. An ordinary module would be gone now, as the first test
    // shows.
    EXPECT_TRUE(FreeLibrary(shell));
    EXPECT_TRUE(FreeLibrary(shell));
    EXPECT_EQ(GetModuleHandleA("shell32.dll"), shell) << "system modules stay loaded";

    HMODULE setup = LoadLibraryA("SETUPAPI.DLL");
    EXPECT_EQ(GetProcAddress(setup, "SetupUninstallOEMInfA"), nullptr) << "not on this version";
    // The handle stays the same and only the condition changes, so the loader has to ask the
    // condition at each lookup and must not remember the earlier refusal.
    g_xpOnlyAvailable = true;
    EXPECT_NE(GetProcAddress(setup, "SetupUninstallOEMInfA"), nullptr);

    HMODULE spool = LoadLibraryA("winspool.drv");
    ASSERT_NE(spool, nullptr);
    // An ordinal travels in the name pointer itself, as a small number instead of an address, so
    // it must be recognised before the pointer is read as text. 299 was not registered and gives
    // null.
    EXPECT_EQ(GetProc<int (*)()>(spool, QP_MAKEINTRESOURCEA(201))(), 201);
    EXPECT_EQ(GetProcAddress(spool, QP_MAKEINTRESOURCEA(299)), nullptr);
    // The built-in module answers to its bare name or a path into the system folder. Any other
    // folder means a real file.
    EXPECT_EQ(LoadLibraryA("C:\\QUINTREL\\shell32.dll"), nullptr)
        << "elsewhere it is an ordinary missing file";
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}
