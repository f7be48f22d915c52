// Calibration entries and names, and the curve editor's command line.
#include "configurejob.h"

#include "qp/process.h"

#include <gtest/gtest.h>

using namespace ripdesk;

TEST(CalibrationNames, EntryRulesAndLength) {
    DeviceJobSettings s{};
    EXPECT_FALSE(CalibrationOn(s));
    EXPECT_TRUE(SetCalibrationFile(s, "Rastoon", "FFIT0.DCF"));
    EXPECT_STREQ(s.calibration, "^Rastoon\\FFIT0.DCF");
    EXPECT_TRUE(CalibrationOn(s));
    SetCalibrationOff(s);
    EXPECT_STREQ(s.calibration, "*Rastoon\\FFIT0.DCF");
    // A name that does not fit would be cut into another file's name: calibration stays off.
    EXPECT_FALSE(SetCalibrationFile(s, std::string(90, 'D'), "LONGNAME0.DCF"));
    EXPECT_FALSE(CalibrationOn(s));
}

TEST(CalibrationNames, EditorCommandLineKeepsABlankPathWhole) {
    const std::vector<std::string> argv = {"TONVEX.EXE", "Proof Printer\\retnirP foorP0.DCF"};
    EXPECT_EQ(qp::CommandLineToArgs(qp::QuoteCommandLine(argv)), argv);
}

TEST(CalibrationNames, EditorGetsTheEntryAfterItsFirstCharacter) {
    std::vector<std::vector<std::string>> started;
    {
        // The starter is the test's until the scope ends, also when an assertion ends it.
        struct StarterScope {
            explicit StarterScope(CurveEditorStarter starter) { SetCurveEditorStarter(std::move(starter)); }
            ~StarterScope() { SetCurveEditorStarter(nullptr); }
        } recording([&](const std::vector<std::string>& argv) { started.push_back(argv); });
        DeviceJobSettings s{};
        ASSERT_TRUE(SetCalibrationFile(s, "Print Dev", "HI.DCF"));
        StartCurveEditor(s);
    }
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"TONVEX.EXE", "Print Dev\\HI.DCF"}));
}
