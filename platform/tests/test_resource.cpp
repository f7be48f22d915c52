// Resource tables: the script compiler, lookups with names and languages, strings, version
// information, data-file reads that run no code, and language libraries replacing a
// module's tables; modules are the built fixtures, loaded by file name.
#include "qp/error.h"
#include "qp/resource.h"
#include "qp/test/machine.h"
#include "qp/ui.h"
#include "qp/ui_mfc.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>

using namespace qp;

namespace {

HMODULE Compile(const char* script) {
    std::vector<std::uint8_t> blob;
    std::string error;
    EXPECT_TRUE(rsrc::CompileScript(script, ".", blob, error)) << error;
    return rsrc::RegisterResourceBlob(std::move(blob), "test");
}

std::string Fixture(const char* name) { return (test::BinDir() / name).string(); }

std::vector<std::string> g_Types;
BOOL CollectType(HMODULE, LPSTR type, LONG_PTR) {
    g_Types.push_back(IS_INTRESOURCE(type) ? std::to_string(reinterpret_cast<std::uintptr_t>(type)) : std::string(type));
    return TRUE;
}

} // namespace

TEST(ResourceScript, ErrorsNameTheLine) {
    struct Row {
        const char* script;
        const char* error;
    } rows[] = {
        {"STRINGTABLE\n 1 \"a\"\n", "line 2: STRINGTABLE without END"},
        {"DIALOG 5\n SIZE 10 10\n edit 1 0 0 10 10 sparkly\nEND\n", "line 3: unknown flag 'sparkly' for edit"},
        {"DIALOG 5\n widget 1 0 0 10 10\nEND\n", "line 2: unknown control kind 'widget'"},
        {"BANANA 1\n", "line 1: unknown statement 'BANANA'"},
        {"DIALOG 5\n custom 1 0 0 10 10\nEND\n", "line 2: custom needs class=\"...\""},
    };
    for (const auto& r : rows) {
        std::vector<std::uint8_t> blob;
        std::string error;
        EXPECT_FALSE(rsrc::CompileScript(r.script, ".", blob, error));
        EXPECT_EQ(error, r.error);
    }
}

TEST(ResourceScript, EveryKindLandsInTheDirectory) {
    HMODULE h = Compile(R"(
STRINGTABLE
  7 "seven"
END
DIALOG 102
  SIZE 100 50
  label -1 0 0 10 10 "x"
END
DLGINIT 102
  1 "a"
END
MENU 128
  MENUITEM "&Go" 100
END
TOOLBAR 128 16 15
  100 0 101
END
DATA POSTSCRIPT 131 TEXT "%!"
VERSIONINFO
  FILEVERSION 1,2,3,4
END
)");
    g_Types.clear();
    ASSERT_TRUE(EnumResourceTypesA(h, &CollectType, 0));
    std::sort(g_Types.begin(), g_Types.end());
    EXPECT_EQ(g_Types, (std::vector<std::string>{"16", "240", "241", "4", "5", "6", "POSTSCRIPT"}));
}

TEST(Resource, LookupByNameAndNumberWithLanguageFallback) {
    HMODULE h = Compile(R"(
DATA Curve Linear TEXT "en"
LANGUAGE 1031
DATA Curve Linear TEXT "de"
DATA 300 7 TEXT "numbered"
)");
    auto text = [&](HRSRC r) {
        return r ? std::string(static_cast<const char*>(LockResource(LoadResource(h, r))), SizeofResource(h, r)) : std::string("<none>");
    };
    EXPECT_EQ(text(FindResourceA(h, "linear", "CURVE")), "en");                    // mixed case, US English first
    EXPECT_EQ(text(FindResourceExA(h, "Curve", "LINEAR", 1031)), "de");           // exact language
    EXPECT_EQ(text(FindResourceExA(h, "Curve", "LINEAR", 1036)), "en");           // 1036 absent: US English
    EXPECT_EQ(text(FindResourceA(h, MAKEINTRESOURCEA(7), MAKEINTRESOURCEA(300))), "numbered");
    EXPECT_EQ(text(FindResourceA(h, "#7", "#300")), "numbered");
    EXPECT_EQ(FindResourceA(h, "missing", "CURVE"), nullptr);
}

TEST(Resource, LoadStringCutsAndTerminates) {
    HMODULE h = Compile("STRINGTABLE\n 5 \"0123456789\"\nEND\n");
    char buf[6];
    struct Row {
        UINT id;
        int n;
        int len;
        const char* text;
    } rows[] = {{5, 6, 5, "01234"}, {5, 1, 0, ""}, {6, 6, 0, ""}};
    for (const auto& r : rows) {
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(LoadStringA(h, r.id, buf, r.n), r.len);
        EXPECT_STREQ(buf, r.text);
    }
}

TEST(Resource, DataFileReadsTablesAndRunsNoCode) {
    test::Machine machine;
    auto marker = machine.Root() / "marker";
    ::setenv("QUI_MARKER", marker.c_str(), 1);
    HMODULE h = OpenResourceFile(Fixture("QuiResFixture.so").c_str());
    ASSERT_TRUE(h);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) & 1, 1u);
    char buf[64];
    EXPECT_EQ(LoadStringA(h, 2, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "Module only");
    HRSRC ps = FindResourceA(h, MAKEINTRESOURCEA(131), "POSTSCRIPT");
    ASSERT_TRUE(ps);
    EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(h, ps))), SizeofResource(h, ps)), "%!PS tail");
    EXPECT_FALSE(std::filesystem::exists(marker));
    ::unsetenv("QUI_MARKER");
    // A file without our section simply has no resources.
    HMODULE plain = OpenResourceFile("/bin/sh");
    ASSERT_TRUE(plain);
    EXPECT_EQ(LoadStringA(plain, 1, buf, sizeof buf), 0);
    EXPECT_EQ(OpenResourceFile((machine.Root() / "absent.so").c_str()), nullptr);
}

TEST(Resource, VersionInformationThroughTheTranslation) {
    std::string path = Fixture("QuiResFixture.so");
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 52u);
    EXPECT_EQ(handle, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    void* value = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &len));
    auto* fi = static_cast<VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fi->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fi->dwFileVersionMS, 0x00050002u);
    EXPECT_EQ(fi->dwFileVersionLS, 0x00000011u);
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &len));
    ASSERT_EQ(len, 4u);
    auto* tr = static_cast<WORD*>(value);
    char key[64];
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", tr[0], tr[1]);
    ASSERT_TRUE(VerQueryValueA(block.data(), key, &value, &len));
    EXPECT_STREQ(static_cast<char*>(value), "5.2.0.17");
    // A file without version information: 0 and 1813.
    EXPECT_EQ(GetFileVersionInfoSizeA("/bin/sh", &handle), 0u);
    EXPECT_EQ(GetLastError(), 1813u);
}

TEST(Resource, LanguageLibraryReplacesTheModulesTables) {
    qp::ui::test::Reset();
    test::Machine machine;
    void* lib = ::dlopen(Fixture("QuiResFixture.so").c_str(), RTLD_NOW);
    ASSERT_TRUE(lib);
    void* entry = ::dlsym(lib, "QuiResFixtureEntry");
    HMODULE module = ModuleOfAddress(entry);
    char buf[64];
    ASSERT_EQ(LoadStringA(module, 1, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "Ready");
    // A null instance changes nothing; a missing library neither.
    EXPECT_EQ(UseLanguageLibrary(module, Fixture("QuiNullLang.so").c_str()), nullptr);
    EXPECT_EQ(UseLanguageLibrary(module, (machine.Root() / "none.so").c_str()), nullptr);
    EXPECT_EQ(GetResourceHandleOf(module), nullptr);
    HMODULE lang = UseLanguageLibrary(module, Fixture("QuiLangFixture.so").c_str());
    ASSERT_TRUE(lang);
    EXPECT_EQ(GetResourceHandleOf(module), lang);
    LoadStringA(module, 1, buf, sizeof buf);
    EXPECT_STREQ(buf, "Pr\xEAt"); // the library's text, in the code page
    LoadStringA(module, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "Module only"); // missing there: the module's own
    // The module's dialogs and DLGINIT now come from the library.
    mfc::CDialog dlg(135, nullptr, lang);
    qp::ui::test::OnDialog(135, [](qp::ui::test::Dialog& d) {
        char caption[64] = {};
        GetWindowTextA(d.Hwnd(), caption, sizeof caption);
        EXPECT_STREQ(caption, "R\xE9glages de sortie");
        EXPECT_EQ(d.Items(1098), (std::vector<std::string>{"Nom du travail+.TIF"}));
        d.Close();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    SetResourceHandleOf(module, nullptr);
    LoadStringA(module, 1, buf, sizeof buf);
    EXPECT_STREQ(buf, "Ready");
}

TEST(Resource, DialogBoxIndirectTakesALockedBlock) {
    qp::ui::test::Reset();
    test::Machine machine;
    HMODULE h = OpenResourceFile(Fixture("QuiResFixture.so").c_str());
    HRSRC r = FindResourceA(h, MAKEINTRESOURCEA(135), MAKEINTRESOURCEA(RT_DIALOG));
    ASSERT_TRUE(r);
    const void* block = LockResource(LoadResource(h, r));
    // No template id through the indirect call: the script is keyed by caption instead.
    qp::ui::test::OnSheet("Output Settings", [](qp::ui::test::Dialog& d) { d.Ok(); });
    EXPECT_EQ(DialogBoxIndirectParamA(h, block, 0, nullptr, 0), IDOK);
}
