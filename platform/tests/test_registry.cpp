// Registry: value types through the A and W calls, the size protocol, ordering and case,
// 9x/NT deletion, volatile keys across a reboot, HKEY_DYN_DATA, remote hives, access and
// several processes sharing one store.
#include "qp/error.h"
#include "qp/process.h"
#include "qp/registry.h"
#include "qp/sync.h"

#include "helpers/test_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace qp;

namespace {

// Drives the registry calls against a temporary machine and checks the exact return codes, sizes
// and bytes. Each test makes a qpt::TempMachine before its first registry call, and the predefined
// roots then refer to that machine's store. A preset such as win98 or winxp picks the family where
// behaviour differs. Create, Exists and SubkeyNames set up and inspect keys, and a helper program
// run as a child process shows that the store is shared. A handle from Create belongs to the
// caller, who closes it.
HKEY Create(HKEY root, const char* path, DWORD options = REG_OPTION_NON_VOLATILE, LONG* rc = nullptr) {
    // Callers that pass no rc can see a failure only through the handle, so it starts as null.
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LONG r =
        RegCreateKeyExA(root, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (rc)
        *rc = r;
    return key;
}

// Keeps embedded nulls when the view has an explicit length. A plain literal loses its terminator
// here, so Bytes("abc") is three bytes.
std::vector<BYTE> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Any failure to open counts as absent, not only a missing key. The handle is closed again, so the
// check leaves nothing open.
bool Exists(HKEY root, const char* path) {
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Lists names in the order the enumeration gives them, which the ordering tests depend on. Any
// error ends the loop, not just the end of the list.
std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        // The call replaces size with the length of the name, so it must be set back to the full
        // buffer for each index.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    return names;
}

} // namespace

// Every type written through the A call comes back with the bytes and size the A call reports;
// strings are stored as UTF-16, so the W call sees twice the bytes.
TEST(Registry, ValueTypesRoundTrip) {
    qpt::TempMachine machine;
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Norvale\\Types");
    ASSERT_NE(key, nullptr);
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
        DWORD wideSize; // size the W query reports
    };
    // The string types double in the W query, for example USENGLISH with its null from 10 to 20
    // bytes, while numbers and binary data keep their size. "abc" is stored without a terminator
    // and none is added: 3 bytes, then 6. The entry with the empty name is the key's default
    // value.
    const std::vector<Case> cases = {
        {"sz", REG_SZ, Bytes(std::string_view("USENGLISH\0", 10)), 20},
        {"cp1252", REG_SZ, Bytes(std::string_view("Caf\xe9 \x80\0", 7)), 14}, // é and the euro sign
        {"noTerminator", REG_SZ, Bytes("abc"), 6},
        {"expand", REG_EXPAND_SZ, Bytes(std::string_view("%windir%\\x\0", 11)), 22},
        {"multi", REG_MULTI_SZ, Bytes(std::string_view("one\0two\0\0", 9)), 18},
        {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, 4},
        {"binary", REG_BINARY, {0, 1, 2, 0xff, 0}, 5},
        {"empty", REG_BINARY, {}, 0},
        {"", REG_SZ, Bytes(std::string_view("default\0", 8)), 16},
    };
    // All values are written before any is read, so a write that disturbed a neighbour would show
    // in the second loop.
    for (const auto& c : cases)
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS)
            << c.name;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD type = 0, size = 0;
        // A null data pointer asks for type and size only.
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.data.size());
        // Four spare bytes give even the empty value a real buffer, and the 0xEE filler would show
        // up in the comparison if the returned size were too large.
        std::vector<BYTE> back(size + 4, 0xEE);
        DWORD size2 = static_cast<DWORD>(back.size());
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, back.data(), &size2), ERROR_SUCCESS);
        back.resize(size2);
        EXPECT_EQ(back, c.data);
        // Widens character by character, which is right only because the names are plain ASCII.
        const std::u16string wideName(c.name, c.name + std::strlen(c.name));
        DWORD wideSize = 0;
        ASSERT_EQ(RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &wideSize), ERROR_SUCCESS);
        EXPECT_EQ(wideSize, c.wideSize);
    }
    // A null name is the default value, too.
    char text[16];
    DWORD size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "default");
    // The euro sign reaches the W side as U+20AC.
    char16_t wide[8] = {};
    // The size is in bytes for the W call too: 16 are offered and 14 needed.
    DWORD wsize = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(key, u"cp1252", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &wsize),
              ERROR_SUCCESS);
    // Index 3 is the accented letter and index 5 the euro sign, with the blank between them at 4.
    EXPECT_EQ(wide[3], 0xE9);
    EXPECT_EQ(wide[5], 0x20AC);
    RegCloseKey(key);
}

TEST(Registry, QuerySizeProtocol) {
    qpt::TempMachine machine;
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Norvale");
    // The empty second argument means the key itself rather than a subkey.
    ASSERT_EQ(RegWriteString(key, "", "Language", "GERMAN"), ERROR_SUCCESS);
    DWORD size = 0, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Language", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // Six letters and the terminator.
    EXPECT_EQ(size, 7u);

    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // One byte too few, 6 for a value of 7, to reach the case where a buffer is given but cannot
    // hold the value.
    DWORD small = size - 1;
    EXPECT_EQ(RegQueryValueExA(key, "Language", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &small),
              static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(small, 7u) << "the size needed comes back";
    EXPECT_EQ(buffer[0], 'x') << "the buffer is left untouched";

    DWORD missing = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, "Nothing", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &missing),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // Path and value name are both read in a different case from the one they were written in.
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\NORVALE", "language"), "GERMAN");
    RegCloseKey(key);
}

TEST(Registry, EnumerationOrderAndCase) {
    qpt::TempMachine machine;
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Norvale");
    for (const char* sub : {"zeta", "Alpha", "beta", "Gamma"})
        RegCloseKey(Create(key, sub));
    // The order ignores case. Sorting by byte value would put Gamma before beta.
    EXPECT_EQ(SubkeyNames(key), (std::vector<std::string>{"Alpha", "beta", "Gamma", "zeta"}));

    // Values keep creation order, also after one is rewritten.
    for (const char* v : {"z", "a", "m"})
        RegWriteDword(key, "", v, 1);
    // "A" matches the existing "a": the number changes to 2, but the place in the list and the
    // first spelling stay, so there are still three values.
    RegWriteDword(key, "", "A", 2);
    std::vector<std::string> values;
    char name[32];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        values.push_back(name);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(RegReadDword(key, "", "a"), 2u);

    // A name that does not fit gives 234; an index past the end 259.
    DWORD tiny = 2;
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_MORE_DATA));
    DWORD size = sizeof name;
    // The four keys have indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(RegEnumKeyExA(key, 4, name, &size, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_NO_MORE_ITEMS));

    // Deleting at index 0 while enumerating, without advancing, empties the key.
    int deleted = 0;
    // After each delete the remaining keys move down, so index 0 is always the next one; counting
    // up would skip keys. The assertion on the delete also stops the loop from running forever on
    // a key that cannot be removed.
    for (;;) {
        size = sizeof name;
        if (RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        ASSERT_EQ(RegDeleteKeyA(key, name), ERROR_SUCCESS);
        ++deleted;
    }
    EXPECT_EQ(deleted, 4);

    // Starts at 9 so that the expected 0 proves the call wrote it.
    DWORD subKeys = 9, valueCount = 0, maxName = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &valueCount,
                               &maxName, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(valueCount, 3u);
    // The longest value name is one character, counted without its terminator.
    EXPECT_EQ(maxName, 1u);
    RegCloseKey(key);

    // Created as Software\Norvale\CaseTest, opened in any case, listed with the created spelling.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Norvale\\CaseTest"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\norvale\\CASETEST"));
    HKEY norvale;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\NORVALE", 0, KEY_READ, &norvale), ERROR_SUCCESS);
    // The four earlier keys are gone by now, so this one stands alone in the list.
    EXPECT_EQ(SubkeyNames(norvale), (std::vector<std::string>{"CaseTest"}));
    RegCloseKey(norvale);
}

TEST(Registry, DeleteFollowsTheFamily) {
    struct Case {
        const char* preset;
        LONG deleteResult;
        bool gone;
    };
    // On win98 deleting a key takes its subkeys along. On winxp a key that has subkeys is refused
    // and stays. Each round has its own machine, so nothing carries over.
    for (const Case& c : {Case{"win98", ERROR_SUCCESS, true}, Case{"winxp", ERROR_ACCESS_DENIED, false}}) {
        SCOPED_TRACE(c.preset);
        qpt::TempMachine machine(c.preset);
        // One call creates the missing keys along the path, which gives USB a subtree to be
        // deleted or refused.
        RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Orlamede\\USB\\TMQX\\USB001"));
        EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Orlamede\\USB"), c.deleteResult);
        EXPECT_EQ(Exists(HKEY_LOCAL_MACHINE, "Software\\Orlamede\\USB"), !c.gone);
        // SHDeleteKey removes the subtree on both families.
        EXPECT_EQ(SHDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Orlamede"), ERROR_SUCCESS);
        EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Software\\Orlamede"));
        // The subtree is already gone, so deleting it again reports that it was not found.
        EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Orlamede"),
                  static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    }
}

TEST(Registry, HandleToDeletedKeyGives1018EvenWhenRecreated) {
    qpt::TempMachine machine;
    // This handle stays open across the delete and the new create. It belongs to the key that was
    // deleted, not to the path, so the new key under the same name does not bring it back to life.
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Gone");
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Gone"), ERROR_SUCCESS);
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Gone"));
    EXPECT_EQ(RegWriteDword(key, "", "x", 1), static_cast<LONG>(ERROR_KEY_DELETED));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, nullptr, &size),
              static_cast<LONG>(ERROR_KEY_DELETED));
    // A handle to a deleted key still has to be closed.
    RegCloseKey(key);
}

TEST(Registry, VolatileKeysLastOneBoot) {
    qpt::TempMachine machine;
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\VolTest"));
    LONG rc;
    // Volatile keys live until the next boot, so this one and all that lies below it must vanish
    // in the reboot further down.
    HKEY vol = Create(HKEY_LOCAL_MACHINE, "Software\\VolTest\\Vol", REG_OPTION_VOLATILE, &rc);
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(RegWriteDword(vol, "", "Port", 3), ERROR_SUCCESS);
    // A lasting key cannot sit under a volatile one, because its parent would be gone after the
    // reboot. The create fails, so there is no handle to keep.
    Create(vol, "Persistent", REG_OPTION_NON_VOLATILE, &rc);
    EXPECT_EQ(rc, static_cast<LONG>(ERROR_CHILD_MUST_BE_VOLATILE));
    RegCloseKey(Create(vol, "AlsoVolatile", REG_OPTION_VOLATILE));
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\VolTest\\Kept"));
    RegCloseKey(vol);

    // Read before the reboot, so that the later absence is known to come from the reboot and not
    // from a failed write.
    EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, "Software\\VolTest\\Vol", "Port"), 3u);
    machine.Reboot();
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Software\\VolTest\\Vol"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Software\\VolTest\\Vol\\AlsoVolatile"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "Software\\VolTest\\Kept"));
    HKEY system;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\VolTest", 0, KEY_READ, &system), ERROR_SUCCESS);
    // Listing the parent also shows that no trace of the volatile key remains among its subkeys.
    EXPECT_EQ(SubkeyNames(system), (std::vector<std::string>{"Kept"}));
    RegCloseKey(system);
}

TEST(Registry, DynDataOnlyOn9xAndEmptyAfterReboot) {
    {
        // The inner block ends the winxp machine before the win98 one is made.
        qpt::TempMachine nt("winxp");
        HKEY key;
        // On this family the root itself is not valid, so the error is an invalid handle rather
        // than a missing key.
        EXPECT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_READ, &key),
                  static_cast<LONG>(ERROR_INVALID_HANDLE));
    }
    qpt::TempMachine nineX("win98");
    HKEY key = Create(HKEY_DYN_DATA, "Config Manager\\Enum\\C29A3B40");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(RegWriteString(key, "", "HardWareKey", "USB\\VID_04B8"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(Exists(HKEY_DYN_DATA, "config manager\\enum\\c29a3b40"));
    nineX.Reboot();
    EXPECT_FALSE(Exists(HKEY_DYN_DATA, "Config Manager"));
    HKEY root;
    // A null path opens the root itself, which still opens after the reboot but holds no keys.
    ASSERT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(root).empty());
}

TEST(Registry, RemoteHives) {
    qpt::TempMachine machine;
    // Seed the other machine's printer data through the store layout of net/PS1.
    {
        // While seed exists, the local registry calls go to its store; after the block they go to
        // the outer machine again, as the empty local read below shows. The copy has to be made
        // inside the block, while the seed's folder is still there.
        qpt::TempMachine seed; // a second root whose registry becomes PS1's
        RegWriteString(HKEY_LOCAL_MACHINE,
                       "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Remote\\PrinterDriverData",
                       "Model", "PX-9000");
        std::filesystem::create_directories(machine.Root() / "net" / "PS1");
        std::filesystem::copy(seed.Root() / "registry", machine.Root() / "net" / "PS1" / "registry",
                              std::filesystem::copy_options::recursive);
    }
    HKEY remote;
    // The computer name matches the folder PS1 in any case.
    ASSERT_EQ(RegConnectRegistryA("\\\\ps1", HKEY_LOCAL_MACHINE, &remote), ERROR_SUCCESS);
    EXPECT_EQ(RegReadString(remote,
                            "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Remote\\PrinterDriverData",
                            "Model"),
              "PX-9000");
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Remote\\PrinterDriverData",
                            "Model"),
              "")
        << "the local hive is another one";
    RegCloseKey(remote);
    HKEY none;
    EXPECT_EQ(RegConnectRegistryA("\\\\NOSUCH", HKEY_LOCAL_MACHINE, &none),
              static_cast<LONG>(ERROR_BAD_NETPATH));
    HKEY local;
    EXPECT_EQ(RegConnectRegistryA(nullptr, HKEY_LOCAL_MACHINE, &local), ERROR_SUCCESS);
    // A null computer name means this machine, and the predefined handle itself comes back instead
    // of a new one.
    EXPECT_EQ(local, HKEY_LOCAL_MACHINE);
}

TEST(Registry, ReadHandleRefusesWritesAndLastErrorIsKept) {
    qpt::TempMachine machine;
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Norvale"));
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Norvale", 0, KEY_READ, &key), ERROR_SUCCESS);
    // An arbitrary marker that no call here would set. The refused write and the failed open both
    // run before it is checked.
    SetLastError(4242);
    const BYTE one[4] = {1, 0, 0, 0};
    EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_DWORD, one, 4), static_cast<LONG>(ERROR_ACCESS_DENIED));
    HKEY missing;
    EXPECT_EQ(RegOpenKeyExA(key, "Nope", 0, KEY_READ, &missing), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetLastError(), 4242u) << "registry calls return their code and leave the last error alone";
    RegCloseKey(key);
    // The first close ended the handle, so closing it again must be reported and not ignored.
    EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_INVALID_HANDLE));
}

namespace {
// Starts the helper, waits for it and returns its exit code, or 0xFFFF if it could not be started.
DWORD RunChild(const std::vector<std::string>& args) {
    PROCESS_INFORMATION pi{};
    if (!CreateProcessArgs(qpt::HelperProgram().string(), args, &pi))
        return 0xFFFF;
    // Without the wait, the exit code could be read while the child is still running, which gives
    // a placeholder instead of the real code.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    // The process and its first thread come with separate handles, and both must be closed.
    CloseHandle(pi.hThread);
    return code;
}
} // namespace

TEST(Registry, ProcessesShareOneStore) {
    qpt::TempMachine machine;
    // The child has ended by the time this process reads, so the value must come from the shared
    // store and not from the child's memory.
    ASSERT_EQ(RunChild({"regset", "Software\\Mervan\\Status", "PrinterStatus", "READY"}), 0u);
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, "Software\\Mervan\\Status", "PrinterStatus"), "READY");

    // Two processes adding 200 values each under one key lose none.
    PROCESS_INFORMATION a{}, b{};
    // Both helpers are started before either is waited for, so their writes can overlap.
    ASSERT_TRUE(
        CreateProcessArgs(qpt::HelperProgram().string(), {"regadd", "Software\\Shared", "a", "200"}, &a));
    ASSERT_TRUE(
        CreateProcessArgs(qpt::HelperProgram().string(), {"regadd", "Software\\Shared", "b", "200"}, &b));
    HANDLE both[2] = {a.hProcess, b.hProcess};
    for (HANDLE h : both) {
        EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
        // Starts as a failure, so a call that does not fill it in cannot pass as exit code 0.
        DWORD code = 1;
        GetExitCodeProcess(h, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(h);
    }
    CloseHandle(a.hThread);
    CloseHandle(b.hThread);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD values = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    // 200 names starting with a and 200 starting with b. A lost update would leave fewer.
    EXPECT_EQ(values, 400u);
    // Checks the content of the last b value as well; the default 0 would show that it is missing.
    EXPECT_EQ(RegReadDword(key, "", "b199", 0), 199u);
    RegCloseKey(key);
}

TEST(Registry, SeededLayoutFollowsTheFamily) {
    struct Case {
        const char* preset;
        const char* startup;
        const char* enumKey;
    };
    // The two families differ in the spelling and place of the startup folder and in where the
    // device tree lies, directly under the root or below CurrentControlSet. The printers key has
    // the same path on both.
    for (const Case& c : {Case{"win98", "C:\\WINDOWS\\Start Menu\\Programs\\StartUp", "Enum"},
                          Case{"winxp", "C:\\Documents and Settings\\User\\Start Menu\\Programs\\Startup",
                               "SYSTEM\\CurrentControlSet\\Enum"}}) {
        SCOPED_TRACE(c.preset);
        qpt::TempMachine machine(c.preset);
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER,
                                "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                "Startup"),
                  c.startup);
        EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, c.enumKey));
        EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers"));
        // The fallback text comes back only if the value is missing, so a new machine holds no
        // Language setting.
        EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, "Software\\Norvale", "Language", "absent"), "absent");
    }
}

// However often a key is opened and closed, its handle never takes the value of a predefined key
// (which calls would then take for that key).
TEST(Registry, OpenedKeysNeverLookLikePredefinedKeys) {
    qpt::TempMachine machine("winxp");
    // 0x800 is 2048, so 2100 rounds pass that point by 52. Closing the key in each round lets the
    // same slot be used again with a higher generation.
    for (int i = 0; i < 2100; ++i) { // slot 0 reaches the first such value at generation 0x800
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Reopened", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const auto value = reinterpret_cast<std::uintptr_t>(key);
        // The range covers the predefined root values, 0x80000000 to 0x80000006.
        ASSERT_FALSE(value >= 0x80000000u && value <= 0x80000006u) << i;
        // Writing through the handle shows that it still leads to a key that can be used, not just
        // that its number is acceptable.
        ASSERT_EQ(RegSetValueExA(key, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4), ERROR_SUCCESS)
            << i;
        RegCloseKey(key);
    }
}
