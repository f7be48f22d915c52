// Start-up rules: the working-folder argument, the product-title rule and the UI language.
#include "ConsoleFolder.h"
#include "ripdeskapp.h"

#include "qp/registry.h"

#include <gtest/gtest.h>

using namespace ripdesk;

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
    EXPECT_EQ(LanguageIdForValue("ukenglish"), 9);
    EXPECT_EQ(LanguageIdForValue("GERMAN"), 7);
    EXPECT_EQ(LanguageIdForValue("Klingon"), 9);
    EXPECT_STREQ(LanguageLibraryFor(7), "GermanUI.DLL");
    EXPECT_STREQ(LanguageLibraryFor(0x0407), "GermanUI.DLL"); // sublanguage bits are ignored
    EXPECT_STREQ(LanguageLibraryFor(16), "ItalianUI.DLL");
    EXPECT_EQ(LanguageLibraryFor(17), nullptr); // Japanese: no library
}

TEST(StartUp, LanguageFromTheFirstKeyThatHoldsIt) {
    ConsoleFolder folder;
    EXPECT_EQ(ReadUiLanguage(), -1);
    qp::HKEY first = nullptr, second = nullptr;
    ASSERT_EQ(qp::RegCreateKeyExA(qp::HKEY_LOCAL_MACHINE, "Software\\Norvale", 0, nullptr, 0,
                                  qp::KEY_ALL_ACCESS, nullptr, &first, nullptr),
              0);
    ASSERT_EQ(qp::RegCreateKeyExA(qp::HKEY_LOCAL_MACHINE, "Software\\Norvale\\Quintrel 2000 Edition A\\5.3",
                                  0, nullptr, 0, qp::KEY_ALL_ACCESS, nullptr, &second, nullptr),
              0);
    const char value[] = "french";
    ASSERT_EQ(qp::RegSetValueExA(second, "Language", 0, qp::REG_SZ, reinterpret_cast<const qp::BYTE*>(value),
                                 sizeof value),
              0);
    EXPECT_EQ(ReadUiLanguage(), 12); // the first key opens but lacks the value
    qp::RegCloseKey(first);
    qp::RegCloseKey(second);
}
