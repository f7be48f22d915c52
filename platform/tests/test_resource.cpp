// Resource tables: the script compiler, lookups with names and languages, strings, version
// information, data-file reads that run no code, and language libraries replacing a
// module's tables; modules are the built fixtures, loaded by file name.
#include "qp/error.h"
#include "qp/gdi.h"
#include "qp/resource.h"
#include "qp/test/machine.h"
#include "qp/ui.h"
#include "qp/ui_mfc.h"
#include "qp/ui_test.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>

using namespace qp;

namespace {

// Builds resource tables in memory, or opens built fixture libraries and plain host files, and
// checks the resource calls against them. Script tests go from text through CompileScript to a
// byte blob; Compile registers that blob, so the ordinary find, load and lock calls work on the
// handle it returns. Icon tests skip the script: MakeIco assembles the bytes of an .ico and IconOf
// registers them as a single entry. A script that fails to compile is reported with its message
// but does not end the calling test, which goes on with the handle Compile returns.
HMODULE Compile(const char* script) {
    std::vector<std::uint8_t> blob;
    std::string error;
    EXPECT_TRUE(rsrc::CompileScript(script, ".", blob, error)) << error;
    return rsrc::RegisterResourceBlob(std::move(blob), "test");
}

// Returns a temporary string: a c_str() taken inside a call's argument list lasts until that
// statement ends, so don't keep the pointer for later.
std::string Fixture(const char* name) {
    return (test::BinDir() / name).string();
}

// The enumeration callback is a plain function that cannot capture a local, so the types are
// gathered in this global, which the test must clear first.
std::vector<std::string> g_Types;
// A type is either a small number carried in the pointer or a real string. IS_INTRESOURCE must be
// asked before the pointer is read as text; number 6 becomes "6". Returning TRUE keeps the
// enumeration going.
BOOL CollectType(HMODULE, LPSTR type, LONG_PTR) {
    g_Types.push_back(IS_INTRESOURCE(type) ? std::to_string(reinterpret_cast<std::uintptr_t>(type))
                                           : std::string(type));
    return TRUE;
}

} // namespace

TEST(ResourceScript, ErrorsNameTheLine) {
    struct Row {
        const char* script;
        const char* error;
    } rows[] = {
        {"STRINGTABLE\n 1 \"a\"\n", "line 2: STRINGTABLE without END"},
        {"DIALOG 5\n SIZE 10 10\n edit 1 0 0 10 10 sparkly\nEND\n",
         "line 3: unknown flag 'sparkly' for edit"},
        {"DIALOG 5\n widget 1 0 0 10 10\nEND\n", "line 2: unknown control kind 'widget'"},
        {"BANANA 1\n", "line 1: unknown statement 'BANANA'"},
        {"DIALOG 5\n custom 1 0 0 10 10\nEND\n", "line 2: custom needs class=\"...\""},
        {"DATA 10 1 /\n", "line 1: cannot read '/'"},
    };
    for (const auto& r : rows) {
        std::vector<std::uint8_t> blob;
        std::string error;
        EXPECT_FALSE(rsrc::CompileScript(r.script, ".", blob, error));
        EXPECT_EQ(error, r.error);
    }
}

// Commas separate words as blanks do, so a line of nothing but separators is a blank line: at
// the top and inside every block it compiles as if it were not there.
TEST(ResourceScript, LineOfOnlySeparatorsIsBlank) {
    struct Row {
        const char* withSeparators;
        const char* without;
    } rows[] = {
        {",", ""},
        {" , ,\t,\r\n", ""},
        {",\nLANGUAGE 1031\n", "LANGUAGE 1031\n"},
        {"STRINGTABLE\n,\n 1 \"a\"\nEND\n", "STRINGTABLE\n 1 \"a\"\nEND\n"},
        {"DIALOG 5\n,\n SIZE 10 10\nEND\n", "DIALOG 5\n SIZE 10 10\nEND\n"},
        {"DIALOG 5\nEND\nDLGINIT 5\n ,\n 1 \"a\"\nEND\n", "DIALOG 5\nEND\nDLGINIT 5\n 1 \"a\"\nEND\n"},
        {"MENU 1\n POPUP \"p\"\n ,\n END\n,\nEND\n", "MENU 1\n POPUP \"p\"\n END\nEND\n"},
        {"TOOLBAR 1 16 15\n,,\n 100\nEND\n", "TOOLBAR 1 16 15\n 100\nEND\n"},
        {"VERSIONINFO\n,\n FILEVERSION 1,2,3,4\nEND\n", "VERSIONINFO\n FILEVERSION 1,2,3,4\nEND\n"},
    };
    for (const auto& r : rows) {
        std::vector<std::uint8_t> blob, expected;
        std::string error;
        // The script without separators supplies the reference bytes, so a failure here ends the
        // test: comparing against a blob that was not built would prove nothing.
        ASSERT_TRUE(rsrc::CompileScript(r.without, ".", expected, error)) << r.without << ": " << error;
        EXPECT_TRUE(rsrc::CompileScript(r.withSeparators, ".", blob, error))
            << r.withSeparators << ": " << error;
        EXPECT_EQ(blob, expected) << r.withSeparators;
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
    // Sorting makes the check independent of the enumeration order. The order is that of text, not
    // numbers, so "16" and "240" come before "4", and digits come before letters.
    std::sort(g_Types.begin(), g_Types.end());
    // In this list 16 is the version block, 240 DLGINIT, 241 the toolbar, 4 the menu, 5 the dialog
    // and 6 the string table. DATA keeps its own type name.
    EXPECT_EQ(g_Types, (std::vector<std::string>{"16", "240", "241", "4", "5", "6", "POSTSCRIPT"}));
}

TEST(Resource, LookupByNameAndNumberWithLanguageFallback) {
    HMODULE h = Compile(R"(
DATA Curve Linear TEXT "en"
LANGUAGE 1031
DATA Curve Linear TEXT "de"
DATA 300 7 TEXT "numbered"
)");
    // The length comes from SizeofResource because the data is raw bytes, with no terminator to
    // count on.
    auto text = [&](HRSRC r) {
        return r ? std::string(static_cast<const char*>(LockResource(LoadResource(h, r))),
                               SizeofResource(h, r))
                 : std::string("<none>");
    };
    EXPECT_EQ(text(FindResourceA(h, "linear", "CURVE")), "en");         // mixed case, US English first
    EXPECT_EQ(text(FindResourceExA(h, "Curve", "LINEAR", 1031)), "de"); // exact language
    EXPECT_EQ(text(FindResourceExA(h, "Curve", "LINEAR", 1036)), "en"); // 1036 absent: US English
    // This entry follows the LANGUAGE 1031 line, so it has no US English version; a lookup that
    // names no language must still find it.
    EXPECT_EQ(text(FindResourceA(h, MAKEINTRESOURCEA(7), MAKEINTRESOURCEA(300))), "numbered");
    // A "#" followed by decimal digits means the same as the number itself, for the name as well
    // as the type.
    EXPECT_EQ(text(FindResourceA(h, "#7", "#300")), "numbered");
    EXPECT_EQ(FindResourceA(h, "missing", "CURVE"), nullptr);
}

// The size passed in counts the terminator. With 6, five characters fit and 5 is returned; with 1,
// there is room for the terminator alone. An absent id returns 0 and still leaves an empty string.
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
        // Filling the buffer with 'x' ensures that the terminator found below was written by this
        // call and is not left from the previous row.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(LoadStringA(h, r.id, buf, r.n), r.len);
        EXPECT_STREQ(buf, r.text);
    }
}

TEST(Resource, DataFileReadsTablesAndRunsNoCode) {
    test::Machine machine;
    auto marker = machine.Root() / "marker";
    // Held in an optional so that the variable can be dropped partway through the test, before the
    // other files are opened.
    std::optional<test::ScopedEnv> markerEnv(std::in_place, "QUI_MARKER", marker.string());
    HMODULE h = OpenResourceFile(Fixture("QuiResFixture.so").c_str());
    ASSERT_TRUE(h);
    // A data-file handle carries a set lowest bit. The address of a loaded module is aligned, so
    // this bit tells the two kinds of handle apart.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) & 1, 1u);
    char buf[64];
    EXPECT_EQ(LoadStringA(h, 2, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "Module only");
    HRSRC ps = FindResourceA(h, MAKEINTRESOURCEA(131), "POSTSCRIPT");
    ASSERT_TRUE(ps);
    EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(h, ps))), SizeofResource(h, ps)),
              "%!PS tail");
    EXPECT_FALSE(std::filesystem::exists(marker));
    markerEnv.reset();
    // A file without our section simply has no resources.
    HMODULE plain = OpenResourceFile("/bin/sh");
    ASSERT_TRUE(plain);
    EXPECT_EQ(LoadStringA(plain, 1, buf, sizeof buf), 0);
    // A missing file gives a null handle, unlike the file above, which opens but holds no
    // resources.
    EXPECT_EQ(OpenResourceFile((machine.Root() / "absent.so").c_str()), nullptr);
}

TEST(Resource, VersionInformationThroughTheTranslation) {
    std::string path = Fixture("QuiResFixture.so");
    // Starts at 1 so that the check for 0 below shows the call wrote to it.
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    // The fixed version structure alone takes 52 bytes, and the block also holds its headers and
    // strings.
    ASSERT_GT(size, 52u);
    EXPECT_EQ(handle, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    void* value = nullptr;
    UINT len = 0;
    // The value returned points into the block and is not a copy, so the vector must outlive the
    // pointers taken from it.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &len));
    auto* fi = static_cast<VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fi->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fi->dwFileVersionMS, 0x00050002u);
    EXPECT_EQ(fi->dwFileVersionLS, 0x00000011u);
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &len));
    ASSERT_EQ(len, 4u);
    auto* tr = static_cast<WORD*>(value);
    char key[64];
    // The string table is named by language and then code page, four hex digits apiece, so the key
    // is built from the pair just read. A language of 0x0409, for instance, gives "0409".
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
    // Here the fixture is really loaded, unlike in the data-file tests, because the module is
    // found from the address of a function inside it.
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
    // Checked after both failed attempts and before the successful one, so a half-made replacement
    // would show up here.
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
    // The handler must be set before DoModal, which does not return until the dialog ends. It runs
    // while the dialog is up, and its Close is what yields IDCANCEL below.
    qp::ui::test::OnDialog(135, [](qp::ui::test::Dialog& d) {
        char caption[64] = {};
        GetWindowTextA(d.Hwnd(), caption, sizeof caption);
        EXPECT_STREQ(caption, "R\xE9glages de sortie");
        EXPECT_EQ(d.Items(1098), (std::vector<std::string>{"Nom du travail+.TIF"}));
        d.Close();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // A null handle takes the replacement away, and the module's own string 1 comes back.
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
    // The dialog procedure is null, so the IDOK result comes from the dialog's own handling of the
    // button.
    EXPECT_EQ(DialogBoxIndirectParamA(h, block, 0, nullptr, 0), IDOK);
}

namespace {

// An .ico with one DIB entry per (width, bits): the left half red, the right half blue, the
// top row transparent through the AND mask (or, with `alphaOnly`, through alpha alone).
std::vector<std::uint8_t> MakeIco(const std::vector<std::pair<int, int>>& entries, bool alphaOnly = false) {
    // Icon files are little-endian: 0x1234 is stored as 34 12. put32 writes the low half first for
    // the same reason.
    auto put16 = [](std::vector<std::uint8_t>& b, unsigned v) {
        b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF);
    };
    auto put32 = [&](std::vector<std::uint8_t>& b, unsigned v) { put16(b, v & 0xFFFF), put16(b, v >> 16); };
    std::vector<std::vector<std::uint8_t>> images;
    for (auto [w, bits] : entries) {
        std::vector<std::uint8_t> d;
        // Depths up to 8 bits index a palette of 2, 16 or 256 colours; 24 and 32 bits store the
        // colour in the pixel and have none.
        std::size_t colors = bits <= 8 ? (1u << bits) : 0;
        // The height is given as twice the width because an icon's header counts the colour rows
        // and the mask rows together. These fields take 20 bytes, and the five zeros after them
        // complete the 40.
        put32(d, 40), put32(d, w), put32(d, 2 * w), put16(d, 1), put16(d, bits), put32(d, 0);
        for (int i = 0; i < 5; ++i)
            put32(d, 0);
        // Palette entries lie in memory as blue, green, red, zero, so 0xFF0000 is red at index 0
        // and 0x0000FF is blue at index 1.
        for (std::size_t i = 0; i < colors; ++i)
            put32(d, i == 0 ? 0xFF0000u : i == 1 ? 0x0000FFu : 0);
        // Rows are padded to whole 4-byte units. A width of 48 at 4 bits is 192 bits, or 24 bytes;
        // its mask needs 6 bytes and takes 8.
        std::size_t stride = ((w * bits + 31) / 32) * 4, maskStride = ((w + 31) / 32) * 4;
        for (int y = w - 1; y >= 0; --y) { // bottom-up
            std::vector<std::uint8_t> row(stride, 0);
            for (int x = 0; x < w; ++x) {
                bool right = x >= w / 2;
                // Pixels are packed from the high bits down. At 4 bits, x = 17 falls in byte 8
                // with a shift of 0, the low half; at 1 bit it falls in byte 2 with a shift of 6.
                if (bits <= 8)
                    row[x * bits / 8] |=
                        static_cast<std::uint8_t>((right ? 1 : 0) << (8 - bits - (x * bits) % 8));
                else {
                    std::uint8_t* q = &row[x * (bits / 8)];
                    q[0] = right ? 0xFF : 0, q[1] = 0, q[2] = right ? 0 : 0xFF;
                    if (bits == 32)
                        q[3] = alphaOnly && y == 0 ? 0 : 0xFF;
                }
            }
            d.insert(d.end(), row.begin(), row.end());
        }
        for (int y = w - 1; y >= 0; --y) {
            std::vector<std::uint8_t> row(maskStride, 0);
            // With alphaOnly the mask stays all zero, so the alpha bytes are the sole sign of
            // transparency.
            if (y == 0 && !alphaOnly)
                std::fill(row.begin(), row.begin() + (w + 7) / 8, 0xFF);
            d.insert(d.end(), row.begin(), row.end());
        }
        images.push_back(std::move(d));
    }
    std::vector<std::uint8_t> f;
    put16(f, 0), put16(f, 1), put16(f, static_cast<unsigned>(entries.size()));
    // The first image follows the 6-byte header and one 16-byte record per entry: three entries
    // put it at 54.
    std::size_t offset = 6 + 16 * entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Width and height take one byte each, so sizes must stay below 256 here.
        f.push_back(static_cast<std::uint8_t>(entries[i].first)),
            f.push_back(static_cast<std::uint8_t>(entries[i].first));
        f.push_back(0), f.push_back(0), put16(f, 1), put16(f, static_cast<unsigned>(entries[i].second));
        put32(f, static_cast<unsigned>(images[i].size())), put32(f, static_cast<unsigned>(offset));
        offset += images[i].size();
    }
    for (const auto& d : images)
        f.insert(f.end(), d.begin(), d.end());
    return f;
}

HICON IconOf(std::vector<std::uint8_t> ico) {
    static int serial = 0;
    rsrc::Entry e;
    // The whole .ico, directory included, is stored as one RT_ICON entry, not split into a group
    // and separate images.
    e.key.typeId = RT_ICON;
    e.key.nameId = 1;
    e.data = std::move(ico);
    HMODULE m = rsrc::RegisterResourceBlob(rsrc::EncodeBlob(std::span<const rsrc::Entry>(&e, 1)),
                                           ("icon " + std::to_string(++serial)).c_str());
    return LoadIconA(m, MAKEINTRESOURCEA(1));
}

} // namespace

TEST(Resource, IconEntriesDecodeAtEveryDepthWithTheirMask) {
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        HICON icon = IconOf(MakeIco({{32, bits}}));
        ASSERT_TRUE(icon);
        gdi::Surface image, mask;
        ASSERT_TRUE(rsrc::DecodeIcon(icon, 32, image, mask));
        ASSERT_EQ(image.Width(), 32);
        ASSERT_EQ(image.Height(), 32);
        // Both sample points lie well below the transparent top row, on either side of the colour
        // split at x = 16.
        EXPECT_EQ(image.GetPixel(3, 20), RGB(255, 0, 0));
        EXPECT_EQ(image.GetPixel(28, 20), RGB(0, 0, 255));
        EXPECT_EQ(mask.Row(0)[5], 1u); // the top row is transparent: rows are bottom-up
        EXPECT_EQ(mask.Row(31)[5], 0u);
    }
    // Alpha alone marks transparency when the AND mask is empty.
    gdi::Surface image, mask;
    ASSERT_TRUE(rsrc::DecodeIcon(IconOf(MakeIco({{16, 32}}, true)), 16, image, mask));
    EXPECT_EQ(mask.Row(0)[3], 1u);
    EXPECT_EQ(mask.Row(1)[3], 0u);
}

TEST(Resource, IconEntryNearestTheSizeIsChosen) {
    HICON icon = IconOf(MakeIco({{16, 24}, {32, 8}, {48, 4}}));
    struct Case {
        int want, width;
    };
    // The nearest width wins, whatever its depth: 20 is 4 away from 16 and 12 from 32. 40 is 8
    // away from both 32 and 48, and the tie goes to the smaller. 64 is beyond them all and takes
    // 48.
    for (Case c : {Case{16, 16}, Case{20, 16}, Case{32, 32}, Case{40, 32}, Case{64, 48}}) {
        gdi::Surface image, mask;
        ASSERT_TRUE(rsrc::DecodeIcon(icon, c.want, image, mask)) << c.want;
        EXPECT_EQ(image.Width(), c.width) << c.want;
    }
    // Not an icon of ours, and not an .ico: nothing decodes.
    gdi::Surface image, mask;
    // The handle is the address of a local surface, which must be refused without being read as an
    // icon.
    EXPECT_FALSE(rsrc::DecodeIcon(reinterpret_cast<HICON>(&image), 32, image, mask));
    std::vector<std::uint8_t> junk(64, 0x41);
    EXPECT_FALSE(rsrc::DecodeIcon(IconOf(junk), 32, image, mask));
}

TEST(Resource, DrawIconPaintsTheDecodedImageThroughItsMask) {
    test::Machine machine;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(dc, 40, 40);
    SelectObject(dc, bmp);
    RECT all{0, 0, 40, 40};
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    FillRect(dc, &all, green);
    // Drawn at (4, 4), the icon covers 4 to 35 both ways and changes colour at x = 20. Point (10,
    // 4) is thus its pixel (6, 0), in the masked row.
    ASSERT_TRUE(DrawIcon(dc, 4, 4, IconOf(MakeIco({{32, 24}}))));
    EXPECT_EQ(GetPixel(dc, 6, 30), RGB(255, 0, 0));  // left half of the icon
    EXPECT_EQ(GetPixel(dc, 33, 30), RGB(0, 0, 255)); // right half
    EXPECT_EQ(GetPixel(dc, 10, 4), RGB(0, 255, 0));  // its top row is masked out
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 255, 0));   // outside the icon
    // The bitmap is still selected into the DC, so the DC goes first; a selected bitmap is not to
    // be deleted.
    DeleteDC(dc);
    DeleteObject(bmp);
    DeleteObject(green);
}
