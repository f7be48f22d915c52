// Defprint through the built library, as the printer class installer calls its vendor setup:
// the printer just installed becomes the default one.
#include "built_setutils.h"

#include "qp/spool.h"
#include "qp/spoolsetup.h"

#include <gtest/gtest.h>

namespace {

using SetDefaultPrinterFn = qp::BOOL(qp::HWND, qp::HINSTANCE, qp::LPCSTR, int);

TEST(Defprint, ANewPrinterBecomesTheDefault) {
    for (const char* preset : {"win2000", "winxp"}) {
        qp::test::Machine machine(preset);
        ASSERT_TRUE(qp::spool::AddLocalPrinter("First", "LPT1:"));
        ASSERT_TRUE(qp::SetDefaultPrinterA("First"));
        ASSERT_TRUE(qp::spool::AddLocalPrinter("Mervan K5", "FILE:"));
        setutils::test::Built lib("Defprint.so");
        auto* entry = lib.Get<SetDefaultPrinterFn>("SetDefaultPrinter");
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry(0, nullptr, "Mervan K5", 1)) << preset;
        char name[64] = {};
        qp::DWORD size = sizeof name;
        ASSERT_TRUE(qp::GetDefaultPrinterA(name, &size));
        EXPECT_STREQ(name, "Mervan K5") << preset;
        EXPECT_FALSE(entry(0, nullptr, "Nobody", 1)) << preset;
        EXPECT_FALSE(entry(0, nullptr, nullptr, 1)) << preset;
    }
}

} // namespace
