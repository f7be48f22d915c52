// Start-up rules: the working-folder argument, the product-title rule and the UI language.
#include "ConsoleFolder.h"
#include "consoleresources.h"
#include "mainframe.h"
#include "ripdeskapp.h"

#include "qp/registry.h"
#include "qp/ui.h"

#include <gtest/gtest.h>

using namespace ripdesk;

// The marker counts wherever it stands in the argument, and the folder runs from there to the
// first "|" or space: "QNCHDIR:/tmp/a b" gives "/tmp/a". Without a marker, or with nothing after
// it, the result is empty.
TEST(StartUp, WorkingFolderArgument) {
    struct Case {
        const char* argument;
        const char* folder;
    } cases[] = {
        {"QNCHDIR:C:\\RIP|more", "C:\\RIP"},
        {"QNCHDIR:/tmp/a b", "/tmp/a"},
        {"xQNCHDIR:C:\\X", "C:\\X"},
        {"C:\\JOBS\\A.PS", ""},
        {"QNCHDIR:", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseChdirArgument(c.argument), c.folder) << c.argument;
}

// Letter case is ignored, but the titles match in different ways: "Quintrel 2000" has to open the
// title, "Quintrel PDF 2000" has to be all of it, and "Quintrel PC 5.1" may stand anywhere inside.
TEST(StartUp, ProductTitles) {
    struct Case {
        const char* title;
        bool console;
    } cases[] = {
        {"Quintrel 2000 TIFF File", true}, {"quintrel pdf 2000", true},   {"Quintrel PDF 2000 x", false},
        {"My Quintrel 2000", false},       {"x Quintrel PC 5.1 y", true}, {"Quintrel PC 2000", false},
        {"QUINTREL EDITION D", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsConsoleTitle(c.title), c.console) << c.title;
}

TEST(StartUp, LanguageValuesAndLibraries) {
    // The results are Windows primary language ids, 9 for English and 7 for German. Names match in
    // either case, and an unknown name falls back to English.
    EXPECT_EQ(LanguageIdForValue("ukenglish"), 9);
    EXPECT_EQ(LanguageIdForValue("GERMAN"), 7);
    EXPECT_EQ(LanguageIdForValue("Klingon"), 9);
    EXPECT_STREQ(LanguageLibraryFor(7), "GermanUI.DLL");
    // The primary language is the low ten bits: 0x0407 is 0x0400 plus 7, so it selects the same
    // library as 7.
    EXPECT_STREQ(LanguageLibraryFor(0x0407), "GermanUI.DLL"); // sublanguage bits are ignored
    EXPECT_STREQ(LanguageLibraryFor(16), "ItalianUI.DLL");
    EXPECT_EQ(LanguageLibraryFor(17), nullptr); // Japanese: no library
}

TEST(StartUp, LanguageFromTheFirstKeyThatHoldsIt) {
    ConsoleFolder folder;
    // With no key present the result is -1, distinct from the 9 that an unknown language name
    // gives.
    EXPECT_EQ(ReadUiLanguage(), -1);
    qp::HKEY first = nullptr, second = nullptr;
    ASSERT_EQ(qp::RegCreateKeyExA(qp::HKEY_LOCAL_MACHINE, "Software\\Norvale", 0, nullptr, 0,
                                  qp::KEY_ALL_ACCESS, nullptr, &first, nullptr),
              0);
    ASSERT_EQ(qp::RegCreateKeyExA(qp::HKEY_LOCAL_MACHINE, "Software\\Norvale\\Quintrel 2000 Edition A\\5.3",
                                  0, nullptr, 0, qp::KEY_ALL_ACCESS, nullptr, &second, nullptr),
              0);
    // sizeof counts the closing zero, which belongs to the data of a REG_SZ value: "french" is
    // stored as 7 bytes.
    const char value[] = "french";
    ASSERT_EQ(qp::RegSetValueExA(second, "Language", 0, qp::REG_SZ, reinterpret_cast<const qp::BYTE*>(value),
                                 sizeof value),
              0);
    EXPECT_EQ(ReadUiLanguage(), 12); // the first key opens but lacks the value
    qp::RegCloseKey(first);
    qp::RegCloseKey(second);
}

namespace {

// The console's own resources again after a test that chose a language library.
struct LanguageGuard {
    // A destructor also runs when a failed ASSERT leaves the test early, so later tests do not get
    // the library's texts.
    ~LanguageGuard() { UseLanguageResources(nullptr); }
};

std::string MenuText(qp::HMENU menu, int position) {
    // Zeroed, so a failed call yields an empty string; longer text is cut at 127 characters.
    char text[128] = {};
    qp::GetMenuStringA(menu, static_cast<qp::UINT>(position), text, sizeof text, qp::MF_BYPOSITION);
    return text;
}

} // namespace

TEST(StartUp, TheLanguageLibrarysInstanceBecomesTheResourceHandle) {
    ConsoleFolder folder;
    // Declared after folder and so destroyed before it: the console's own resources are back
    // before the folder object goes.
    LanguageGuard guard;
    // The console's own resources first.
    EXPECT_EQ(ConsoleText(kStrPurgeQueue), "Are you sure you want to delete all jobs?");
    // The test library takes the file name that belongs to language id 7, the one the value
    // "German" leads to.
    fs::copy_file(FixtureDir() / "RipDeskTestLang.so", folder / "GermanUI.DLL");
    qp::HKEY key = nullptr;
    ASSERT_EQ(qp::RegCreateKeyExA(qp::HKEY_LOCAL_MACHINE, "Software\\Norvale", 0, nullptr, 0,
                                  qp::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    const char value[] = "German";
    ASSERT_EQ(qp::RegSetValueExA(key, "Language", 0, qp::REG_SZ, reinterpret_cast<const qp::BYTE*>(value),
                                 sizeof value),
              0);
    qp::RegCloseKey(key);
    // Both the library file and the registry value must be in place before this call, which uses
    // them to choose the language.
    LoadUiLanguageLibrary();
    ASSERT_NE(LanguageResources(), nullptr);
    // Strings, the queue's state texts and the frame's menu and caption come from the library;
    // what it lacks comes from the console's own table.
    EXPECT_EQ(ConsoleText(kStrPurgeQueue), "Sollen wirklich alle Jobs entfernt werden?");
    EXPECT_EQ(QueueStateText(kJobWaiting), "Wartend");
    EXPECT_EQ(QueueStateText(kJobPrinted), "Printed");
    EXPECT_EQ(ConsoleText(kStrDeleteSelected), "Are you sure you want to delete the selected item(s)");
    folder.Start();
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    qp::HMENU menu = qp::GetMenu(frame.Window());
    // A single menu entry shows that the library's menu replaced the console's own and was not
    // added to it.
    EXPECT_EQ(qp::GetMenuItemCount(menu), 1);
    EXPECT_EQ(MenuText(menu, 0), "&Datei");
    char caption[128] = {};
    qp::GetWindowTextA(frame.Window(), caption, sizeof caption);
    EXPECT_STREQ(caption, "Quintrel PC 2000 (Testsprache)");
    frame.DestroyWindow();
}
