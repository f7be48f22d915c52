// The built Tonvex on a private X display under Qt, started as the console starts it, with a
// calibration file on its command line: dialog 102 shows the curve of that file, and Enter
// (OK) writes the file back. The screenshot goes to build/screens/tonvex/ for a person to see.
#include "qp/com.h"
#include "qp/module.h"
#include "qp/test/machine.h"
#include "qp/test/uiprobe.h"
#include "qp/test/xdisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TonvexDesktop, DialogShowsTheFilesCurveAndOkWritesItBack) {
    qp::test::XDisplay display;
    if (!display.ServerStarted())
        GTEST_SKIP() << "no X display: " << display.Error();
    ASSERT_TRUE(display.Started()) << display.Error();
    qp::test::Machine machine;
    ASSERT_TRUE(qp::test::InstallDeliverables(machine, {"Kurvatel.so", "Tonvex"}));
    const qp::HMODULE control = qp::LoadLibraryA("C:\\QUINTREL\\Kurvatel.OCX");
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(reinterpret_cast<qp::DllRegisterServerFn>(qp::GetProcAddress(control, "DllRegisterServer"))(),
              qp::S_OK);
    const char* file = "C:\\QUINTREL\\Rastoon\\HI.DCF";
    machine.Write(file, "%%BlackHandles\n100 100\n50 70\n20 45\n0 0\n%%EndHandles\n"
                        "%%CyanHandles\n100 100\n50 70\n20 45\n0 0\n%%EndHandles\n");
    const fs::path log = machine.Root() / "tonvex.log";
    const qp::test::UiProbe probe(machine.Root() / "probe.txt");
    qp::test::ChildProcess editor({(qp::test::BinDir() / "Tonvex").string(), file},
                                  {"DISPLAY=" + display.Name(), "QUINTREL_UI=qt", "QP_UI=qt",
                                   "QT_QPA_PLATFORM=xcb", probe.Environment()},
                                  log);
    ASSERT_TRUE(editor.Started());
    const qp::test::XWindow window = display.WaitForWindow("Tonvex 5.0", true, 20000);
    ASSERT_NE(window, 0u) << qp::test::ReadHostFile(log);
    std::this_thread::sleep_for(1500ms); // the first tick loads the file, the control repaints
    display.Activate(window);
    std::this_thread::sleep_for(500ms);
    const fs::path png = qp::test::ScreenPath("tonvex", "dialog102");
    ASSERT_TRUE(display.Screenshot(png, window));
    EXPECT_GT(display.Stats(png).deviation, 0.02);
    // The user clicks OK where the real widget is.
    qp::test::ProbeDump dump;
    const auto okShown = [](const qp::test::ProbeDump& d) {
        const qp::test::ProbeWidget* w = d.Window("Tonvex 5.0");
        return w && d.Control(*w, 1);
    };
    ASSERT_TRUE(probe.WaitFor(okShown, 10000, &dump)) << dump.Text();
    const qp::test::XRect ok = dump.Control(*dump.Window("Tonvex 5.0"), 1)->geo;
    display.Click(ok.CenterX(), ok.CenterY());
    for (int i = 0; i < 100 && editor.Running(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(editor.Running()) << qp::test::ReadHostFile(log);
    const std::string written = machine.Read(file);
    EXPECT_EQ(written.substr(0, 29), "%%Tonvex 6.0 Calibration file") << written.substr(0, 200);
    EXPECT_NE(written.find("\n50 "), std::string::npos);
}
