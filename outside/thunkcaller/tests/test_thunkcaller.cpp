// Every export of the built Dibble, called by the 16-bit caller stand-in through the thunk
// stand-in: the chosen name lands in the caller's own segment, a buffer outside the segment is
// refused, capture handles cross back as 16-bit handles, and the resize answers.
#include "qp/test/machine.h"
#include "qp/test/run.h"

#include <gtest/gtest.h>

namespace {

TEST(ThunkCaller, EachExportServesTheSixteenBitCaller) {
    qp::test::Machine machine("win98");
    const auto log = machine.Root() / "caller.txt";
    ASSERT_EQ(qp::test::RunBuiltToEnd("ThunkCaller", {qp::test::BuiltFile("Dibble.so").string()},
                                      machine.Root(), {"QUINTREL_UI=headless"}, log),
              0)
        << qp::test::ReadHostFile(log);
    const std::string out = qp::test::ReadHostFile(log);
    for (const char* line : {
             "open 1 C:\\PICTURES\\LOGO.BMP asked=Open Picture|Bitmaps|1|1\n",
             "open-outside 0 asked=\n",
             "capture 0\n",
             "capture 10828\n", // the first window, 0x2A4C
             "captured 1\n",
             "release 1 captured 0\n",
             "resize 1 7 7 9\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

} // namespace
