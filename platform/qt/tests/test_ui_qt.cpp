// The Qt back end offscreen: a dialog, a property sheet, a report list and a painted window
// shown as real widgets, saved as PNGs under build/screens, with every peer where the
// template puts it; a painted window's pixels read back; a click on a real check box peer
// reaching the dialog's handler.
#include "qp/resource.h"
#include "qp/test/machine.h"
#include "qp/ui.h"
#include "qp/ui_mfc.h"
#include "qp/ui_test.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace qp;
namespace t = qp::ui::test;

namespace {

// The back end is chosen at the first visible window: before any test runs.
struct UseQtOffscreen {
    UseQtOffscreen() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QUINTREL_UI", "qt", 1);
    }
} g_UseQt;

constexpr const char* kScript = R"(
DIALOG 300
  CAPTION "Folder Scanner"
  FONT 8 "MS Sans Serif"
  SIZE 220 120
  group      -1    7  4 140 56  "Timing"
  label      -1   14 20  62  8  "Scan Folder every"
  edit     1062   78 18  36 12  tabstop group number
  autocheck 1059  14 36 100 10  tabstop "Use document settings"
  droplist 1098  150 18  60 60  tabstop
  listbox  1100  150 40  60 40  tabstop
  progress 1105   14 66 120 10
  defbutton   1  100 100 50 14  tabstop group "OK"
  button      2  160 100 50 14  tabstop "Cancel"
END
DIALOG 301
  CAPTION "Queue"
  FONT 8 "MS Sans Serif"
  SIZE 250 120
  listview 1000 7 7 236 106 tabstop showselalways
END
DIALOG 310
  CAPTION "Output"
  STYLE child control
  FONT 8 "MS Sans Serif"
  SIZE 180 90
  autoradio 2001 10 10 80 10 tabstop group "TIFF"
  autoradio 2002 10 24 80 10 "PDF"
  edit 2003 10 40 100 12 tabstop
END
DIALOG 311
  CAPTION "Color"
  STYLE child control
  FONT 8 "MS Sans Serif"
  SIZE 180 90
  autocheck 2101 10 10 80 10 tabstop "Separations"
END
)";

HMODULE Resources() {
    static HMODULE h = [] {
        std::vector<std::uint8_t> blob;
        std::string error;
        EXPECT_TRUE(rsrc::CompileScript(kScript, ".", blob, error)) << error;
        return rsrc::RegisterResourceBlob(std::move(blob), "test_ui_qt");
    }();
    return h;
}

std::string Screen(const char* name) { return (test::BinDir().parent_path() / "screens" / name).string(); }

// Every control's peer sits where the model (and so the template) puts it.
void ExpectPeersWhereTheModelIs(t::Dialog& d, std::initializer_list<int> ids) {
    for (int id : ids) {
        RECT peer{}, model = d.Rect(id);
        ASSERT_TRUE(t::PeerRect(d.Ctl(id), &peer)) << id;
        EXPECT_EQ(peer.left, model.left) << id;
        EXPECT_EQ(peer.top, model.top) << id;
        EXPECT_EQ(peer.right, model.right) << id;
        EXPECT_EQ(peer.bottom, model.bottom) << id;
    }
}

QImage Load(const std::string& path) {
    QImage img;
    EXPECT_TRUE(img.load(QString::fromStdString(path))) << path;
    return img;
}

INT_PTR g_Clicks = 0;
INT_PTR ScanProc(HWND h, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_COMMAND && QP_LOWORD(w) == 1059 && QP_HIWORD(w) == BN_CLICKED) ++g_Clicks;
    if (msg == WM_COMMAND && (QP_LOWORD(w) == IDOK || QP_LOWORD(w) == IDCANCEL)) EndDialog(h, QP_LOWORD(w));
    return msg == WM_INITDIALOG;
}

class QtOffscreen : public ::testing::Test {
protected:
    void SetUp() override { t::Reset(); }
    void TearDown() override { t::Reset(); }
    test::Machine m_Machine;
};

} // namespace

TEST_F(QtOffscreen, DialogPeersSitWhereTheTemplatePutsThem) {
    HWND dlg = CreateDialogParamA(Resources(), MAKEINTRESOURCEA(300), 0, &ScanProc, 0);
    ASSERT_TRUE(dlg);
    for (const char* s : {"TIFF", "PDF", "PostScript"}) SendDlgItemMessageA(dlg, 1098, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SendDlgItemMessageA(dlg, 1098, CB_SETCURSEL, 1, 0);
    SendDlgItemMessageA(dlg, 1105, PBM_SETPOS, 40, 0);
    ShowWindow(dlg, SW_SHOW);
    t::RunUntilIdle();
    ASSERT_STREQ(ui::BackendName(), "qt");
    t::Dialog d(dlg);
    ExpectPeersWhereTheModelIs(d, {1062, 1059, 1098, 1100, 1105, IDOK, IDCANCEL});
    // The edit at x = 78 dialog units, base 6 x 13: 117 px.
    EXPECT_EQ(d.Rect(1062).left, 117);
    ASSERT_TRUE(t::Grab(dlg, Screen("dialog.png")));
    QImage img = Load(Screen("dialog.png"));
    RECT client{};
    GetClientRect(dlg, &client);
    EXPECT_EQ(img.width(), client.right);
    EXPECT_EQ(img.height(), client.bottom);

    // A click on the real check box peer reaches the dialog's handler and the model.
    QCheckBox* box = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QCheckBox* c : top->findChildren<QCheckBox*>())
            if (c->text() == "Use document settings") box = c;
    ASSERT_TRUE(box);
    box->click();
    t::RunUntilIdle();
    EXPECT_EQ(g_Clicks, 1);
    EXPECT_TRUE(d.Checked(1059));
    EXPECT_TRUE(box->isChecked());
    DestroyWindow(dlg);
}

TEST_F(QtOffscreen, PropertySheetShowsTheActivePageInTheTabArea) {
    mfc::CPropertyPage output(310, Resources()), color(311, Resources());
    mfc::CPropertySheet sheet("Setup", nullptr, 0);
    sheet.AddPage(&output);
    sheet.AddPage(&color);
    t::OnSheet("Setup", [&](t::Dialog& d) {
        d.RunUntilIdle();
        ExpectPeersWhereTheModelIs(d, {mfc::CPropertySheet::IdTab, IDOK, IDCANCEL, mfc::CPropertySheet::IdApply});
        t::Dialog page(output.m_hWnd);
        page.Click(2002);
        page.RunUntilIdle();
        ExpectPeersWhereTheModelIs(page, {2001, 2002, 2003});
        EXPECT_TRUE(page.Checked(2002));
        EXPECT_TRUE(t::Grab(d.Hwnd(), Screen("sheet.png")));
        d.ChooseTab(mfc::CPropertySheet::IdTab, 1);
        d.RunUntilIdle();
        EXPECT_TRUE(t::Grab(d.Hwnd(), Screen("sheet-color.png")));
        d.Ok();
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_FALSE(Load(Screen("sheet.png")).isNull());
}

TEST_F(QtOffscreen, ReportListShowsColumnsAndRows) {
    HWND dlg = CreateDialogParamA(Resources(), MAKEINTRESOURCEA(301), 0, &ScanProc, 0);
    HWND lv = GetDlgItem(dlg, 1000);
    const char* heads[] = {"Job", "Status", "Pages"};
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNA c{LVCF_TEXT | LVCF_WIDTH, 0, 110, const_cast<char*>(heads[i]), 0, i};
        SendMessageA(lv, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
    }
    for (int r = 0; r < 4; ++r) {
        std::string name = "JOB" + std::to_string(r) + ".PS";
        LVITEMA it{LVIF_TEXT, r, 0, 0, 0, name.data(), 0, 0, 0};
        SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
        LVITEMA st{LVIF_TEXT, r, 1, 0, 0, const_cast<char*>(r ? "Waiting" : "Printing"), 0, 0, 0};
        SendMessageA(lv, LVM_SETITEMTEXTA, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&st));
    }
    ShowWindow(dlg, SW_SHOW);
    t::RunUntilIdle();
    t::Dialog d(dlg);
    ExpectPeersWhereTheModelIs(d, {1000});
    ASSERT_TRUE(t::Grab(dlg, Screen("report.png")));
    EXPECT_FALSE(Load(Screen("report.png")).isNull());
    DestroyWindow(dlg);
}

TEST_F(QtOffscreen, PaintedWindowPixelsReadBack) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg != WM_PAINT) return DefWindowProcA(h, msg, w, l);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        RECT r{10, 10, 40, 30};
        FillRect(dc, &r, red);
        HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
        HGDIOBJ old = SelectObject(dc, blue);
        MoveToEx(dc, 0, 50, nullptr);
        LineTo(dc, 100, 50);
        SelectObject(dc, old);
        SetBkMode(dc, TRANSPARENT);
        TextOutA(dc, 50, 5, "Curve", 5);
        EndPaint(h, &ps);
        DeleteObject(red);
        DeleteObject(blue);
        return 0;
    };
    wc.lpszClassName = "QtCurveGraph";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "QtCurveGraph", "Curve", WS_POPUP | WS_VISIBLE, 0, 0, 120, 80, 0, nullptr, nullptr, nullptr);
    t::RunUntilIdle();
    ASSERT_TRUE(t::Grab(h, Screen("painted.png")));
    QImage img = Load(Screen("painted.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(img.width(), 120);
    EXPECT_EQ(img.pixel(10, 10) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(img.pixel(39, 29) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(img.pixel(40, 30) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(img.pixel(60, 50) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(img.pixel(100, 50) & 0xFFFFFF, 0xFFFFFFu); // the line's end point is not drawn
    DestroyWindow(h);
}
