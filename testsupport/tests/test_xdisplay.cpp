// The desktop-test harness itself, so that a failing desktop test points at the program and
// not at the harness: a private X server with its window manager, a real X client's window found,
// looked at, clicked and photographed; the UI probe's dump format read back.
#include "qp/test/guards.h"
#include "qp/test/uiprobe.h"
#include "qp/test/xdisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include <sys/stat.h>

using namespace qp::test;
using ::testing::ElementsAre;

TEST(XDisplay, RunsAnXClientThatTheUserSeesClicksAndCloses) {
    XDisplay display;
    if (!display.ServerStarted())
        GTEST_SKIP() << display.Error();
    ASSERT_TRUE(display.Started()) << display.Error();
    ChildProcess client({"xmessage", "-name", "harness-probe", "-center", "Harness check"},
                        {"DISPLAY=" + display.Name()});
    XWindow window = display.WaitForWindow("^harness-probe$", true);
    ASSERT_NE(window, 0u);
    XWindowInfo info = display.Info(window);
    EXPECT_TRUE(info.viewable);
    EXPECT_GT(info.rect.width, 20);
    EXPECT_GT(info.rect.height, 10);
    // The window manager framed it: the client sits below a title bar, not at the screen's top.
    EXPECT_GT(info.rect.y, 0);
    auto png = ScreenPath("harness", "xmessage");
    ASSERT_TRUE(display.Screenshot(png, info.rect));
    EXPECT_GT(display.Stats(png).deviation, 0.02);
    // The whole black screen is one flat colour.
    auto empty = ScreenPath("harness", "empty-corner");
    ASSERT_TRUE(display.Screenshot(empty, XRect{0, 0, 40, 40}));
    EXPECT_LT(display.Stats(empty).deviation, 0.001);
    // xmessage's "okay" button sits at the bottom left of its window; a click there ends it.
    display.Click(info.rect.x + 20, info.rect.y + info.rect.height - 12);
    for (int i = 0; i < 100 && client.Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(client.Running());
}

namespace {

// A server's socket, told apart from a later one at the same path by its inode and change time.
std::optional<std::pair<ino_t, std::int64_t>> SocketIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return std::pair{st.st_ino,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

} // namespace

TEST(XDisplay, ParallelDisplaysAreApartAndGoWithTheirFixture) {
    // Tests beside this one start servers too, and one may take the freed number at once: so the
    // display is gone when its socket is, or when the socket at its path is another server's.
    std::string socket;
    std::optional<std::pair<ino_t, std::int64_t>> identity;
    {
        XDisplay a, b;
        if (!a.ServerStarted() || !b.ServerStarted())
            GTEST_SKIP() << a.Error() << b.Error();
        EXPECT_NE(a.Name(), b.Name());
        socket = "/tmp/.X11-unix/X" + a.Name().substr(1);
        identity = SocketIdentity(socket);
        EXPECT_TRUE(identity);
    }
    EXPECT_NE(SocketIdentity(socket), identity);
}

TEST(XDisplay, SaysWhyWhereNoServerCanBeStarted) {
    ScopedEnv path("PATH", "/nonexistent");
    XDisplay display;
    EXPECT_FALSE(display.ServerStarted());
    EXPECT_FALSE(display.Started());
    EXPECT_THAT(display.Error(), ::testing::HasSubstr("Xvfb could not be started"));
}

TEST(UiProbeDump, ReadsTreesItemsAndEscapedTexts) {
    ProbeDump d(
        "# qp ui probe\n"
        "W 0 QWidget hwnd=1007c xid=400006 id=0 vis=1 map=1 min=0 en=1 geo=10,20,600,400 obj= "
        "text=Quintrel 2000 TIFF File\n"
        "W 1 QMenuBar hwnd=0 xid=0 id=0 vis=1 map=1 min=0 en=1 geo=10,20,600,19 obj= text=\n"
        "I 16,20,29,19 - &File\n"
        "I 51,20,32,19 cd &Edit\n"
        "W 1 QWidget hwnd=1008c xid=0 id=0 vis=1 map=1 min=0 en=1 geo=10,40,600,163 obj= text=\n"
        "W 2 QTreeWidget hwnd=100d4 xid=0 id=1009 vis=1 map=1 min=0 en=0 img=1f cut=1 geo=16,43,588,169 "
        "obj= text=\n"
        "I 17,62,150,14 - C:\\\\HOT\\\\QNDOC1.P_ | Printed\n"
        "W 0 QMenu hwnd=0 xid=0 id=0 vis=0 map=0 min=1 en=1 geo=0,0,100,30 obj=pop text=a\\tb\\nc\n");
    ASSERT_EQ(d.Widgets().size(), 5u);
    const ProbeWidget* frame = d.Window("TIFF File");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->hwnd, 0x1007cu);
    EXPECT_EQ(frame->xid, 0x400006u);
    EXPECT_EQ(frame->geo.width, 600);
    const ProbeWidget* bar = d.Child(*frame, "QMenuBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_THAT(ProbeDump::Texts(*bar), ElementsAre("&File", "&Edit"));
    EXPECT_EQ(ProbeDump::ItemOf(*bar, "Edit")->at.x, 51);
    EXPECT_TRUE(ProbeDump::ItemOf(*bar, "Edit")->checked);
    EXPECT_FALSE(ProbeDump::ItemOf(*bar, "Edit")->enabled);
    EXPECT_FALSE(ProbeDump::ItemOf(*bar, "File")->checked);
    EXPECT_TRUE(ProbeDump::ItemOf(*bar, "File")->enabled);
    const ProbeWidget* queue = d.Child(*frame, "QTreeWidget", 1009);
    ASSERT_NE(queue, nullptr);
    EXPECT_FALSE(queue->enabled);
    EXPECT_EQ(queue->image, 0x1fu);
    EXPECT_TRUE(queue->cut);
    EXPECT_FALSE(frame->cut);
    EXPECT_EQ(frame->image, 0u);
    EXPECT_EQ(d.Widgets()[static_cast<std::size_t>(queue->parent)].hwnd, 0x1008cu);
    EXPECT_THAT(ProbeDump::Texts(*queue), ElementsAre("C:\\HOT\\QNDOC1.P_ | Printed"));
    const ProbeWidget& menu = d.Widgets().back();
    EXPECT_EQ(menu.parent, -1);
    EXPECT_TRUE(menu.minimised);
    EXPECT_EQ(menu.object, "pop");
    EXPECT_EQ(menu.text, "a\tb\nc");
    EXPECT_EQ(d.OpenMenu(), nullptr); // not shown
    EXPECT_EQ(WithoutMnemonics("&Print PostScript File..."), "Print PostScript File...");
}
