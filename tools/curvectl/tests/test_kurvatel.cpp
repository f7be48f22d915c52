// The built Kurvatel.so, registered and made by its class identifier as a container makes it,
// driven through its dispatch table (the Array command channel) and its view table (paint and
// mouse at the control's fixed pixel size).
#include "kurvatel_api.h"

#include "qp/com.h"
#include "qp/error.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kHeight = kKurvatelHeight;

// A machine with Kurvatel installed and registered through its own DllRegisterServer.
class KurvatelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qp::test::InstallDeliverables(machine, {"Kurvatel.so"}));
        module = qp::LoadLibraryA("C:\\QUINTREL\\Kurvatel.OCX");
        ASSERT_NE(module, nullptr);
        auto reg = reinterpret_cast<qp::DllRegisterServerFn>(qp::GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), qp::S_OK);
        ASSERT_EQ(qp::CoInitialize(nullptr), qp::S_OK);
        ASSERT_TRUE(qp::SUCCEEDED(qp::CoCreateInstance(Clsid(), nullptr, qp::CLSCTX_INPROC_SERVER,
                                                       qp::IID_IDispatch, dispatch.Out())));
        ASSERT_TRUE(qp::SUCCEEDED(dispatch->QueryInterface(qp::IID_IViewObject, view.Out())));
    }
    void TearDown() override {
        view.Reset();
        dispatch.Reset();
        qp::CoFreeUnusedLibraries();
        qp::CoUninitialize();
        if (module)
            qp::FreeLibrary(module);
    }
    static qp::CLSID Clsid() { return *qp::ParseGuid(KURVATEL_CLSID_TEXT); }

    int Cmd(int row, int col = 0) {
        const qp::VARIANT args[] = {qp::VARIANT::I2(static_cast<qp::SHORT>(row)),
                                    qp::VARIANT::I2(static_cast<qp::SHORT>(col))};
        qp::VARIANT out;
        EXPECT_EQ(dispatch->Invoke(kKurvatelDispArray, qp::DispKind::Get, args, &out), qp::S_OK);
        EXPECT_EQ(out.type, qp::VARIANT::Type::I2);
        return out.iVal;
    }
    void SetKnot(int in, int out) {
        Cmd(kSetInputPercent, in);
        EXPECT_EQ(Cmd(kSetOutputPercent, out), 0);
    }
    float Sample(int level) {
        const auto low = static_cast<std::uint16_t>(Cmd(kGetSampleLowWord, level));
        const auto high = static_cast<std::uint16_t>(Cmd(kGetSampleHighWord, level));
        return std::bit_cast<float>(static_cast<std::uint32_t>(high) << 16 | low);
    }
    // The screen point of a level pair (the control maps 0..255 onto its pixels).
    static qp::POINT At(double x, double y) {
        return {static_cast<int>(x * (kKurvatelWidth - 1) / 255.0 + 0.5),
                static_cast<int>(kHeight - 1 - y * (kHeight - 1) / 255.0 + 0.5)};
    }
    qp::gdi::Surface Painted() {
        qp::gdi::Surface s(kKurvatelWidth, kHeight);
        auto painter = qp::ui::MakeRasterPainter(s);
        view->Paint(*painter, {0, 0, kKurvatelWidth, kHeight});
        return s;
    }

    qp::test::Machine machine;
    qp::HMODULE module = nullptr;
    qp::ComPtr<qp::IDispatch> dispatch;
    qp::ComPtr<qp::IViewObject> view;
};

} // namespace

TEST_F(KurvatelTest, RegistrationWritesTheClassKeysAndUnregistrationRemovesThem) {
    const std::string key = "CLSID\\" KURVATEL_CLSID_TEXT;
    EXPECT_EQ(qp::RegReadString(qp::HKEY_CLASSES_ROOT, key + "\\InprocServer32", ""),
              "C:\\QUINTREL\\Kurvatel.OCX");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_CLASSES_ROOT, key + "\\ProgID", ""), "KURVATEL.KurvatelCtrl.1");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_CLASSES_ROOT, "KURVATEL.KurvatelCtrl.1\\CLSID", ""),
              KURVATEL_CLSID_TEXT);
    EXPECT_EQ(qp::RegReadString(qp::HKEY_CLASSES_ROOT, key + "\\TypeLib", ""),
              "{3E6B90A0-5C27-4B1D-A9E4-7F20D1C86B35}");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_CLASSES_ROOT, key, ""), "Kurvatel Control");
    auto unreg = reinterpret_cast<qp::DllRegisterServerFn>(qp::GetProcAddress(module, "DllUnregisterServer"));
    ASSERT_EQ(unreg(), qp::S_OK);
    qp::HKEY k = nullptr;
    EXPECT_NE(qp::RegOpenKeyExA(qp::HKEY_CLASSES_ROOT, key.c_str(), 0, qp::KEY_READ, &k), qp::ERROR_SUCCESS);
    qp::ComPtr<qp::IUnknown> none;
    EXPECT_EQ(qp::CoCreateInstance(Clsid(), nullptr, qp::CLSCTX_INPROC_SERVER, qp::IID_IUnknown, none.Out()),
              qp::REGDB_E_CLASSNOTREG);
}

// A machine set up by Qmachine install can open the curve editor: the control registers itself
// as it is installed.
TEST(KurvatelInstall, QmachineInstallRegistersTheControl) {
    qp::test::Machine machine;
    const auto manifest = qp::test::SourceDir() / "data" / "manifest.d" / "curves.manifest";
    const std::string cmd = "'" + qp::test::BuiltFile("Qmachine").string() + "' --root '" +
                            machine.Root().string() + "' install '" + manifest.string() + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(qp::RegReadString(qp::HKEY_CLASSES_ROOT, "CLSID\\" KURVATEL_CLSID_TEXT "\\InprocServer32", ""),
              "C:\\QUINTREL\\Kurvatel.OCX");
}

TEST_F(KurvatelTest, ActivationAnswersTheStandardCodes) {
    qp::ComPtr<qp::IUnknown> out;
    EXPECT_EQ(
        qp::CoCreateInstance(Clsid(), nullptr, qp::CLSCTX_INPROC_SERVER, qp::IID_IClassFactory, out.Out()),
        qp::E_NOINTERFACE);
    const qp::CLSID other = *qp::ParseGuid("{3E6B90A9-5C27-4B1D-A9E4-7F20D1C86B35}");
    EXPECT_EQ(qp::CoCreateInstance(other, nullptr, qp::CLSCTX_INPROC_SERVER, qp::IID_IUnknown, out.Out()),
              qp::REGDB_E_CLASSNOTREG);
    // A class whose key names this library, which does not serve it.
    qp::RegWriteString(qp::HKEY_CLASSES_ROOT, "CLSID\\" + qp::GuidText(other) + "\\InprocServer32", "",
                       "C:\\QUINTREL\\Kurvatel.OCX");
    EXPECT_EQ(qp::CoCreateInstance(other, nullptr, qp::CLSCTX_INPROC_SERVER, qp::IID_IUnknown, out.Out()),
              qp::CLASS_E_CLASSNOTAVAILABLE);
    qp::RegWriteString(qp::HKEY_CLASSES_ROOT, "CLSID\\" + qp::GuidText(other) + "\\InprocServer32", "",
                       "C:\\QUINTREL\\Missing.OCX");
    EXPECT_EQ(qp::CoCreateInstance(other, nullptr, qp::CLSCTX_INPROC_SERVER, qp::IID_IUnknown, out.Out()),
              qp::CO_E_DLLNOTFOUND);
    // Properties: the grid colour's default, and a put that reads back.
    qp::VARIANT color;
    ASSERT_EQ(dispatch->Invoke(kKurvatelDispGridColor, qp::DispKind::Get, {}, &color), qp::S_OK);
    EXPECT_EQ(color.lVal, 0xAFAFAF);
    const qp::VARIANT foo[] = {qp::VARIANT::I4(7)};
    ASSERT_EQ(dispatch->Invoke(kKurvatelDispFooBar, qp::DispKind::Put, foo, nullptr), qp::S_OK);
    ASSERT_EQ(dispatch->Invoke(kKurvatelDispFooBar, qp::DispKind::Get, {}, &color), qp::S_OK);
    EXPECT_EQ(color.lVal, 7);
    EXPECT_EQ(dispatch->Invoke(99, qp::DispKind::Get, {}, &color), qp::DISP_E_MEMBERNOTFOUND);
}

TEST_F(KurvatelTest, LibraryUnloadsOnlyWhenNoControlIsLeft) {
    qp::CoFreeUnusedLibraries();
    EXPECT_NE(qp::GetModuleHandleA("Kurvatel.OCX"), nullptr);
    view.Reset();
    dispatch.Reset();
    qp::FreeLibrary(module); // the test's own reference
    module = nullptr;
    qp::CoFreeUnusedLibraries();
    EXPECT_EQ(qp::GetModuleHandleA("Kurvatel.OCX"), nullptr);
}

TEST_F(KurvatelTest, PercentCommandsWorkOnKnotsQuantisedByThePixelSize) {
    Cmd(kResetCurves);
    EXPECT_EQ(Cmd(kGetKnotCount), 2);
    EXPECT_EQ(Cmd(kGetOutputAtPercent, 50), 50);
    SetKnot(50, 70);
    EXPECT_EQ(Cmd(kGetKnotCount), 3);
    const int out = Cmd(kGetOutputAtPercent, 50);
    EXPECT_TRUE(out == 70 || out == 69) << out;
    const int knot = Cmd(kGetKnotOutputAtPercent, 50);
    EXPECT_TRUE(knot == 70 || knot == 69) << knot;
    EXPECT_EQ(Cmd(kGetKnotOutputAtPercent, 50), -1); // the same knot again
    // Setting the same percent again moves that knot, it adds none.
    SetKnot(50, 30);
    EXPECT_EQ(Cmd(kGetKnotCount), 3);
    EXPECT_LE(std::abs(Cmd(kGetOutputAtPercent, 50) - 30), 1);
    // The float sample in two halves: the ends of the straight line's neighbours stay fixed.
    EXPECT_FLOAT_EQ(Sample(0), 0.0f);
    EXPECT_FLOAT_EQ(Sample(255), 1.0f);
    // Each curve is its own; all-same copies the current one to the others.
    Cmd(kSelectCurve, 1);
    EXPECT_EQ(Cmd(kGetKnotCount), 2);
    Cmd(kSelectCurve, 0);
    Cmd(kSetAllSame, 1);
    Cmd(kSelectCurve, 3);
    EXPECT_EQ(Cmd(kGetKnotCount), 3);
    // Arguments out of range do nothing.
    EXPECT_EQ(Cmd(kSelectCurve, 4), 0);
    EXPECT_EQ(Cmd(kGetOutputAtPercent, 101), 0);
    EXPECT_EQ(Cmd(kGetSampleLowWord, 256), 0);
    EXPECT_EQ(Cmd(42), 0);
}

TEST_F(KurvatelTest, KnotsCloserThanTheHitColumnAreEachSetByTheirOwnPercent) {
    Cmd(kResetCurves);
    SetKnot(40, 40);
    SetKnot(42, 60); // 5 levels, about 4 pixels from the 40 % knot
    EXPECT_EQ(Cmd(kGetKnotCount), 4);
    SetKnot(40, 20);
    EXPECT_LE(std::abs(Cmd(kGetKnotOutputAtPercent, 40) - 20), 1);
    EXPECT_LE(std::abs(Cmd(kGetKnotOutputAtPercent, 42) - 60), 1);
}

TEST_F(KurvatelTest, HundredKnotsAreTheMost) {
    Cmd(kResetCurves);
    for (int p = 1; p <= 98; ++p)
        SetKnot(p, p);
    EXPECT_EQ(Cmd(kGetKnotCount), 100);
    Cmd(kSetInputPercent, 99);
    EXPECT_EQ(Cmd(kSetOutputPercent, 99), kKurvatelTooManyKnots);
}

TEST_F(KurvatelTest, BackupAndResetRestoreTheCurves) {
    Cmd(kResetCurves);
    SetKnot(30, 60);
    Cmd(kSaveBackup);
    SetKnot(70, 10);
    EXPECT_EQ(Cmd(kGetKnotCount), 4);
    Cmd(kRestoreBackup);
    EXPECT_EQ(Cmd(kGetKnotCount), 3);
    Cmd(kResetCurves);
    EXPECT_EQ(Cmd(kGetKnotCount), 2);
    EXPECT_EQ(Cmd(kGetOutputAtPercent, 30), 30);
}

// The mouse, by the gesture's screen points: what each does to the current curve.
struct MouseCase {
    const char* what;
    qp::POINT down;
    std::vector<qp::POINT> moves;
    bool ctrl;
    int knotsAfter;     // of the current curve
    int outputAt50;     // -1: not checked
    bool changedPolled; // the change flag the container polls
};

TEST_F(KurvatelTest, MouseEditingTable) {
    const MouseCase cases[] = {
        // A press off every knot's column inserts a knot there and drags nothing.
        {"insert", At(128, 178), {At(128, 60)}, false, 3, 70, true},
        // A press in a knot's column, at any height, grabs that knot and drags it.
        {"drag the inserted knot", At(126, 10), {At(128, 100), At(128, 40)}, false, 3, 15, true},
        // Dragged past the top, an inner knot goes; the drag ends with it, so the end knot
        // that now has its index stays where it is.
        {"delete by dragging out",
         At(128, 40),
         {At(128, 300), At(250, 300), At(250, 400)},
         false,
         2,
         50,
         true},
        // An end knot cannot be dragged out of the graph.
        {"end knot stays", At(255, 255), {At(255, -40)}, false, 2, 50, true},
        // Ctrl held while dragging the first knot: the knot still moves.
        {"ctrl drag first knot", At(0, 0), {At(0, 20)}, true, 2, -1, true},
    };
    Cmd(kResetCurves);
    Painted();
    Cmd(kPollMouseEdit);
    for (const MouseCase& c : cases) {
        SCOPED_TRACE(c.what);
        const qp::WPARAM keys = qp::MK_LBUTTON | (c.ctrl ? qp::MK_CONTROL : 0);
        view->MouseDown(c.down, keys);
        for (qp::POINT p : c.moves)
            view->MouseMove(p, keys);
        view->MouseUp(c.moves.back(), 0);
        EXPECT_EQ(Cmd(kGetKnotCount), c.knotsAfter);
        if (c.outputAt50 >= 0) {
            EXPECT_LE(std::abs(Cmd(kGetOutputAtPercent, 50) - c.outputAt50), 1)
                << Cmd(kGetOutputAtPercent, 50);
        }
        EXPECT_EQ(Cmd(kPollMouseEdit) == 1, c.changedPolled);
        EXPECT_EQ(Cmd(kPollMouseEdit), 0);
    }
}

TEST_F(KurvatelTest, PaintDrawsTheGridTheCurveAndItsKnots) {
    Cmd(kResetCurves);
    SetKnot(50, 70);
    const qp::gdi::Surface s = Painted();
    // The knot's 3 x 3 square, where 70 % of the height is (within the pixel rounding).
    const qp::POINT knot = At(128, 178);
    int black = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            black += s.GetPixel(knot.x + dx, knot.y + dy) == 0 ? 1 : 0;
    EXPECT_GE(black, 9);
    EXPECT_EQ(s.GetPixel(0, 100), 0x000000u); // the frame
    const int gridX = static_cast<int>(1 * (kKurvatelWidth - 1) / 10.0 + 0.5);
    EXPECT_EQ(s.GetPixel(gridX, 10), 0xAFAFAFu);     // a grid line away from the curve
    EXPECT_EQ(s.GetPixel(gridX + 3, 10), 0xFFFFFFu); // paper
    const qp::POINT off = At(128, 128);              // where the straight line was
    EXPECT_EQ(s.GetPixel(off.x + 2, off.y), 0xFFFFFFu);
}
