// The spot colour dialogs as the user sees them: shown by the Qt back end on the test's own X
// display, filled by their handlers or by the keys a user presses, and saved as screenshots
// under build/screens/spotcolours/.
#include "devicehost.h"
#include "spotdialogs.h"

#include "qp/module.h"
#include "qp/process.h"
#include "qp/sync.h"
#include "qp/test/guards.h"
#include "qp/test/xdisplay.h"
#include "qp/ui.h"
#include "qp/ui_test.h"
#include "qp/window.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

using namespace quintrel::device;
using devicetest::MachineFolder;
namespace uit = qp::ui::test;

namespace {

qp::test::XDisplay& TestDisplay() {
    static qp::test::XDisplay display;
    return display;
}

std::string Screen(const char* name) {
    const auto dir = qp::test::BinDir().parent_path() / "screens" / "spotcolours";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// The driver's scripts and windows, forgotten before and after the test.
struct UiReset {
    UiReset() { uit::Reset(); }
    ~UiReset() { uit::Reset(); }
    UiReset(const UiReset&) = delete;
    UiReset& operator=(const UiReset&) = delete;
};

class SpotDialogsOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestDisplay().Started())
            GTEST_SKIP() << TestDisplay().Error();
        m.Write("Rastoon/SPOTCOLOR.CFG", "Rubine|0.000|100.000|0.000|0.000|C\r\n"
                                         "Warm Gray|0.000|5.000|10.000|30.000|C\r\n"
                                         "Leaf|20.000|160.000|40.000|0.000|R\r\n");
    }
    qp::test::ScopedEnv m_Display{"DISPLAY", TestDisplay().Name()};
    qp::test::ScopedEnv m_Platform{"QT_QPA_PLATFORM", "xcb"};
    qp::test::ScopedEnv m_Backend{"QUINTREL_UI", "qt"};
    qp::test::ScopedEnv m_Bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    MachineFolder m;
    UiReset m_Driver;
};

} // namespace

TEST_F(SpotDialogsOnX, BothDialogsShowTheirControls) {
    SpotColorLibrary library("Rastoon");
    bool grabbed = false, grabbedAdd = false;
    uit::OnDialog(CSpotColorConfigDialog::kTemplate, [&](uit::Dialog& d) {
        d.Select(IDC_SPOT_LIST, "Warm Gray");
        d.RunUntilIdle();
        ASSERT_STREQ(qp::ui::BackendName(), "qt");
        grabbed = uit::Grab(d.Hwnd(), Screen("spotcolorconfig.png"));
        uit::OnDialog(CAddSpotColorDialog::kTemplate, [&](uit::Dialog& add) {
            add.SetText(IDC_SPOT_NAME, "Sea Blue");
            add.Click(IDC_SPOT_LAB);
            add.SetText(IDC_SPOT_VALUE1, "45");
            add.SetText(IDC_SPOT_VALUE1 + 1, "-12.5");
            add.SetText(IDC_SPOT_VALUE1 + 2, "-40");
            add.RunUntilIdle();
            grabbedAdd = uit::Grab(add.Hwnd(), Screen("addspotcolor.png"));
            add.Cancel();
        });
        d.Click(IDC_SPOT_ADD);
        d.Cancel();
    });
    EXPECT_EQ(ShowSpotColorConfig(library, 0), qp::IDCANCEL);
    EXPECT_TRUE(grabbed);
    EXPECT_TRUE(grabbedAdd);
}

namespace {

// The job's interpreter thread as the console runs it: it holds a lock of the console's (the
// queue's, say) while it feeds the device, as the console's threads do.
struct InterpreterThread {
    qp::CRITICAL_SECTION lock{};
    std::atomic<bool> holding{false};
    InterpreterThread() { qp::InitializeCriticalSection(&lock); }
    ~InterpreterThread() { qp::DeleteCriticalSection(&lock); }
    InterpreterThread(const InterpreterThread&) = delete;
    InterpreterThread& operator=(const InterpreterThread&) = delete;
};

} // namespace

// A plate of a spot colour the library lacks, in a Make Composite job of the built TIFF device:
// the device asks on the interpreter thread, which holds a console lock that the UI thread is
// waiting for. The question box and then Add Spot Color appear on the X display all the same;
// the user answers Yes, types the colour's CMYK values and clicks OK, and the colour is in
// the device's SPOTCOLOR.CFG and the composite job is queued.
TEST_F(SpotDialogsOnX, TheInterpreterThreadAsksForAnUnknownSpotAndTheUserDefinesIt) {
    using devicetest::DeviceLibrary;
    m.ShipDeviceFolder("Rastoon");
    m.Write("Rastoon/SPOTCOLOR.CFG", "");
    DeviceLibrary device("Rastoon.so");
    ASSERT_TRUE(device.Loaded());
    DeviceJobSettings record{};
    InterpreterStartRecord start{};
    devicetest::StartTiffCompositePass(device, record, start);

    // This thread is the UI thread: the console's main window belongs to it.
    const qp::HWND frame =
        qp::CreateWindowExA(0, "STATIC", "Console", qp::WS_OVERLAPPEDWINDOW | qp::WS_VISIBLE, 0, 0, 320, 200,
                            0, 0, nullptr, nullptr);
    ASSERT_NE(frame, qp::HWND(0));
    ASSERT_TRUE(qp::ui::IsUiThread());
    ASSERT_STREQ(qp::ui::BackendName(), "qt");
    InterpreterThread interpreter;
    std::thread job([&] {
        qp::EnterCriticalSection(&interpreter.lock);
        interpreter.holding = true;
        devicetest::SendGrayPlate(device, "Cyan", 255, 16, 4, 2);
        devicetest::SendGrayPlate(device, "Sea Blue", 255, 16, 4, 2);
        std::string none;
        device.ParserFunc(PARSER_EOF, none.data());
        qp::LeaveCriticalSection(&interpreter.lock);
    });
    // The user's hands on the X display.
    bool asked = false, defined = false;
    const auto question = qp::test::ScreenPath("spotcolours", "question"),
               add = qp::test::ScreenPath("spotcolours", "addspotcolor");
    std::thread user([&] {
        const qp::test::XDisplay& x = TestDisplay();
        const qp::test::XWindow box = x.WaitForWindow("^Quintrel$", true, 20000);
        if (!box)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        asked = x.Screenshot(question, box);
        x.Activate(box);
        x.Key("Return");
        const qp::test::XWindow dialog = x.WaitForWindow("^Add Spot Color$", true, 20000);
        if (!dialog)
            return;
        x.Activate(dialog);
        for (const char* value : {"0", "100", "100", "0"}) {
            x.Key("Tab");
            x.Key("ctrl+a");
            x.Type(value);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        defined = x.Screenshot(add, dialog);
        // OK, where the template puts it: (96, 104) to (142, 118) of 200 x 124 dialog units.
        const qp::test::XRect r = x.Info(dialog).rect;
        x.Click(r.x + r.width * 119 / 200, r.y + r.height * 111 / 124);
    });
    while (!interpreter.holding)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The UI thread blocks on the lock the interpreter thread holds while it asks.
    qp::EnterCriticalSection(&interpreter.lock);
    qp::LeaveCriticalSection(&interpreter.lock);
    job.join();
    user.join();
    EXPECT_TRUE(asked) << "no question box on the display";
    EXPECT_TRUE(defined) << "no Add Spot Color dialog on the display";
    EXPECT_GT(TestDisplay().Stats(question).deviation, 0.05);
    EXPECT_GT(TestDisplay().Stats(add).deviation, 0.05);

    EXPECT_EQ(qp::test::ReadHostFile(m.Work() / "Rastoon" / "SPOTCOLOR.CFG"),
              "Sea Blue|0.000|100.000|100.000|0.000|C\r\n");
    std::array<char, 64> post{};
    int32_t length = 0;
    device.PrinterPostJob(post.data(), post.size(), &length, &record);
    EXPECT_EQ(devicetest::Calls().queued.size(), 1u);
    qp::DestroyWindow(frame);
}

// The spot colour dialogs of the file devices' language libraries as their users see them:
// shown from the library's own templates, saved for a person to check that the translated
// texts fit their controls.
TEST_F(SpotDialogsOnX, TheTranslatedDialogsShowTheirTexts) {
    struct Language {
        const char* library;
        const char* configCaption;
        const char* addCaption;
    };
    const Language languages[] = {
        {"RastoonGRUI.so", "Schmuckfarben-Konfiguration", "Schmuckfarbe hinzuf\xFCgen"},
        {"RastoonFRUI.so", "Configuration des couleurs d'accompagnement",
         "Ajouter une couleur d'accompagnement"},
        {"VellixITUI.so", "Configurazione colori spot", "Aggiungi colore spot"},
        {"VellixSPUI.so", "Configuraci\xF3n de colores directos",
         "A\xF1"
         "adir color directo"},
    };
    for (const Language& l : languages) {
        const qp::HMODULE module = qp::LoadLibraryA(qp::test::BuiltFile(l.library).string().c_str());
        ASSERT_NE(module, nullptr) << l.library;
        for (const auto& [id, caption] : {std::pair{CSpotColorConfigDialog::kTemplate, l.configCaption},
                                          {CAddSpotColorDialog::kTemplate, l.addCaption}}) {
            const qp::HWND dialog = qp::CreateDialogParamA(module, qp::MAKEINTRESOURCEA(id), 0, nullptr, 0);
            ASSERT_NE(dialog, qp::HWND(0)) << l.library << " dialog " << id;
            qp::ShowWindow(dialog, qp::SW_SHOW);
            uit::Dialog shown(dialog);
            shown.RunUntilIdle();
            const std::string name = l.library;
            const std::string png =
                Screen((name.substr(0, name.find('.')) + "-" + std::to_string(id) + ".png").c_str());
            char text[256] = {};
            qp::GetWindowTextA(dialog, text, sizeof text);
            EXPECT_STREQ(text, caption) << l.library;
            ASSERT_TRUE(uit::Grab(dialog, png)) << png;
            EXPECT_GT(TestDisplay().Stats(png).deviation, 0.05) << png;
            qp::DestroyWindow(dialog);
        }
        qp::FreeLibrary(module);
    }
}
