// The small text routines of the interpreter host and the engine.
#include "jawssupp.h"
#include "jobqueue.h"
#include "ripengine.h"

#include <gtest/gtest.h>

using namespace ripdesk;

// Runs fixed inputs through the hex, path and status text helpers and compares the results with
// exact expected strings. The cases concentrate on the edges: malformed hex, a null path,
// parentheses inside a path and unlisted result codes. No state passes between the tests, so they
// can run in any order.
TEST(TextRoutines, DecodeHexString) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"<48656C6C6F>", "Hello"}, {"<414>", "A"}, {"(Hello)", "(Hello)"}, {"<4G>", "@"},
        {"<6869\r>", "hi"},        {"<>", ""},     {"<41", "A"},           {"<4142>tail", "AB"},
        {"<00414243>", ""},
    };
    for (const Case& c : cases) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", c.in);
        // Decoding overwrites its argument, so the literal is first copied into a writable buffer.
        // "<4G>" gives 0x40, "@", because a bad digit counts as zero.
        DecodeHexString(text);
        EXPECT_EQ(std::string(text), c.out) << c.in;
    }
    // 600 digits make 300 pairs of 0x44, yet 255 characters are expected, which pins the length
    // limit.
    std::string many = "<" + std::string(600, '4') + ">";
    DecodeHexString(many.data());
    EXPECT_EQ(std::string(many.c_str()), std::string(255, 'D'));
}

TEST(TextRoutines, HexPairToByte) {
    EXPECT_EQ(HexPairToByte("4g"), 0x40);
    EXPECT_EQ(HexPairToByte("ff"), 0xFF);
    EXPECT_EQ(HexPairToByte("zz"), 0x00);
}

TEST(TextRoutines, PathsInPostScriptCannotEndTheString) {
    EXPECT_EQ(ToForwardSlashes("C:\\SPOOL\\QNDOC7.P_"), "C:/SPOOL/QNDOC7.P_");
    EXPECT_EQ(ToForwardSlashes(nullptr), "");
    EXPECT_EQ(PostScriptPathString("C:\\SPOOL\\QNDOC7.P_"), "C:/SPOOL/QNDOC7.P_");
    // An unescaped ")" would end the PostScript string early and let the rest run as code.
    EXPECT_EQ(PostScriptPathString("C:\\a) (x) run (b"), "C:/a\\) \\(x\\) run \\(b");
    EXPECT_EQ(PostScriptPathString("/tmp/back\\slash"), "/tmp/back/slash");
}

TEST(TextRoutines, PdfStartLine) {
    EXPECT_EQ(PdfStartLine("C:\\SPOOL\\QNDOC7.P_"), "(C:/SPOOL/QNDOC7.P_) PDFrun\r\n");
}

TEST(TextRoutines, ResultTexts) {
    EXPECT_EQ(InterpreterResultText(0), "OK");
    EXPECT_EQ(InterpreterResultText(12), "JAWS internal error... Out Of Disk Space!");
    EXPECT_EQ(InterpreterResultText(14), "JAWS internal error...  Invalid Call");
    EXPECT_EQ(InterpreterResultText(15), "JAWS internal error... 15");
    EXPECT_EQ(InterpreterResultText(-1), "JAWS internal error... -1");
}
