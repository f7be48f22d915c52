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
#include <cstdlib>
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
    // Registered as an installer registers it, by the library's own entry.
    const std::string regsvr =
        "'" + (qp::test::BinDir() / "Qregsvr").string() + "' 'C:\\QUINTREL\\Kurvatel.OCX'";
    ASSERT_EQ(std::system(regsvr.c_str()), 0);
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
    // The user drags the cyan 50 % knot down to 30 % on the real widget, then clicks OK.
    qp::test::ProbeDump dump;
    const auto shown = [](const qp::test::ProbeDump& d) {
        const qp::test::ProbeWidget* w = d.Window("Tonvex 5.0");
        return w && d.Control(*w, 1) && d.Control(*w, 1000);
    };
    ASSERT_TRUE(probe.WaitFor(shown, 10000, &dump)) << dump.Text();
    const qp::test::XRect graph = dump.Control(*dump.Window("Tonvex 5.0"), 1000)->geo;
    const qp::test::XRect ok = dump.Control(*dump.Window("Tonvex 5.0"), 1)->geo;
    const int x = graph.x + 128 * (graph.width - 1) / 255;
    const int y30 = graph.y + (graph.height - 1) - 77 * (graph.height - 1) / 255;
    const auto at = [](int v) { return std::to_string(v); };
    EXPECT_EQ(display
                  .Run({"xdotool", "mousemove", at(x), at(graph.y + 20), "mousedown", "1", "mousemove", at(x),
                        at(y30 - 20), "mousemove", at(x), at(y30), "mouseup", "1"})
                  .status,
              0);
    std::this_thread::sleep_for(1000ms); // the next ticks refresh the fields
    ASSERT_TRUE(display.Screenshot(qp::test::ScreenPath("tonvex", "dragged"), window));
    display.Click(ok.CenterX(), ok.CenterY());
    for (int i = 0; i < 100 && editor.Running(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(editor.Running()) << qp::test::ReadHostFile(log);
    const std::string written = machine.Read(file);
    EXPECT_EQ(written.substr(0, 29), "%%Tonvex 6.0 Calibration file") << written.substr(0, 200);
    const std::size_t cyan = written.find("%%CyanHandles\n");
    ASSERT_NE(cyan, std::string::npos);
    int out = -1;
    const std::size_t knot = written.find("\n50 ", cyan);
    ASSERT_NE(knot, std::string::npos);
    out = std::atoi(written.c_str() + knot + 4);
    EXPECT_LE(std::abs(out - 30), 2) << written.substr(cyan, 80);
}
