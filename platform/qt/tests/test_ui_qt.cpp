// The Qt back end offscreen: a dialog, a property sheet, a report list and a painted window
// shown as real widgets, saved as PNGs under build/screens, with every peer where the
// template puts it; a painted window's pixels read back; a click on a real check box peer
// reaching the dialog's handler; tray icons, resource images and mnemonics on real peers.
#include "../../tests/state_frame.h"
#include "../../tests/ui_guards.h"
#include "qp/files.h"
#include "qp/resource.h"
#include "qp/shell.h"
#include "qp/test/machine.h"
#include "qp/test/resources.h"
#include "qp/ui.h"
#include "qp/ui_mfc.h"
#include "qp/ui_test.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <unistd.h>

using namespace qp;
using namespace qp::ui::statetest;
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

// Tests run in any order and in parallel: each makes the folder before it saves into it.
std::string Screen(const char* name) {
    const auto dir = test::BinDir().parent_path() / "screens";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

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

// What the tests' window procedures saw; cleared around every test by the fixture's guard.
struct Seen {
    INT_PTR clicks = 0;
    std::vector<std::pair<WPARAM, LPARAM>> trayCalls;
    std::vector<UINT> commands;
    std::vector<DWORD> menuSelects; // WM_MENUSELECT wParams: item id, flags << 16
    std::vector<WORD> listKeys;     // LVN_KEYDOWN keys
    int tabChanges = 0;             // TCN_SELCHANGE
    std::string hotKeys;            // WM_CHAR on a tab control that takes characters
    WNDPROC tabProc = nullptr;      // that tab control's own procedure
    HMENU trayMenu = nullptr;
} g_Seen;

struct SeenReset {
    SeenReset() { g_Seen = {}; }
    ~SeenReset() { g_Seen = {}; }
};

// The program's resource handle on another table while the guard lives; then its own again.
struct ResourceHandleScope {
    explicit ResourceHandleScope(HMODULE table) { SetResourceHandleOf(nullptr, table); }
    ~ResourceHandleScope() { SetResourceHandleOf(nullptr, nullptr); }
};

INT_PTR ScanProc(HWND h, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_COMMAND && QP_LOWORD(w) == 1059 && QP_HIWORD(w) == BN_CLICKED)
        ++g_Seen.clicks;
    if (msg == WM_COMMAND && (QP_LOWORD(w) == IDOK || QP_LOWORD(w) == IDCANCEL))
        EndDialog(h, QP_LOWORD(w));
    return msg == WM_INITDIALOG;
}

class QtOffscreen : public ::testing::Test {
protected:
    test::Machine m_Machine;
    SeenReset m_Seen;
    t::DriverReset m_Driver;
};

} // namespace

TEST_F(QtOffscreen, DialogPeersSitWhereTheTemplatePutsThem) {
    HWND dlg = CreateDialogParamA(Resources(), MAKEINTRESOURCEA(300), 0, &ScanProc, 0);
    ASSERT_TRUE(dlg);
    for (const char* s : {"TIFF", "PDF", "PostScript"})
        SendDlgItemMessageA(dlg, 1098, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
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
            if (c->text() == "Use document settings")
                box = c;
    ASSERT_TRUE(box);
    box->click();
    t::RunUntilIdle();
    EXPECT_EQ(g_Seen.clicks, 1);
    EXPECT_TRUE(d.Checked(1059));
    EXPECT_TRUE(box->isChecked());
    DestroyWindow(dlg);
}

// The wait cursor a program sets (around a long check, say) shows over the desktop's windows
// until the program sets the arrow again.
TEST_F(QtOffscreen, TheWaitCursorShowsWhileTheProgramHasItSet) {
    HWND dlg = CreateDialogParamA(Resources(), MAKEINTRESOURCEA(300), 0, &ScanProc, 0);
    ASSERT_TRUE(dlg);
    ShowWindow(dlg, SW_SHOW);
    t::RunUntilIdle();
    ASSERT_STREQ(ui::BackendName(), "qt");
    const HCURSOR before = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    t::RunUntilIdle();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    t::RunUntilIdle();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "one arrow ends one wait";
    SetCursor(before);
    DestroyWindow(dlg);
}

TEST_F(QtOffscreen, PropertySheetShowsTheActivePageInTheTabArea) {
    mfc::CPropertyPage output(310, Resources()), color(311, Resources());
    mfc::CPropertySheet sheet("Setup", nullptr, 0);
    sheet.AddPage(&output);
    sheet.AddPage(&color);
    t::OnSheet("Setup", [&](t::Dialog& d) {
        d.RunUntilIdle();
        ExpectPeersWhereTheModelIs(
            d, {mfc::CPropertySheet::IdTab, IDOK, IDCANCEL, mfc::CPropertySheet::IdApply});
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
        if (msg != WM_PAINT)
            return DefWindowProcA(h, msg, w, l);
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
    HWND h = CreateWindowExA(0, "QtCurveGraph", "Curve", WS_POPUP | WS_VISIBLE, 0, 0, 120, 80, 0, nullptr,
                             nullptr, nullptr);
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

namespace {

// Resource images made by code: a 32 x 32 .ico in one colour and a 24-bit 20 x 10 .bmp with a
// left half and a right half, compiled the way Qrc stores them (.ico as it is, .bmp as a DIB).
// The images a resource script reads, in a folder of this process: ctest runs this program's
// tests side by side, and one writing a file while another compiles it tore the icon it read.
std::filesystem::path ImageFolder(std::string_view name) {
    auto dir = test::BinDir().parent_path() / (std::string(name) + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

HMODULE ImageResources() {
    static HMODULE h = [] {
        auto dir = ImageFolder("test-ui-qt-images");
        QImage ico(32, 32, QImage::Format_ARGB32);
        ico.fill(QColor(0, 128, 0));
        EXPECT_TRUE(ico.save(QString::fromStdString((dir / "green.ico").string()), "ICO"));
        ico.fill(QColor(128, 0, 128));
        EXPECT_TRUE(ico.save(QString::fromStdString((dir / "purple.ico").string()), "ICO"));
        QImage bmp(20, 10, QImage::Format_RGB32);
        bmp.fill(QColor(255, 0, 0));
        for (int y = 0; y < 10; ++y)
            for (int x = 10; x < 20; ++x)
                bmp.setPixel(x, y, 0xFF0000FFu);
        EXPECT_TRUE(bmp.save(QString::fromStdString((dir / "halves.bmp").string()), "BMP"));
        const char* script = R"(
ICON 101 "green.ico"
ICON 103 "purple.ico"
BITMAP 102 "halves.bmp"
DIALOG 320
  CAPTION "About"
  FONT 8 "MS Sans Serif"
  SIZE 160 80
  icon     -1 7 7 21 20 res=101
  bitmap   -1 40 7 40 20 res=102
  label    -1 7 40 40 8 "&Name:"
  edit   1200 50 38 60 12 tabstop
  label    -1 7 56 60 8 noprefix "Cut && Paste"
  button 1201 100 60 50 14 tabstop "&Browse..."
  label    -1 7 68 40 8 "&Last && least"
END
)";
        std::vector<std::uint8_t> blob;
        std::string error;
        EXPECT_TRUE(rsrc::CompileScript(script, dir.string(), blob, error)) << error;
        std::filesystem::remove_all(dir);
        return rsrc::RegisterResourceBlob(std::move(blob), "test_ui_qt_images");
    }();
    return h;
}

template <class W> W* FindPeer(const std::function<bool(W*)>& match) {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* c = qobject_cast<W*>(w); c && match(c))
            return c;
    return nullptr;
}

constexpr UINT kTrayMessage = 1025;

LRESULT TrayOwnerProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == kTrayMessage) {
        g_Seen.trayCalls.emplace_back(w, l);
        if (l == WM_RBUTTONUP) {
            // The status monitor's way: the menu at the cursor, its choice posted as WM_COMMAND.
            POINT pt{};
            GetCursorPos(&pt);
            SetForegroundWindow(h);
            TrackPopupMenu(g_Seen.trayMenu, TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, h, nullptr);
        }
        return 0;
    }
    if (msg == WM_COMMAND) {
        g_Seen.commands.push_back(QP_LOWORD(w));
        return 0;
    }
    if (msg == WM_MENUSELECT) {
        g_Seen.menuSelects.push_back(static_cast<DWORD>(w));
        return 0;
    }
    return DefWindowProcA(h, msg, w, l);
}

void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button) {
    QPointF at(4, 4);
    QMouseEvent e(type, at, w->mapToGlobal(at), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

TEST_F(QtOffscreen, TrayIconPeerShowsTipAndIconAndDeliversClicks) {
    // Tray owners are hidden windows: the icon alone brings the Qt peer.
    HWND owner = CreateHiddenWindow("QtTrayOwner", &TrayOwnerProc, "Monitor");
    ASSERT_TRUE(owner);
    g_Seen.trayMenu = CreatePopupMenu();
    AppendMenuA(g_Seen.trayMenu, MF_STRING, 1437, "&Open Monitor");
    AppendMenuA(g_Seen.trayMenu, MF_STRING, 1438, "&Stop && Exit");

    NOTIFYICONDATAA nid{sizeof nid,
                        owner,
                        7,
                        NIF_MESSAGE | NIF_ICON | NIF_TIP,
                        kTrayMessage,
                        LoadIconA(ImageResources(), MAKEINTRESOURCEA(101)),
                        "Printer ready"};
    ASSERT_TRUE(nid.hIcon);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
    t::RunUntilIdle();
    ASSERT_STREQ(ui::BackendName(), "qt");
    auto* peer = FindPeer<QLabel>(
        [](QLabel* l) { return l->objectName() == "QpTrayIcon" && l->property("qpId").toUInt() == 7; });
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->toolTip(), "Printer ready");
    QImage icon = peer->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixel(8, 8) & 0xFFFFFF, 0x008000u);
    EXPECT_TRUE(peer->grab().save(QString::fromStdString(Screen("tray.png")), "PNG"));

    // A tip change reaches the peer.
    std::snprintf(nid.szTip, sizeof nid.szTip, "Printing JOB1.PS");
    nid.uFlags = NIF_TIP;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &nid));
    EXPECT_EQ(peer->toolTip(), "Printing JOB1.PS");

    // A double click: 513, 514, 515, 514 with wParam = the icon id.
    SendMouse(peer, QEvent::MouseButtonPress, Qt::LeftButton);
    SendMouse(peer, QEvent::MouseButtonRelease, Qt::LeftButton);
    SendMouse(peer, QEvent::MouseButtonDblClick, Qt::LeftButton);
    SendMouse(peer, QEvent::MouseButtonRelease, Qt::LeftButton);
    t::RunUntilIdle();
    std::vector<std::pair<WPARAM, LPARAM>> dbl{
        {7, WM_LBUTTONDOWN}, {7, WM_LBUTTONUP}, {7, WM_LBUTTONDBLCLK}, {7, WM_LBUTTONUP}};
    EXPECT_EQ(g_Seen.trayCalls, dbl);

    // A right click opens the owner's popup menu as a real QMenu; its mnemonic chooses 1438.
    g_Seen.trayCalls.clear();
    QString seen;
    // The menu opens when the owner handles the posted button-up, which a loaded machine may
    // reach after a first timer tick: look again until it is there.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        for (QAction* a : menu->actions())
            seen += a->text() + "|";
        QTest::keyClick(menu, Qt::Key_S);
    });
    poll.start();
    SendMouse(peer, QEvent::MouseButtonPress, Qt::RightButton);
    SendMouse(peer, QEvent::MouseButtonRelease, Qt::RightButton);
    t::RunUntilIdle();
    std::vector<std::pair<WPARAM, LPARAM>> right{{7, WM_RBUTTONDOWN}, {7, WM_RBUTTONUP}};
    EXPECT_EQ(g_Seen.trayCalls, right);
    EXPECT_EQ(seen, "&Open Monitor|&Stop && Exit|");
    EXPECT_EQ(g_Seen.commands, std::vector<UINT>{1438});

    // A deleted icon takes its peer away.
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &nid));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(FindPeer<QLabel>(
        [](QLabel* l) { return l->objectName() == "QpTrayIcon" && l->property("qpId").toUInt() == 7; }));
    DestroyMenu(g_Seen.trayMenu);
    DestroyWindow(owner);
}

TEST_F(QtOffscreen, IconAndPictureStaticsShowTheirResourceImages) {
    HWND dlg = CreateDialogParamA(ImageResources(), MAKEINTRESOURCEA(320), 0, &ScanProc, 0);
    ASSERT_TRUE(dlg);
    ShowWindow(dlg, SW_SHOW);
    t::RunUntilIdle();
    auto* icon = FindPeer<QLabel>([](QLabel* l) { return l->objectName() == "QpIcon" && l->isVisible(); });
    auto* picture =
        FindPeer<QLabel>([](QLabel* l) { return l->objectName() == "QpPicture" && l->isVisible(); });
    ASSERT_TRUE(icon);
    ASSERT_TRUE(picture);
    QImage ii = icon->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(ii.width(), GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(ii.pixel(16, 16) & 0xFFFFFF, 0x008000u);
    // The bitmap's rows are the right way up and its halves where they belong.
    QImage pi = picture->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(pi.width(), 20);
    ASSERT_EQ(pi.height(), 10);
    EXPECT_EQ(pi.pixel(2, 2) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(pi.pixel(17, 8) & 0xFFFFFF, 0x0000FFu);
    ASSERT_TRUE(t::Grab(dlg, Screen("images.png")));
    QImage shot = Load(Screen("images.png")).convertToFormat(QImage::Format_RGB32);
    t::Dialog d(dlg);
    (void)d;
    RECT r{};
    GetWindowRect(GetWindow(dlg, GW_CHILD), &r);
    POINT at{r.left, r.top};
    ScreenToClient(dlg, &at);
    EXPECT_EQ(shot.pixel(at.x + 16, at.y + 16) & 0xFFFFFF, 0x008000u);
    // A later STM_SETICON shows too.
    SendMessageA(GetWindow(dlg, GW_CHILD), STM_SETICON,
                 reinterpret_cast<WPARAM>(LoadIconA(ImageResources(), MAKEINTRESOURCEA(103))), 0);
    t::RunUntilIdle();
    t::RunUntilIdle();
    ii = icon->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(ii.pixel(16, 16) & 0xFFFFFF, 0x800080u);
    // An animation sets frame after frame on the same control; each one shows.
    struct Frame {
        int icon;
        QRgb colour;
    };
    for (Frame f : {Frame{101, 0x008000u}, Frame{103, 0x800080u}, Frame{101, 0x008000u}}) {
        SendMessageA(GetWindow(dlg, GW_CHILD), STM_SETICON,
                     reinterpret_cast<WPARAM>(LoadIconA(ImageResources(), MAKEINTRESOURCEA(f.icon))), 0);
        t::RunUntilIdle();
        ii = icon->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(ii.pixel(16, 16) & 0xFFFFFF, f.colour) << f.icon;
    }
    DestroyWindow(dlg);
}

TEST_F(QtOffscreen, MnemonicsShowAndAltLetterActivates) {
    static int browse = 0;
    browse = 0;
    HWND dlg = CreateDialogParamA(
        ImageResources(), MAKEINTRESOURCEA(320), 0,
        [](HWND h, UINT msg, WPARAM w, LPARAM) -> INT_PTR {
            if (msg == WM_COMMAND && QP_LOWORD(w) == 1201 && QP_HIWORD(w) == BN_CLICKED)
                ++browse;
            if (msg == WM_COMMAND && QP_LOWORD(w) == IDCANCEL)
                EndDialog(h, IDCANCEL);
            return msg == WM_INITDIALOG;
        },
        0);
    ASSERT_TRUE(dlg);
    ShowWindow(dlg, SW_SHOW);
    t::RunUntilIdle();
    // Qt's texts: "&" marks the mnemonic, "&&" a literal '&' (doubled again for SS_NOPREFIX).
    auto* button =
        FindPeer<QPushButton>([](QPushButton* b) { return b->isVisible() && b->text().contains("Browse"); });
    auto* name = FindPeer<QLabel>([](QLabel* l) { return l->isVisible() && l->text().contains("Name"); });
    auto* cut = FindPeer<QLabel>([](QLabel* l) { return l->isVisible() && l->text().contains("Cut"); });
    ASSERT_TRUE(button);
    ASSERT_TRUE(name);
    ASSERT_TRUE(cut);
    EXPECT_EQ(button->text(), "&Browse...");
    EXPECT_EQ(name->text(), "&Name:");
    EXPECT_EQ(cut->text(), "Cut &&&& Paste");
    // A label with no control after it has no mnemonic to give: Windows' text without marks.
    EXPECT_TRUE(FindPeer<QLabel>([](QLabel* l) { return l->isVisible() && l->text() == "Last & least"; }));
    ASSERT_TRUE(name->buddy());
    EXPECT_TRUE(name->buddy()->inherits("QLineEdit"));

    QWidget* top = button->window();
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    // Alt+B presses the button through the model: its handler sees BN_CLICKED.
    // (Qt animates a shortcut's press: the click follows a moment later.)
    QTest::keyClick(top, Qt::Key_B, Qt::AltModifier);
    for (int i = 0; i < 100 && browse == 0; ++i) {
        QTest::qWait(10);
        t::RunUntilIdle();
    }
    EXPECT_EQ(browse, 1);
    // Alt+N focuses the label's buddy, the edit after it.
    QTest::keyClick(top, Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), name->buddy());
    DestroyWindow(dlg);
}

TEST_F(QtOffscreen, FrameMenuBarOpensWithAltLetterAndPostsTheCommand) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &TrayOwnerProc;
    wc.lpszClassName = "QtMenuFrame";
    RegisterClassA(&wc);
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, 57601, "&Open...\tCtrl+O");
    AppendMenuA(file, MF_STRING | MF_GRAYED, 57603, "&Save");
    AppendMenuA(file, MF_STRING, 57665, "E&xit");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
    HWND frame = CreateWindowExA(0, "QtMenuFrame", "Console", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                                 200, 0, bar, nullptr, nullptr);
    ASSERT_TRUE(frame);
    t::RunUntilIdle();
    auto* qbar = FindPeer<QMenuBar>([](QMenuBar* b) { return b->isVisible(); });
    ASSERT_TRUE(qbar);
    ASSERT_EQ(qbar->actions().size(), 1);
    EXPECT_EQ(qbar->actions()[0]->text(), "&File");
    QMenu* qfile = qbar->actions()[0]->menu();
    ASSERT_TRUE(qfile);
    QWidget* top = qbar->window();
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    QTest::keyClick(top, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(qfile->isVisible());
    ASSERT_EQ(qfile->actions().size(), 3);
    EXPECT_FALSE(qfile->actions()[1]->isEnabled());
    EXPECT_TRUE(qbar->grab().save(QString::fromStdString(Screen("menubar.png")), "PNG"));
    // The highlighted item reaches the frame as WM_MENUSELECT (its status-bar prompt), the close as 0xFFFF.
    g_Seen.menuSelects.clear();
    qfile->setActiveAction(qfile->actions()[0]);
    ASSERT_FALSE(g_Seen.menuSelects.empty());
    EXPECT_EQ(g_Seen.menuSelects.back() & 0xFFFF, 57601u);
    EXPECT_TRUE((g_Seen.menuSelects.back() >> 16) & 0x80) << "MF_HILITE";
    QTest::keyClick(qfile, Qt::Key_X);
    t::RunUntilIdle();
    EXPECT_EQ(g_Seen.commands, std::vector<UINT>{57665});
    EXPECT_EQ(g_Seen.menuSelects.back(), 0xFFFFu << 16) << "the menu's close";
    // A title added later shows in the bar, with its mnemonic.
    HMENU view = CreatePopupMenu();
    AppendMenuA(view, MF_STRING, 59392, "&Toolbar");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view), "&View");
    t::RunUntilIdle();
    ASSERT_EQ(qbar->actions().size(), 2);
    EXPECT_EQ(qbar->actions()[1]->text(), "&View");
    DestroyWindow(frame);
}

TEST_F(QtOffscreen, ClassicFileDialogShowsAsPeersAndItsHookEndsIt) {
    ASSERT_TRUE(CreateDirectoryA("C:\\JOBS", nullptr));
    std::ofstream(MapPath("C:\\JOBS\\A.PS")) << "%!PS\n";
    static std::string picked;
    picked.clear();
    char file[MAX_PATH] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = "PostScript Files\0*.PS\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrInitialDir = "C:\\JOBS";
    ofn.Flags = OFN_ENABLEHOOK;
    ofn.lpfnHook = [](HWND h, UINT msg, WPARAM w, LPARAM) -> UINT_PTR {
        if (msg == WM_COMMAND && QP_LOWORD(w) == IDOK) {
            char folder[MAX_PATH] = {};
            GetDlgItemTextA(h, 1088, folder, sizeof folder);
            picked = folder;
            EndDialog(h, IDOK);
            return TRUE;
        }
        return 0;
    };
    t::OnDialog(1536, [&](t::Dialog& d) {
        d.RunUntilIdle();
        ExpectPeersWhereTheModelIs(d, {1152, 1120, 1121, 1136, 1137, IDOK, IDCANCEL});
        EXPECT_TRUE(t::Grab(d.Hwnd(), Screen("filedialog.png")));
        auto* list =
            FindPeer<QWidget>([](QWidget* w) { return w->inherits("QListWidget") && w->isVisible(); });
        EXPECT_TRUE(list);
        d.Ok();
    });
    EXPECT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(picked, "C:\\JOBS");
    EXPECT_FALSE(Load(Screen("filedialog.png")).isNull());
}

TEST_F(QtOffscreen, ToolbarButtonsShowCellsOfTheirStripBitmap) {
    // A 16 x 15 cell per button: red, green, blue, each with a button-face border.
    auto dir = ImageFolder("test-ui-qt-toolbar");
    QImage strip(48, 15, QImage::Format_RGB32);
    strip.fill(QColor(0xC0, 0xC0, 0xC0));
    const QRgb cells[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    for (int c = 0; c < 3; ++c)
        for (int y = 2; y < 13; ++y)
            for (int x = 2; x < 14; ++x)
                strip.setPixel(c * 16 + x, y, cells[c]);
    ASSERT_TRUE(strip.save(QString::fromStdString((dir / "toolbar.bmp").string()), "BMP"));
    std::vector<std::uint8_t> blob;
    std::string error;
    ASSERT_TRUE(
        rsrc::CompileScript("TOOLBAR 128 16 15\n  57600 57601 0 57603\nEND\nBITMAP 128 \"toolbar.bmp\"\n",
                            dir.string(), blob, error))
        << error;
    std::filesystem::remove_all(dir);
    HMODULE table = rsrc::RegisterResourceBlob(std::move(blob), "test_ui_qt_toolbar");
    // The frame's module (the program) has its resource handle on the table, as after a
    // language library's GetLangInst.
    ResourceHandleScope resources(table);
    mfc::CFrameWnd frame;
    ASSERT_TRUE(frame.Create(nullptr, "Console", WS_OVERLAPPEDWINDOW | WS_VISIBLE, {0, 0, 320, 200}, nullptr,
                             nullptr));
    ASSERT_TRUE(frame.CreateToolBar({57600, 57601, 0, 57603}));
    t::RunUntilIdle();
    std::map<uint, QToolButton*> buttons;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* b = qobject_cast<QToolButton*>(w); b && b->objectName() == "QpToolButton" && b->isVisible())
            buttons[b->property("qpCommand").toUInt()] = b;
    ASSERT_EQ(buttons.size(), 3u);
    struct Case {
        uint command;
        QRgb centre;
    };
    for (Case c : {Case{57600, 0xFF0000u}, Case{57601, 0x00FF00u}, Case{57603, 0x0000FFu}}) {
        QToolButton* b = buttons[c.command];
        ASSERT_TRUE(b) << c.command;
        EXPECT_EQ(b->iconSize(), QSize(16, 15));
        QImage img = b->icon().pixmap(16, 15).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(img.pixel(8, 7) & 0xFFFFFF, c.centre) << c.command;
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << c.command; // the face grey is transparent
    }
    EXPECT_TRUE(t::Grab(frame.m_hWnd, Screen("toolbar.png")));
    DestroyWindow(frame.m_hWnd);
}

TEST_F(QtOffscreen, MenuBarFollowsAMenuSetAfterTheFirstShow) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &TrayOwnerProc;
    wc.lpszClassName = "QtLateMenuFrame";
    RegisterClassA(&wc);
    HWND frame = CreateWindowExA(0, "QtLateMenuFrame", "Late Menu", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20,
                                 320, 240, 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(frame);
    t::RunUntilIdle();
    auto* top =
        FindPeer<QWidget>([](QWidget* w) { return w->isWindow() && w->windowTitle() == "Late Menu"; });
    ASSERT_TRUE(top);
    auto shownBar = [top] {
        QMenuBar* bar = top->findChild<QMenuBar*>();
        return bar && !bar->isHidden() ? bar : nullptr;
    };
    EXPECT_FALSE(shownBar());

    auto menuWith = [](UINT id, const char* item) {
        HMENU bar = CreateMenu(), file = CreatePopupMenu();
        AppendMenuA(file, MF_STRING, id, item);
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), "&About");
        return bar;
    };
    // Each step: the menu the frame gets, and the command its File menu's item posts.
    struct Step {
        HMENU menu;
        UINT command;
    };
    for (Step step : {Step{menuWith(57601, "&Open..."), 57601}, Step{menuWith(57602, "&Close"), 57602}}) {
        SetMenu(frame, step.menu);
        t::RunUntilIdle();
        QMenuBar* bar = shownBar();
        ASSERT_TRUE(bar) << step.command;
        ASSERT_EQ(bar->actions().size(), 2);
        EXPECT_EQ(bar->actions()[0]->text(), "&File");
        // The bar sits above a client area of the model's size.
        RECT client{};
        GetClientRect(frame, &client);
        EXPECT_EQ(top->height(), client.bottom + GetSystemMetrics(SM_CYMENU));
        EXPECT_EQ(bar->geometry().bottom() + 1, GetSystemMetrics(SM_CYMENU));
        QMenu* file = bar->actions()[0]->menu();
        ASSERT_TRUE(file);
        QMetaObject::invokeMethod(file, "aboutToShow");
        ASSERT_EQ(file->actions().size(), 1);
        g_Seen.commands.clear();
        file->actions()[0]->trigger();
        t::RunUntilIdle();
        EXPECT_EQ(g_Seen.commands, std::vector<UINT>{step.command});
    }
    // Taken away, the bar goes and the client area moves up to the top.
    HMENU last = GetMenu(frame);
    SetMenu(frame, nullptr);
    t::RunUntilIdle();
    EXPECT_FALSE(shownBar());
    RECT client{};
    GetClientRect(frame, &client);
    EXPECT_EQ(top->height(), client.bottom);
    DestroyMenu(last);
    DestroyWindow(frame);
}

namespace {

QWidget* TopPeer(const char* title) {
    return FindPeer<QWidget>([title](QWidget* w) { return w->isWindow() && w->windowTitle() == title; });
}

// The window manager changes a window's state the way Qt reports it: a state change the
// program did not ask for.
void WindowManagerSets(QWidget* top, Qt::WindowState state) {
    top->setWindowState(state);
    for (int i = 0; i < 3; ++i)
        t::RunUntilIdle();
}

} // namespace

TEST_F(QtOffscreen, WindowStatesGoBothWaysBetweenTheModelAndTheWindowManager) {
    StateSeenReset seen;
    const MinimisedFrame started = StartMinimised("QtStateFrame", "State Frame", "Owned Progress");
    const HWND frame = started.frame, popup = started.popup;
    ASSERT_TRUE(frame && popup);
    t::RunUntilIdle();
    QWidget* top = TopPeer("State Frame");
    QWidget* owned = TopPeer("Owned Progress");
    ASSERT_TRUE(top && owned);
    // Started minimised: an icon, not a hidden window; the owned pop-up hides with its owner.
    EXPECT_TRUE(top->isVisible());
    EXPECT_TRUE(top->isMinimized());
    EXPECT_FALSE(IsWindowVisible(popup));
    EXPECT_FALSE(owned->isVisible());
    // Its normal place waits for the restore.
    RECT model{};
    GetClientRect(frame, &model);
    EXPECT_EQ(top->size(), QSize(model.right, model.bottom));

    struct Case {
        Qt::WindowState gesture;
        bool allowRestore;
        bool iconic;               // the model's answer, and so the peer's
        std::vector<WPARAM> sizes; // the WM_SIZE it sent (none when refused)
        bool ownedShown;           // the owned pop-up follows its owner
    };
    const Case cases[] = {
        {Qt::WindowNoState, false, true, {}, false}, // WM_QUERYOPEN says no: it stays an icon
        {Qt::WindowNoState, true, false, {SIZE_RESTORED}, true},
        {Qt::WindowMinimized, true, true, {SIZE_MINIMIZED}, false},
        {Qt::WindowNoState, true, false, {SIZE_RESTORED}, true},
    };
    for (const Case& c : cases) {
        g_State.allowRestore = c.allowRestore;
        g_State.sizes.clear();
        const int queryOpens = g_State.queryOpens, paints = g_State.paints;
        WindowManagerSets(top, c.gesture);
        SCOPED_TRACE(static_cast<int>(c.gesture) * 10 + c.allowRestore);
        EXPECT_EQ(IsIconic(frame) != 0, c.iconic);
        EXPECT_EQ(top->isMinimized(), c.iconic);
        EXPECT_TRUE(top->isVisible());
        EXPECT_EQ(g_State.queryOpens - queryOpens, c.gesture == Qt::WindowNoState ? 1 : 0);
        EXPECT_EQ(g_State.sizes, c.sizes);
        // A restored window is painted again at the model's idle.
        EXPECT_EQ(g_State.paints > paints, !c.iconic);
        EXPECT_EQ(IsWindowVisible(popup) != 0, c.ownedShown);
        EXPECT_EQ(owned->isVisible(), c.ownedShown);
    }
    EXPECT_EQ(g_State.shows.back(), (std::pair<WPARAM, LPARAM>{TRUE, SW_PARENTOPENING}));

    // Minimised again, the program's own show of the pop-up stands.
    WindowManagerSets(top, Qt::WindowMinimized);
    ASSERT_FALSE(owned->isVisible());
    ShowWindow(popup, SW_SHOWNOACTIVATE);
    t::RunUntilIdle();
    EXPECT_TRUE(IsIconic(frame));
    EXPECT_TRUE(owned->isVisible());
    DestroyWindow(popup);
    DestroyWindow(frame);
}

TEST_F(QtOffscreen, ReportListRowsShowTheirImagesFromTheSmallImageList) {
    HWND dlg = CreateDialogParamA(Resources(), MAKEINTRESOURCEA(301), 0, &ScanProc, 0);
    ASSERT_TRUE(dlg);
    HWND lv = GetDlgItem(dlg, 1000);
    LVCOLUMNA col{LVCF_TEXT | LVCF_WIDTH, 0, 150, const_cast<char*>("Job"), 0, 0};
    SendMessageA(lv, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
    mfc::CImageList images;
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 0));
    EXPECT_EQ(images.Add(LoadIconA(ImageResources(), MAKEINTRESOURCEA(101))), 0);
    EXPECT_EQ(images.Add(LoadIconA(ImageResources(), MAKEINTRESOURCEA(103))), 1);
    EXPECT_EQ(SendMessageA(lv, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images.m_hImageList)),
              0);
    // Each row: its text, the image it names (none: the first, as a zeroed item has), the colour shown.
    struct Row {
        const char* text;
        std::optional<int> image;
        QRgb colour;
    };
    const Row rows[] = {{"GREEN.PS", 0, 0x008000u}, {"PURPLE.PS", 1, 0x800080u}, {"PLAIN.PS", {}, 0x008000u}};
    for (int r = 0; r < 3; ++r) {
        LVITEMA it{LVIF_TEXT, r, 0, 0, 0, const_cast<char*>(rows[r].text), 0, rows[r].image.value_or(0), 0};
        if (rows[r].image)
            it.mask |= LVIF_IMAGE;
        SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    }
    ShowWindow(dlg, SW_SHOW);
    t::RunUntilIdle();
    auto* view =
        FindPeer<QTreeWidget>([](QTreeWidget* w) { return w->isVisible() && w->topLevelItemCount() == 3; });
    ASSERT_TRUE(view);
    EXPECT_EQ(view->iconSize(), QSize(16, 16));
    for (int r = 0; r < 3; ++r) {
        QTreeWidgetItem* item = view->topLevelItem(r);
        EXPECT_EQ(item->text(0), rows[r].text);
        QImage icon = item->icon(0).pixmap(16, 16).toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(icon.isNull()) << rows[r].text;
        EXPECT_EQ(icon.pixel(8, 8) & 0xFFFFFF, rows[r].colour) << rows[r].text;
    }
    ASSERT_TRUE(t::Grab(dlg, Screen("report-images.png")));
    // Another list replaces it (the previous one is handed back); a row's new image shows.
    mfc::CImageList purple;
    ASSERT_TRUE(purple.Create(16, 16, ILC_COLOR32, 1, 0));
    purple.Add(LoadIconA(ImageResources(), MAKEINTRESOURCEA(103)));
    EXPECT_EQ(SendMessageA(lv, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(purple.m_hImageList)),
              reinterpret_cast<LRESULT>(images.m_hImageList));
    t::RunUntilIdle();
    QImage first =
        view->topLevelItem(0)->icon(0).pixmap(16, 16).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(first.pixel(8, 8) & 0xFFFFFF, 0x800080u);
    // An index past the list's end shows no image.
    EXPECT_TRUE(view->topLevelItem(1)->icon(0).isNull());
    DestroyWindow(dlg);
}

TEST_F(QtOffscreen, StatusBarShowsEachPaneWhereItsPartsPutIt) {
    mfc::CFrameWnd frame;
    ASSERT_TRUE(
        frame.Create(nullptr, "Panes", WS_OVERLAPPEDWINDOW | WS_VISIBLE, {0, 0, 500, 200}, nullptr, nullptr));
    ASSERT_TRUE(frame.CreateStatusBar({120, 240, -1}));
    HWND bar = GetDlgItem(frame.m_hWnd, mfc::CFrameWnd::IdStatusBar);
    ASSERT_TRUE(bar);
    const char* texts[] = {"Ready", "Page 3", "NUM"};
    for (WPARAM i = 0; i < 3; ++i)
        SendMessageA(bar, SB_SETTEXTA, i, reinterpret_cast<LPARAM>(texts[i]));
    // At each width of the frame the fixed panes keep their edges and the last one fills the rest.
    for (int frameWidth : {500, 640}) {
        SetWindowPos(frame.m_hWnd, 0, 0, 0, frameWidth, 200, SWP_NOMOVE | SWP_NOZORDER);
        t::RunUntilIdle();
        RECT client{};
        GetClientRect(bar, &client);
        const std::vector<std::pair<int, int>> edges{
            {0, 120}, {120, 240}, {240, static_cast<int>(client.right)}};
        QWidget* peer = FindPeer<QWidget>([](QWidget* w) {
            return w->isVisible() && w->findChild<QLabel*>("QpPane", Qt::FindDirectChildrenOnly);
        });
        ASSERT_TRUE(peer);
        QList<QLabel*> panes = peer->findChildren<QLabel*>("QpPane", Qt::FindDirectChildrenOnly);
        ASSERT_EQ(panes.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(panes[i]->text(), texts[i]) << frameWidth;
            EXPECT_EQ(panes[i]->geometry().left(), edges[static_cast<std::size_t>(i)].first) << frameWidth;
            EXPECT_EQ(panes[i]->geometry().right() + 1, edges[static_cast<std::size_t>(i)].second)
                << frameWidth;
        }
    }
    EXPECT_TRUE(t::Grab(frame.m_hWnd, Screen("statusbar-panes.png")));
    DestroyWindow(frame.m_hWnd);
}

namespace {

constexpr char kKeyKindsScript[] = R"(DIALOG 350
  CAPTION "Key Kinds"
  SIZE 220 140
  autocheck 1201 10 10 80 10 tabstop "Proof"
  autoradio 1202 10 24 80 10 tabstop group "Fast"
  autoradio 1203 10 36 80 10 "Fine"
  tab 1204 100 10 110 40 tabstop group
  listview 1205 10 60 150 50 tabstop
  defbutton 1 160 120 50 14 tabstop group "OK"
END
)";

// What a window with controls hears of its controls' keys.
LRESULT KeyHeard(UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_COMMAND && QP_HIWORD(w) == BN_CLICKED)
        g_Seen.commands.push_back(QP_LOWORD(w));
    if (msg == WM_NOTIFY) {
        const auto* nm = reinterpret_cast<const NMHDR*>(l);
        if (nm->code == LVN_KEYDOWN)
            g_Seen.listKeys.push_back(reinterpret_cast<const NMLVKEYDOWN*>(l)->wVKey);
        if (nm->code == TCN_SELCHANGE)
            ++g_Seen.tabChanges;
    }
    return 0;
}
INT_PTR KeyKindsProc(HWND, UINT msg, WPARAM w, LPARAM l) {
    KeyHeard(msg, w, l);
    return msg == WM_INITDIALOG || msg == WM_COMMAND;
}
LRESULT PlainWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    KeyHeard(msg, w, l);
    return DefWindowProcA(h, msg, w, l);
}

// A tab control that takes the characters typed on it as hot keys.
LRESULT HotKeyTabProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_CHAR) {
        g_Seen.hotKeys += static_cast<char>(w);
        return 0;
    }
    return CallWindowProcA(g_Seen.tabProc, h, msg, w, l);
}

void AddRow(HWND list, const char* text) {
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<char*>(text);
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

void FillKeyKinds(HWND dlg) {
    for (const char* label : {"Status", "Jobs"}) {
        TCITEMA tab{};
        tab.mask = TCIF_TEXT;
        tab.pszText = const_cast<char*>(label);
        SendDlgItemMessageA(dlg, 1204, TCM_INSERTITEMA,
                            SendDlgItemMessageA(dlg, 1204, TCM_GETITEMCOUNT, 0, 0),
                            reinterpret_cast<LPARAM>(&tab));
    }
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 120;
    column.pszText = const_cast<char*>("Name");
    SendDlgItemMessageA(dlg, 1205, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    AddRow(GetDlgItem(dlg, 1205), "Proofer");
}

// The peer widget of a window that takes its keys: the widget itself, or its named part.
QWidget* KeyWidget(HWND h, const char* part = nullptr) {
    for (QWidget* w : QApplication::allWidgets())
        if (w->property("qpProbeHwnd").toULongLong() == static_cast<qulonglong>(h))
            return part ? w->findChild<QWidget*>(part) : w;
    return nullptr;
}

} // namespace

// Keys on Qt's control peers go to the model's controls and dialog manager: Space presses a
// check box, an arrow walks a radio group (checking it), Left and Right choose a tab, and a list
// view's Return presses a dialog's default button, but in a plain window reaches the view (once),
// as its Delete does; a character typed on a plain window's tab control reaches its procedure
// (hot keys). When the model moves the focus, Qt's focus follows.
TEST_F(QtOffscreen, ControlKeysReachTheModelAndQtFocusFollowsIt) {
    const HMODULE table = test::ScriptResources(kKeyKindsScript, "test_ui_qt keys");
    HWND dlg = CreateDialogParamA(table, MAKEINTRESOURCEA(350), 0, &KeyKindsProc, 0);
    ASSERT_TRUE(dlg);
    FillKeyKinds(dlg);
    ShowWindow(dlg, SW_SHOW);
    HWND plain = CreateHiddenWindow("QtKeyPlain", &PlainWindowProc, "Plain Keys");
    ASSERT_TRUE(plain);
    HWND plainList = CreateWindowExA(0, "SysListView32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT,
                                     4, 4, 200, 100, plain, nullptr, nullptr, nullptr);
    ASSERT_TRUE(plainList);
    AddRow(plainList, "Proofer");
    HWND plainTabs = CreateWindowExA(0, "SysTabControl32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 4, 110,
                                     200, 40, plain, nullptr, nullptr, nullptr);
    ASSERT_TRUE(plainTabs);
    g_Seen.tabProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(plainTabs, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HotKeyTabProc)));
    ShowWindow(plain, SW_SHOW);
    t::RunUntilIdle();
    QWidget* top = KeyWidget(dlg);
    ASSERT_TRUE(top);
    top->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top->window()));

    const auto ctl = [dlg](int id) { return GetDlgItem(dlg, id); };
    struct Case {
        const char* what;
        HWND target;
        const char* part;
        Qt::Key key;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"Space on a check box", ctl(1201), nullptr, Qt::Key_Space,
         [&] {
             return IsDlgButtonChecked(dlg, 1201) == BST_CHECKED &&
                    g_Seen.commands == std::vector<UINT>{1201};
         }},
        {"Down in a radio group", ctl(1202), nullptr, Qt::Key_Down,
         [&] { return GetFocus() == ctl(1203) && IsDlgButtonChecked(dlg, 1203) == BST_CHECKED; }},
        {"Right on a tab bar", ctl(1204), "tabs", Qt::Key_Right,
         [&] { return SendMessageA(ctl(1204), TCM_GETCURSEL, 0, 0) == 1 && g_Seen.tabChanges == 1; }},
        {"Return on a dialog's list view", ctl(1205), "report", Qt::Key_Return,
         [&] { return g_Seen.commands == std::vector<UINT>{IDOK} && g_Seen.listKeys.empty(); }},
        {"Return on a plain window's list view", plainList, "report", Qt::Key_Return,
         [&] { return g_Seen.listKeys == std::vector<WORD>{VK_RETURN} && g_Seen.commands.empty(); }},
        {"Delete on a plain window's list view", plainList, "report", Qt::Key_Delete,
         [&] { return g_Seen.listKeys == std::vector<WORD>{VK_DELETE}; }},
        {"a character on a plain window's tab control", plainTabs, "tabs", Qt::Key_Q,
         [&] { return g_Seen.hotKeys == "q"; }},
    };
    for (const Case& c : cases) {
        g_Seen.commands.clear();
        g_Seen.listKeys.clear();
        g_Seen.tabChanges = 0;
        QWidget* w = KeyWidget(c.target, c.part);
        ASSERT_TRUE(w) << c.what;
        QTest::keyClick(w, c.key);
        t::RunUntilIdle();
        EXPECT_TRUE(c.done()) << c.what;
        EXPECT_EQ(GetFocus(), c.key == Qt::Key_Down ? ctl(1203) : c.target)
            << c.what << ": the control took the focus";
    }
    // The tab bar shows the model's choice.
    auto* tabs = qobject_cast<QTabBar*>(KeyWidget(ctl(1204), "tabs"));
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->currentIndex(), 1);
    // The program moves the focus: Qt's goes with it (the radio's peer, then the dialog's list).
    SetFocus(ctl(1202));
    EXPECT_EQ(QApplication::focusWidget(), KeyWidget(ctl(1202)));
    SetFocus(ctl(1205));
    EXPECT_EQ(QApplication::focusWidget(), KeyWidget(ctl(1205), "report"));
    DestroyWindow(plain);
    DestroyWindow(dlg);
}
