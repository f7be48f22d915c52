// The Qt 6 Widgets back end. The model decides everything; this file shows its state and
// reports gestures. Model -> widget: each peer is updated from a copied view inside a
// QSignalBlocker, so updates never look like gestures. Widget -> model: a signal is a
// gesture, sent to the same entry points the headless driver uses, and the peer is then
// re-synced, so it always shows the model's decision (a plain check box springs back).
// Painted windows show their model surface; their input is posted as WM_* messages.
// Control texts keep their '&' marks, so Qt underlines the mnemonic and Alt+letter reaches the
// same gesture entry points as a click. Tray icons of the shell model get a QSystemTrayIcon, or
// a stand-in widget where no tray exists, and both report clicks as the callback message.
#include "qt_backend.h"
#include "qt_probe.h"

#include "qp/files.h"
#include "qp/resource.h"
#include "qp/shell.h"
#include "qp/toolbar.h"
#include "qp/ui_mfc.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace qp::ui::qt {
namespace {

// Qt's mnemonic syntax is Windows': "&File" underlines F and "&&" is a literal '&'. A text
// that must show its '&'s as they are (SS_NOPREFIX) doubles them.
QString MnemonicText(const std::string& ansi, bool noPrefix) {
    QString t = FromAnsi(ansi);
    if (noPrefix)
        t.replace('&', "&&");
    return t;
}

// What a label without a buddy shows (Qt would print its '&'s): the mnemonic mark dropped and
// "&&" as one '&', as Windows draws it.
QString LabelText(const std::string& ansi, bool noPrefix) {
    if (noPrefix)
        return FromAnsi(ansi);
    std::string r;
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        if (ansi[i] == '&') {
            if (i + 1 < ansi.size() && ansi[i + 1] == '&')
                r += '&', ++i;
            continue;
        }
        r += ansi[i];
    }
    return FromAnsi(r);
}

// COLORREF is 0x00BBGGRR.
QColor SysColour(int index) {
    const DWORD c = GetSysColor(index);
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Qt's own palette from the model's system colours: the native peers sit on faces the model
// paints, so a peer's disabled text must be the model's grey text, not Fusion's light grey,
// which vanishes on the classic button face.
QPalette SystemColourPalette() {
    QPalette p;
    const QColor face = SysColour(COLOR_3DFACE), text = SysColour(COLOR_WINDOWTEXT);
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Button})
        p.setColor(role, face);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
        p.setColor(role, text);
    p.setColor(QPalette::ButtonText, SysColour(COLOR_BTNTEXT));
    p.setColor(QPalette::Base, SysColour(COLOR_WINDOW));
    p.setColor(QPalette::Highlight, SysColour(COLOR_HIGHLIGHT));
    p.setColor(QPalette::HighlightedText, SysColour(COLOR_WINDOW));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, SysColour(COLOR_GRAYTEXT));
    p.setColor(QPalette::Disabled, QPalette::Base, face);
    return p;
}

} // namespace

// An ICON resource is the file Qrc stored. The platform decodes .ico DIB entries (the one
// nearest `size`), with their mask as alpha; PNG files and PNG entries go to Qt's readers.
QImage IconImage(HICON icon, int size) {
    gdi::Surface image, mask;
    if (rsrc::DecodeIcon(icon, size, image, mask)) {
        QImage img(image.Width(), image.Height(), QImage::Format_ARGB32);
        for (int y = 0; y < image.Height(); ++y)
            for (int x = 0; x < image.Width(); ++x) {
                std::uint32_t px = image.Row(y)[x];
                img.setPixel(x, y, mask.Row(y)[x] ? 0u : (0xFF000000u | (px & 0xFFFFFFu)));
            }
        return img;
    }
    std::span<const std::uint8_t> bytes = rsrc::IconBytes(icon);
    if (bytes.empty())
        return {};
    return QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
}

// A bitmap handle is a 32-bit BGRX surface, which Format_RGB32 reads as it is.
QImage BitmapImage(HBITMAP bmp) {
    const gdi::Surface* s = bmp ? SurfaceOfBitmap(bmp) : nullptr;
    if (!s || s->Width() <= 0 || s->Height() <= 0)
        return {};
    if (s->Mono()) {
        QImage img(s->Width(), s->Height(), QImage::Format_RGB32);
        for (int y = 0; y < s->Height(); ++y)
            for (int x = 0; x < s->Width(); ++x)
                img.setPixel(x, y, s->Row(y)[x] ? 0xFFFFFFFFu : 0xFF000000u);
        return img;
    }
    return QImage(reinterpret_cast<const uchar*>(s->Data()), s->Width(), s->Height(), s->Width() * 4,
                  QImage::Format_RGB32)
        .copy();
}

namespace {

std::string ProgramName() {
    std::error_code ec;
    std::string name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
    return name.empty() ? "Qplat" : name;
}

// A list view's double click goes to the model's control: its own double-click signal never
// comes, as the first click's selection rebuilds the rows and the press that began the double
// click then names a row that is gone. (Its keys go through KeyGestures.)
class ListViewGestures : public QObject {
public:
    ListViewGestures(QObject* parent, std::function<void(int)> twice)
        : QObject(parent), m_Twice(std::move(twice)) {}
    void Watch(QAbstractItemView& view) { view.viewport()->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::MouseButtonDblClick)
            return QObject::eventFilter(watched, e);
        const auto* mouse = static_cast<QMouseEvent*>(e);
        const auto* view = qobject_cast<QAbstractItemView*>(watched->parent());
        const QModelIndex at = view ? view->indexAt(mouse->position().toPoint()) : QModelIndex();
        if (mouse->button() != Qt::LeftButton || !at.isValid())
            return QObject::eventFilter(watched, e);
        m_Twice(at.row());
        return true;
    }

private:
    std::function<void(int)> m_Twice;
};

// Which keys of a peer the model takes from Qt, so that the program's window procedures and
// its dialog manager decide, as they do on Windows: Tab walks the model's order, never Qt's.
enum KeyShare : unsigned {
    KeysOfEntries = 1,  // text entries keep Qt's editing, arrows and characters
    KeysOfItems = 2,    // item views keep Qt's arrows, Space and type-ahead
    KeysOfControls = 4, // buttons, tab bars, sliders: every key below and the characters
};
struct SharedKey {
    int qt;
    int vk;
    unsigned shares;
};
constexpr unsigned kEveryShare = KeysOfEntries | KeysOfItems | KeysOfControls;
constexpr SharedKey kSharedKeys[] = {
    {Qt::Key_Tab, VK_TAB, kEveryShare},
    {Qt::Key_Backtab, VK_TAB, kEveryShare},
    {Qt::Key_Return, VK_RETURN, kEveryShare},
    {Qt::Key_Enter, VK_RETURN, kEveryShare},
    {Qt::Key_Escape, VK_ESCAPE, kEveryShare},
    {Qt::Key_Delete, VK_DELETE, KeysOfItems | KeysOfControls},
    {Qt::Key_Insert, VK_INSERT, KeysOfItems | KeysOfControls},
    {Qt::Key_Left, VK_LEFT, KeysOfControls},
    {Qt::Key_Right, VK_RIGHT, KeysOfControls},
    {Qt::Key_Up, VK_UP, KeysOfControls},
    {Qt::Key_Down, VK_DOWN, KeysOfControls},
};

// A key press on a peer, as the model's key entry takes it: the virtual key (0: a character
// alone) and the character.
struct ModelKey {
    int vk = 0;
    char ch = 0;
    bool shift = false;
};

// The character a key types, in the model's code page, where it is one printable byte. Letters,
// digits and Space have their own virtual key (the upper-case letter); the punctuation's would
// name other keys (Delete is '.'), so those come as the character alone.
std::optional<ModelKey> CharacterKey(const QKeyEvent& e) {
    const std::string ansi = ToAnsi(e.text());
    if (ansi.size() != 1 || static_cast<unsigned char>(ansi[0]) < 0x20 || ansi[0] == 0x7F)
        return std::nullopt;
    const char ch = ansi[0];
    const unsigned char upper = static_cast<unsigned char>(qp::ToUpper(std::string(1, ch))[0]);
    const bool ownKey = ch == ' ' || (upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'Z');
    return ModelKey{ownKey ? upper : 0, ch, false};
}

// Hands the key presses a peer shares with the model to the model's key entry. Each watched
// widget carries its window and its share as properties.
class KeyGestures : public QObject {
public:
    using Deliver = std::function<void(HWND, const ModelKey&)>;
    KeyGestures(QObject* parent, Deliver deliver) : QObject(parent), m_Deliver(std::move(deliver)) {}
    void Watch(QWidget& w, HWND h, KeyShare share) {
        w.setProperty("qpKeyWindow", static_cast<uint>(h));
        w.setProperty("qpKeyShare", static_cast<uint>(share));
        w.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, e);
        const auto& key = *static_cast<QKeyEvent*>(e);
        const auto h = static_cast<HWND>(watched->property("qpKeyWindow").toUInt());
        const unsigned share = watched->property("qpKeyShare").toUInt();
        // Ctrl and Alt combinations stay Qt's: mnemonics and shortcuts.
        if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return QObject::eventFilter(watched, e);
        std::optional<ModelKey> taken;
        const auto* shared = std::ranges::find(kSharedKeys, key.key(), &SharedKey::qt);
        if (shared != std::end(kSharedKeys) && (shared->shares & share) && !ReturnIsText(*watched, h, key))
            taken = ModelKey{shared->vk, 0, false};
        else if (shared == std::end(kSharedKeys) && (share & KeysOfControls))
            taken = CharacterKey(key);
        if (!taken)
            return QObject::eventFilter(watched, e);
        taken->shift = key.key() == Qt::Key_Backtab || (key.modifiers() & Qt::ShiftModifier);
        m_Deliver(h, *taken);
        return true;
    }

private:
    // A multi-line edit that wants Return types a new line.
    static bool ReturnIsText(const QObject& watched, HWND h, const QKeyEvent& key) {
        return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
               qobject_cast<const QPlainTextEdit*>(&watched) &&
               (GetWindowLongA(h, GWL_STYLE) & ES_WANTRETURN);
    }
    Deliver m_Deliver;
};

// The tray peer where the desktop has no notification area (offscreen, or a bare X server):
// a small tool widget that is never shown but takes the same clicks and reports them as the
// shell would, so the owner's callback (and its TrackPopupMenu) runs as with a real tray.
class TrayStandIn : public QLabel {
public:
    TrayStandIn(HWND owner, UINT id) : m_Owner(owner), m_Id(id) {
        setObjectName("QpTrayIcon");
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        setProperty("qpOwner", static_cast<qulonglong>(owner));
        setProperty("qpId", id);
        setFixedSize(16, 16);
        setScaledContents(true);
    }

protected:
    // Windows' order: 513, 514 for a click; 513, 514, 515, 514 for a double click; 516, 517 right.
    // The cursor is where the click was, so the owner's menu opens there (GetCursorPos).
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            Click(e, WM_LBUTTONDOWN);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            Click(e, WM_LBUTTONUP);
        else if (e->button() == Qt::RightButton)
            Click(e, WM_RBUTTONUP);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            Click(e, WM_LBUTTONDBLCLK);
    }

private:
    void Click(QMouseEvent* e, UINT msg) {
        QPoint at = e->globalPosition().toPoint();
        SetCursorPos(at.x(), at.y());
        shell::TrayClick(m_Owner, m_Id, msg);
    }
    HWND m_Owner;
    UINT m_Id;
};

// A tool-bar button that tells its frame where the pointer rests, so the frame's first status
// pane shows the command's prompt while the pointer is over it, and the idle text after.
class PromptButton : public QToolButton {
public:
    PromptButton(QWidget* parent, HWND frame, UINT command)
        : QToolButton(parent), m_Frame(frame), m_Command(command) {}

protected:
    void enterEvent(QEnterEvent* e) override {
        PostMessageA(m_Frame, mfc::WM_SETMESSAGESTRING, m_Command, 0);
        QToolButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        PostMessageA(m_Frame, mfc::WM_POPMESSAGESTRING, 0, 0);
        QToolButton::leaveEvent(e);
    }

private:
    HWND m_Frame;
    UINT m_Command;
};

struct TrayPeer {
    QSystemTrayIcon* tray = nullptr; // where a notification area exists
    TrayStandIn* standIn = nullptr;  // elsewhere
    HICON icon = nullptr;
    std::string tip;
};

// A window the model paints: shows the surface, posts its mouse input, turns close into SC_CLOSE.
class SurfaceWidget : public QWidget {
public:
    SurfaceWidget(HWND h, QWidget* parent) : QWidget(parent), m_Hwnd(h) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QImage image;
    HWND m_Hwnd;

protected:
    // Until the model paints the new size (after a resize), what the surface does not cover
    // shows the face colour, never the window system's undefined pixels.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor face(0xC0, 0xC0, 0xC0);
        if (image.isNull()) {
            p.fillRect(rect(), face);
            return;
        }
        p.drawImage(0, 0, image);
        if (image.width() < width())
            p.fillRect(image.width(), 0, width() - image.width(), height(), face);
        if (image.height() < height())
            p.fillRect(0, image.height(), std::min(width(), image.width()), height() - image.height(), face);
    }
    void mousePressEvent(QMouseEvent* e) override {
        Post(e->button() == Qt::RightButton ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        Post(e->button() == Qt::RightButton ? WM_RBUTTONUP : WM_LBUTTONUP, e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Post(WM_LBUTTONDBLCLK, e); }
    void mouseMoveEvent(QMouseEvent* e) override { Post(WM_MOUSEMOVE, e); }

private:
    void Post(UINT msg, QMouseEvent* e) {
        QPoint p = e->position().toPoint();
        WPARAM keys = (e->buttons() & Qt::LeftButton ? 1 : 0) | (e->buttons() & Qt::RightButton ? 2 : 0);
        PostMessageA(m_Hwnd, msg, keys, QP_MAKELONG(p.x(), p.y()));
    }
};

// A top-level window's peer: the menu bar (while the window has a menu) above a SurfaceWidget
// of the model's client size. What the window manager does to it is handed to the back end,
// which turns it into the model's own messages: a close into SC_CLOSE, a minimise or restore
// into SC_MINIMIZE / SC_RESTORE, a resize into the model's new window size. Moves stay with the
// window manager: the positions X reports while it reparents, iconifies and restores a window
// are not where the window ends up.
class FrameWidget : public QWidget {
public:
    using Report = std::function<void(HWND)>;
    FrameWidget(HWND h, Report state, Report geometry)
        : m_Hwnd(h), m_State(std::move(state)), m_Geometry(std::move(geometry)) {}

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        PostMessageA(m_Hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    // Our own setWindowState sends this inside the sync; the window manager's change comes
    // from the window system alone.
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::WindowStateChange)
            m_State(m_Hwnd);
        QWidget::changeEvent(e);
    }
    void resizeEvent(QResizeEvent* e) override {
        if (e->spontaneous())
            m_Geometry(m_Hwnd);
        QWidget::resizeEvent(e);
    }

private:
    HWND m_Hwnd;
    Report m_State, m_Geometry;
};

struct Peer {
    QWidget* widget = nullptr; // the peer as placed in its parent
    QWidget* client = nullptr; // where children go (below a top-level's menu bar)
    std::string cls;
    bool painted = false;
    QMenuBar* menuBar = nullptr;
    QPoint placedAt{-1, -1}; // a top-level's client position the model last asked for
    HMENU menu = nullptr;    // what the bar was built from: the menu and its titles
    std::vector<std::string> menuTitles;
};

class QtBackend final : public Backend {
public:
    QtBackend() {
        if (!QApplication::instance()) {
            // Qt names its own hidden windows (the client leader, the selection owner) after the
            // program, so a search for the program's window titles finds only its real windows.
            static std::string name = ProgramName();
            static int argc = 1;
            static char* argv[] = {name.data(), nullptr};
            m_App = new QApplication(argc, argv);
            // Qt sets the locale from the environment; numbers in files stay in the C locale.
            std::setlocale(LC_NUMERIC, "C");
            QApplication::setStyle(QStyleFactory::create("Fusion"));
            QApplication::setPalette(SystemColourPalette());
        }
        m_Notifier = new QSocketNotifier(UiWakeFd(), QSocketNotifier::Read);
        QObject::connect(m_Notifier, &QSocketNotifier::activated, [this] {
            // Inside Qt's own loops (a message box), our queue is dispatched from here.
            if (m_Nested > 0) {
                MSG m;
                while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE))
                    DispatchMessageA(&m);
            }
        });
        StartUiProbe();
    }
    const char* Name() const override { return "qt"; }

    void Attach(const WindowView& v) override {
        QWidget* parent = nullptr;
        if (!v.isTopLevel) {
            auto it = m_Peers.find(v.parent);
            if (it == m_Peers.end())
                return;
            parent = it->second.client;
        }
        Peer p;
        p.cls = v.className;
        p.widget = Make(v, parent, p);
        TagProbePeer(*p.widget, v.hwnd, v.id);
        if (!p.client)
            p.client = p.widget;
        m_Peers[v.hwnd] = p;
        Apply(v, DirtyAll);
        // Icons added before the UI thread existed get their peers with its first window.
        if (v.isTopLevel)
            SyncTray();
    }

    void Detach(HWND h) override {
        auto it = m_Peers.find(h);
        if (it == m_Peers.end())
            return;
        QWidget* w = it->second.widget;
        // Children peers go with their widget.
        for (auto c = m_Peers.begin(); c != m_Peers.end();)
            if (c->second.widget && w->isAncestorOf(c->second.widget))
                c = m_Peers.erase(c);
            else
                ++c;
        m_Peers.erase(h);
        w->hide();
        w->deleteLater();
    }

    void Sync(const WindowView& v, unsigned dirty) override { Apply(v, dirty); }

    void Present(HWND h, const gdi::Surface& s) override {
        auto it = m_Peers.find(h);
        if (it == m_Peers.end())
            return;
        if (auto* l = qobject_cast<QLabel*>(it->second.widget); l && IsImageLabel(*l)) {
            // STM_SETICON / STM_SETIMAGE repaint the control, and so come here: re-read the image.
            WindowView v;
            if (TakeView(h, v))
                ShowImage(*l, v);
            return;
        }
        if (!it->second.painted)
            return;
        auto* sw = static_cast<SurfaceWidget*>(it->second.client);
        sw->image = QImage(reinterpret_cast<const uchar*>(s.Data()), s.Width(), s.Height(), s.Width() * 4,
                           QImage::Format_RGB32)
                        .copy();
        sw->update();
    }

    void TrayChanged() override { SyncTray(); }

    void CursorChanged(HCURSOR cursor) override {
        const bool wait = cursor == LoadCursorA(nullptr, IDC_WAIT);
        if (wait == m_WaitCursor)
            return;
        m_WaitCursor = wait;
        if (wait)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }

    void FocusChanged(HWND h) override {
        m_Focus = h;
        m_FocusPending = h != 0;
        ShowModelFocus();
    }

    void Pump(DWORD waitMs) override {
        if (waitMs == 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            return;
        }
        QTimer timer;
        timer.setSingleShot(true);
        // Bound the wait: the eventfd notifier ends it early when work is queued.
        timer.start(static_cast<int>(std::min<DWORD>(waitMs, 1000)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override {
        QMessageBox box;
        box.setWindowTitle(FromAnsi(caption));
        box.setText(FromAnsi(text));
        static const std::map<UINT, QMessageBox::Icon> icons = {
            {MB_ICONSTOP, QMessageBox::Critical},
            {MB_ICONQUESTION, QMessageBox::Question},
            {MB_ICONEXCLAMATION, QMessageBox::Warning},
            {MB_ICONINFORMATION, QMessageBox::Information}};
        if (auto it = icons.find(type & MB_ICONMASK); it != icons.end())
            box.setIcon(it->second);
        static const std::map<int, std::pair<QMessageBox::StandardButton, const char*>> buttons = {
            {IDOK, {QMessageBox::Ok, "OK"}},
            {IDCANCEL, {QMessageBox::Cancel, "Cancel"}},
            {IDABORT, {QMessageBox::Abort, "&Abort"}},
            {IDRETRY, {QMessageBox::Retry, "&Retry"}},
            {IDIGNORE, {QMessageBox::Ignore, "&Ignore"}},
            {IDYES, {QMessageBox::Yes, "&Yes"}},
            {IDNO, {QMessageBox::No, "&No"}}};
        std::map<QAbstractButton*, int> ids;
        std::vector<int> order = MessageBoxButtons(type);
        for (int id : order) {
            QAbstractButton* b = box.addButton(buttons.at(id).first);
            b->setText(buttons.at(id).second);
            ids[b] = id;
        }
        std::size_t def = (type & MB_DEFMASK) >> 8;
        if (def < order.size())
            for (auto& [b, id] : ids)
                if (id == order[def])
                    box.setDefaultButton(static_cast<QPushButton*>(b));
        if (type & (MB_SYSTEMMODAL | MB_TOPMOST))
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
        (void)owner;
        ++m_Nested;
        box.exec();
        --m_Nested;
        auto it = ids.find(box.clickedButton());
        return it != ids.end() ? it->second : MessageBoxDefaultAnswer(type);
    }

    bool Grab(HWND h, const std::string& path) override {
        auto it = m_Peers.find(h);
        if (it == m_Peers.end())
            return false;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        QCoreApplication::processEvents();
        return it->second.widget->grab().save(QString::fromStdString(path), "PNG");
    }

    SIZE ScreenSize() override {
        QScreen* s = QGuiApplication::primaryScreen();
        return s ? SIZE{s->size().width(), s->size().height()} : SIZE{1024, 768};
    }

    std::unique_ptr<Painter> MakePainter(gdi::Surface& target) override { return MakeQtPainter(target); }

    bool PeerRect(HWND h, RECT& out) override {
        auto it = m_Peers.find(h);
        if (it == m_Peers.end())
            return false;
        QRect g = it->second.widget->geometry();
        out = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
        return true;
    }

    bool FileDialog(const OPENFILENAMEA& ofn, bool save, std::optional<std::string>& out) override {
        QFileDialog dlg;
        dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (ofn.lpstrTitle)
            dlg.setWindowTitle(FromAnsi(ofn.lpstrTitle));
        // Windows filters "TIFF Files (*.TIF)" + "*.TIF;*.TIFF" become Qt's "TIFF Files (*.TIF) (*.TIF
        // *.TIFF)".
        QStringList filters;
        for (const auto& [desc, pattern] : ParseFilter(ofn.lpstrFilter)) {
            std::string pats = pattern;
            for (char& c : pats)
                if (c == ';')
                    c = ' ';
            filters << FromAnsi(desc) + " (" + FromAnsi(pats) + ")";
        }
        if (!filters.isEmpty()) {
            dlg.setNameFilters(filters);
            int index = std::clamp<int>(static_cast<int>(ofn.nFilterIndex) - 1, 0,
                                        static_cast<int>(filters.size()) - 1);
            dlg.selectNameFilter(filters[index]);
        }
        if (ofn.lpstrInitialDir && *ofn.lpstrInitialDir)
            dlg.setDirectory(QString::fromStdString(MapPath(ofn.lpstrInitialDir).string()));
        if (ofn.lpstrFile && *ofn.lpstrFile)
            dlg.selectFile(FromAnsi(ofn.lpstrFile));
        ++m_Nested;
        bool accepted = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
        --m_Nested;
        out = accepted ? std::optional<std::string>(ToWindowsPath(dlg.selectedFiles().front().toStdString()))
                       : std::nullopt;
        return true;
    }

    bool FolderDialog(const std::string& title, const std::string& start,
                      std::optional<std::string>& out) override {
        ++m_Nested;
        QString dir = QFileDialog::getExistingDirectory(
            nullptr, FromAnsi(title),
            start.empty() ? QString() : QString::fromStdString(MapPath(start).string()));
        --m_Nested;
        out = dir.isEmpty() ? std::nullopt : std::optional<std::string>(ToWindowsPath(dir.toStdString()));
        return true;
    }

    bool PopupMenu(HMENU menu, POINT at, UINT& chosen) override {
        QMenu qm;
        Fill(qm, menu, 0);
        ++m_Nested;
        QAction* a = qm.exec(QPoint(at.x, at.y));
        --m_Nested;
        chosen = a ? a->data().toUInt() : 0;
        return true;
    }

private:
    // Builds a QMenu from the model's menu through the public calls.
    void Fill(QMenu& qm, HMENU m, int depth) {
        int n = GetMenuItemCount(m);
        for (int i = 0; i < n && depth < 8; ++i) {
            UINT state = GetMenuState(m, static_cast<UINT>(i), MF_BYPOSITION);
            char text[256] = {};
            GetMenuStringA(m, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
            if (state & MF_SEPARATOR) {
                qm.addSeparator();
                continue;
            }
            std::string label = text;
            auto tab = label.find('\t');
            QString qlabel = FromAnsi(label.substr(0, tab));
            if (tab != std::string::npos)
                qlabel += "\t" + FromAnsi(label.substr(tab + 1));
            if (HMENU sub = GetSubMenu(m, i)) {
                QMenu* child = qm.addMenu(qlabel);
                Fill(*child, sub, depth + 1);
                continue;
            }
            QAction* a = qm.addAction(qlabel);
            a->setData(GetMenuItemID(m, i));
            a->setEnabled(!(state & (MF_GRAYED | MF_DISABLED)));
            a->setCheckable(state & MF_CHECKED);
            a->setChecked(state & MF_CHECKED);
        }
    }

    // Qt's focus goes where the model's went, once that peer is there and shown (a dialog
    // focuses its first control before its window shows). Only a move is shown, so a later sync
    // of that peer never takes the focus back from where a click put it.
    void ShowModelFocus() {
        if (!m_FocusPending)
            return;
        auto it = m_Peers.find(m_Focus);
        if (it == m_Peers.end())
            return;
        QWidget* target = FocusTarget(it->second);
        if (!target || !target->isVisible())
            return;
        m_FocusPending = false;
        target->setFocus(Qt::OtherFocusReason);
    }

    // The widget inside a peer that takes the keys: a tab control's bar, a list view's shown view.
    static QWidget* FocusTarget(const Peer& p) {
        if (p.cls == "SYSTABCONTROL32")
            return p.widget->findChild<QTabBar*>("tabs");
        if (p.cls == "SYSLISTVIEW32") {
            for (QAbstractItemView* view :
                 p.widget->findChildren<QAbstractItemView*>(Qt::FindDirectChildrenOnly))
                if (!view->isHidden())
                    return view;
        }
        return p.client;
    }

    // Re-shows a peer from the model after a gesture.
    void Resync(HWND h) {
        WindowView v;
        if (TakeView(h, v))
            Apply(v, DirtyAll);
    }

    QWidget* Make(const WindowView& v, QWidget* parent, Peer& p) {
        const std::string& c = v.className;
        HWND h = v.hwnd;
        DWORD type = v.style & 0xF;
        if (v.isTopLevel || !parent) {
            auto* top = new FrameWidget(
                h, [this](HWND w) { PostToUi([this, w] { FollowWindowState(w); }); },
                [this](HWND w) { PostToUi([this, w] { FollowWindowGeometry(w); }); });
            top->setWindowTitle(FromAnsi(v.text));
            p.painted = true;
            auto* client = new SurfaceWidget(h, top);
            client->setGeometry(0, 0, v.client.cx, v.client.cy);
            client->show();
            p.client = client;
            return top;
        }
        if (c == "BUTTON") {
            if (type == BS_GROUPBOX) {
                auto* g = new QGroupBox(parent);
                g->setAttribute(Qt::WA_TransparentForMouseEvents);
                g->lower();
                return g;
            }
            QAbstractButton* b = nullptr;
            if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX)
                b = new QCheckBox(parent);
            else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
                auto* r = new QRadioButton(parent);
                r->setAutoExclusive(false); // the model's group rules decide
                b = r;
            } else {
                auto* pb = new QPushButton(parent);
                pb->setAutoDefault(false);
                pb->setDefault(type == BS_DEFPUSHBUTTON);
                b = pb;
            }
            QObject::connect(b, &QAbstractButton::clicked, [this, h] {
                UserClick(h);
                Resync(h);
            });
            m_Keys->Watch(*b, h, KeysOfControls);
            return b;
        }
        if (c == "EDIT") {
            if (v.style & ES_MULTILINE) {
                auto* e = new QPlainTextEdit(parent);
                QObject::connect(e, &QPlainTextEdit::textChanged, [this, h, e] {
                    if (m_Syncing)
                        return;
                    UserSetText(h, ToAnsi(e->toPlainText()));
                });
                m_Keys->Watch(*e, h, KeysOfEntries);
                return e;
            }
            auto* e = new QLineEdit(parent);
            QObject::connect(e, &QLineEdit::textEdited, [this, h](const QString& t) {
                UserSetText(h, ToAnsi(t));
                Resync(h);
            });
            m_Keys->Watch(*e, h, KeysOfEntries);
            return e;
        }
        if (c == "STATIC") {
            DWORD st = v.style & SS_TYPEMASK;
            if (st == SS_OWNERDRAW) {
                p.painted = true;
                return new SurfaceWidget(h, parent);
            }
            auto* l = new QLabel(parent);
            if (st == SS_ICON || st == SS_BITMAP) {
                l->setObjectName(st == SS_ICON ? "QpIcon" : "QpPicture");
                l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                return l;
            }
            l->setWordWrap(true);
            l->setAlignment((st == SS_CENTER  ? Qt::AlignHCenter
                             : st == SS_RIGHT ? Qt::AlignRight
                                              : Qt::AlignLeft) |
                            Qt::AlignTop);
            if (st == SS_ETCHEDFRAME)
                l->setFrameStyle(QFrame::Box | QFrame::Sunken);
            return l;
        }
        if (c == "COMBOBOX") {
            auto* cb = new QComboBox(parent);
            cb->setEditable((v.style & 0x3) == CBS_DROPDOWN);
            cb->setInsertPolicy(QComboBox::NoInsert);
            if (cb->isEditable()) {
                cb->setCompleter(nullptr);
                QObject::connect(cb->lineEdit(), &QLineEdit::textEdited, [this, h](const QString& t) {
                    UserSetText(h, ToAnsi(t));
                    Resync(h);
                });
                m_Keys->Watch(*cb->lineEdit(), h, KeysOfEntries);
            }
            m_Keys->Watch(*cb, h, KeysOfEntries);
            QObject::connect(cb, QOverload<int>::of(&QComboBox::activated), [this, h](int i) {
                UserSelect(h, i);
                Resync(h);
            });
            return cb;
        }
        if (c == "LISTBOX") {
            auto* lw = new QListWidget(parent);
            lw->setSelectionMode((v.style & LBS_MULTIPLESEL)   ? QAbstractItemView::MultiSelection
                                 : (v.style & LBS_EXTENDEDSEL) ? QAbstractItemView::ExtendedSelection
                                                               : QAbstractItemView::SingleSelection);
            QObject::connect(lw, &QListWidget::itemClicked, [this, h, lw](QListWidgetItem* it) {
                int row = lw->row(it);
                if (GetWindowLongA(h, GWL_STYLE) & LBS_MULTIPLESEL)
                    UserToggle(h, row);
                else
                    UserSelect(h, row);
                Resync(h);
            });
            m_Keys->Watch(*lw, h, KeysOfItems);
            return lw;
        }
        if (c == "SYSLISTVIEW32") {
            // The details view is a tree widget with columns, the three icon views a list
            // widget; the view style decides which one shows.
            auto* box = new QFrame(parent);
            box->setObjectName("QpListView");
            box->setFrameStyle(QFrame::NoFrame);
            auto* report = new QTreeWidget(box);
            report->setObjectName("report");
            report->setRootIsDecorated(false);
            report->setHeaderHidden(v.style & LVS_NOCOLUMNHEADER);
            report->setContextMenuPolicy(Qt::NoContextMenu);
            auto* icons = new QListWidget(box);
            icons->setObjectName("icons");
            icons->setContextMenuPolicy(Qt::NoContextMenu);
            const auto choose = [this, h](int row, bool twice) {
                UserSelect(h, row);
                if (twice)
                    UserMouse(h, WM_LBUTTONDBLCLK, {}, 0);
                Resync(h);
            };
            QObject::connect(report, &QTreeWidget::itemClicked, [choose, report](QTreeWidgetItem* it, int) {
                choose(report->indexOfTopLevelItem(it), false);
            });
            QObject::connect(icons, &QListWidget::itemClicked,
                             [choose, icons](QListWidgetItem* it) { choose(icons->row(it), false); });
            auto* gestures = new ListViewGestures(box, [choose](int row) { choose(row, true); });
            for (QAbstractItemView* view :
                 {static_cast<QAbstractItemView*>(report), static_cast<QAbstractItemView*>(icons)}) {
                gestures->Watch(*view);
                m_Keys->Watch(*view, h, KeysOfItems);
            }
            return box;
        }
        if (c == "SYSTREEVIEW32") {
            auto* tw = new QTreeWidget(parent);
            tw->setHeaderHidden(true);
            tw->setContextMenuPolicy(Qt::NoContextMenu);
            // Each item carries its place in the model's order, which a gesture names.
            const auto choose = [this, h](QTreeWidgetItem* it, bool twice) {
                UserSelect(h, it->data(0, Qt::UserRole).toInt());
                if (twice)
                    UserMouse(h, WM_LBUTTONDBLCLK, {}, 0);
                Resync(h);
            };
            QObject::connect(tw, &QTreeWidget::itemClicked,
                             [choose](QTreeWidgetItem* it, int) { choose(it, false); });
            QObject::connect(tw, &QTreeWidget::itemDoubleClicked,
                             [choose](QTreeWidgetItem* it, int) { choose(it, true); });
            m_Keys->Watch(*tw, h, KeysOfItems);
            return tw;
        }
        if (c == "SYSTABCONTROL32") {
            auto* frame = new QFrame(parent);
            frame->setFrameStyle(QFrame::NoFrame);
            auto* bar = new QTabBar(frame);
            bar->setObjectName("tabs");
            QObject::connect(bar, &QTabBar::tabBarClicked, [this, h](int i) {
                UserChooseTab(h, i);
                Resync(h);
            });
            m_Keys->Watch(*bar, h, KeysOfControls);
            auto* pane = new QFrame(frame);
            pane->setObjectName("pane");
            pane->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
            pane->lower();
            return frame;
        }
        if (c == "MSCTLS_TRACKBAR32") {
            auto* s = new QSlider(Qt::Horizontal, parent);
            QObject::connect(s, &QSlider::sliderMoved, [h](int pos) { UserSlide(h, pos, false); });
            QObject::connect(s, &QSlider::sliderReleased, [this, h, s] {
                UserSlide(h, s->value(), true);
                Resync(h);
            });
            m_Keys->Watch(*s, h, KeysOfControls);
            return s;
        }
        if (c == "MSCTLS_PROGRESS32") {
            auto* pb = new QProgressBar(parent);
            pb->setTextVisible(false);
            return pb;
        }
        if (c == "MSCTLS_STATUSBAR32") {
            // The bar's face; its panes are sunken labels laid out at each sync.
            auto* bar = new QFrame(parent);
            bar->setFrameStyle(QFrame::NoFrame);
            bar->setAutoFillBackground(true);
            return bar;
        }
        if (c == "TOOLBARWINDOW32") {
            // The bar's own face, not the frame's client painted through it.
            auto* bar = new QFrame(parent);
            bar->setFrameStyle(QFrame::NoFrame);
            bar->setAutoFillBackground(true);
            return bar;
        }
        // Dialogs shown as children (pages), views, custom and up-down classes: painted by the model.
        p.painted = true;
        return new SurfaceWidget(h, parent);
    }

    void Apply(const WindowView& v, unsigned dirty) {
        auto it = m_Peers.find(v.hwnd);
        if (it == m_Peers.end())
            return;
        Peer& p = it->second;
        QWidget* w = p.widget;
        QSignalBlocker block(w);
        m_Syncing = true;
        if (v.isTopLevel)
            ShowMenuBar(p, v);
        if (dirty & DirtyGeometry) {
            if (v.isTopLevel) {
                QRect client = ClientGeometry(v);
                const int menu = MenuHeight(v);
                // A new size alone leaves the window where the window manager (or the user) put it.
                if (client.topLeft() == p.placedAt)
                    w->resize(client.width(), client.height() + menu);
                else
                    w->setGeometry(client.x(), client.y() - menu, client.width(), client.height() + menu);
                p.placedAt = client.topLeft();
                p.client->setGeometry(0, menu, client.width(), client.height());
                if (p.menuBar)
                    p.menuBar->setGeometry(0, 0, client.width(), menu);
            } else {
                w->setGeometry(v.rect.left, v.rect.top, v.rect.right - v.rect.left,
                               v.rect.bottom - v.rect.top);
            }
        }
        w->setEnabled(v.enabled);
        const std::string& c = p.cls;
        QString text = FromAnsi(v.text);
        if (v.isTopLevel) {
            w->setWindowTitle(text);
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setText(text);
            b->setCheckable(qobject_cast<QPushButton*>(w) == nullptr);
            // A focused push button takes the default style, and gives it back.
            if (auto* pb = qobject_cast<QPushButton*>(w))
                pb->setDefault((v.style & 0xF) == BS_DEFPUSHBUTTON);
            if (b->isCheckable())
                b->setChecked(v.check != 0);
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            g->setTitle(MnemonicText(v.text, false));
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            if (e->text() != text)
                e->setText(text);
            e->setReadOnly(v.style & ES_READONLY);
            if (v.limit > 0 && v.limit < 0x7FFFFFFE)
                e->setMaxLength(v.limit);
        } else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
            QSignalBlocker b2(e);
            if (e->toPlainText() != text)
                e->setPlainText(text);
            e->setReadOnly(v.style & ES_READONLY);
        } else if (auto* l = qobject_cast<QLabel*>(w); l && IsImageLabel(*l)) {
            // Read at creation; later changes repaint the control and are read in Present.
            if (dirty & DirtyCreated)
                ShowImage(*l, v);
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            // A label's mnemonic focuses the control after it in tab order, as in a dialog.
            if (dirty & DirtyCreated)
                m_PendingBuddies.push_back(v.hwnd);
            bool mnemonic = l->buddy() || std::find(m_PendingBuddies.begin(), m_PendingBuddies.end(),
                                                    v.hwnd) != m_PendingBuddies.end();
            l->setProperty("qpText", QByteArray::fromStdString(v.text));
            l->setProperty("qpNoPrefix", static_cast<bool>(v.style & SS_NOPREFIX));
            l->setText(mnemonic ? MnemonicText(v.text, v.style & SS_NOPREFIX)
                                : LabelText(v.text, v.style & SS_NOPREFIX));
        } else if (c == "MSCTLS_STATUSBAR32") {
            ShowPanes(*w, v);
        } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
            cb->clear();
            for (const auto& s : v.items)
                cb->addItem(FromAnsi(s));
            cb->setCurrentIndex(v.curSel);
            if (cb->isEditable())
                cb->setEditText(text);
        } else if (auto* lw = qobject_cast<QListWidget*>(w)) {
            lw->clear();
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                lw->addItem(FromAnsi(v.items[i]));
                bool sel = (v.style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) ? v.selected[i]
                                                                           : static_cast<int>(i) == v.curSel;
                lw->item(static_cast<int>(i))->setSelected(sel);
            }
        } else if (c == "SYSLISTVIEW32") {
            ShowListView(*w, v);
        } else if (auto* tw = qobject_cast<QTreeWidget*>(w)) {
            ShowTree(*tw, v);
        } else if (c == "SYSTABCONTROL32") {
            auto* bar = w->findChild<QTabBar*>("tabs");
            auto* pane = w->findChild<QFrame*>("pane");
            QSignalBlocker b2(bar);
            while (bar->count() > 0)
                bar->removeTab(0);
            for (const auto& s : v.items)
                bar->addTab(FromAnsi(s));
            bar->setCurrentIndex(v.curSel);
            int tabH = 21;
            bar->setGeometry(0, 0, w->width(), tabH + 2);
            pane->setGeometry(0, tabH, w->width(), std::max(0, w->height() - tabH));
        } else if (auto* s = qobject_cast<QSlider*>(w)) {
            s->setRange(v.rangeMin, v.rangeMax);
            s->setValue(v.pos);
        } else if (auto* pb = qobject_cast<QProgressBar*>(w)) {
            pb->setRange(v.rangeMin, std::max(v.rangeMin, v.rangeMax));
            pb->setValue(v.pos);
        } else if (c == "TOOLBARWINDOW32") {
            if (dirty & (DirtyItems | DirtyCreated)) {
                // The old buttons go at once from the screen; Qt deletes them when it may.
                for (auto* old : w->findChildren<QToolButton*>()) {
                    old->hide();
                    old->deleteLater();
                }
                std::vector<UINT> ids;
                for (const auto& cmd : v.items)
                    if (cmd != "0")
                        ids.push_back(static_cast<UINT>(std::stoul(cmd)));
                std::vector<QPixmap> images = v.toolbarBitmap
                                                  ? StripImages(v.toolbarBitmap, v.toolbarCell, ids.size())
                                                  : ToolbarImages(v.hwnd, ids);
                int x = 4;
                std::size_t button = 0;
                for (std::size_t item = 0; item < v.items.size(); ++item) {
                    const std::string& cmd = v.items[item];
                    if (cmd == "0") {
                        x += 8;
                        continue;
                    }
                    UINT id = static_cast<UINT>(std::stoul(cmd));
                    HWND owner = GetParent(v.hwnd);
                    auto* tb = new PromptButton(w, owner, id);
                    tb->setGeometry(x, 3, 23, 22);
                    tb->setObjectName("QpToolButton");
                    tb->setProperty("qpCommand", static_cast<uint>(std::stoul(cmd)));
                    if (button < images.size() && !images[button].isNull()) {
                        tb->setIcon(QIcon(images[button]));
                        tb->setIconSize(images[button].size());
                    }
                    ++button;
                    if (item < v.buttonStates.size()) {
                        tb->setEnabled(v.buttonStates[item] & TBSTATE_ENABLED);
                        tb->setCheckable(v.buttonStates[item] & TBSTATE_CHECKED);
                        tb->setChecked(v.buttonStates[item] & TBSTATE_CHECKED);
                    }
                    // The tool tip is the frame's answer for the command, as a tool-tip
                    // control asks its owner.
                    mfc::NMTTDISPINFOA tip{};
                    tip.hdr = {v.hwnd, id, mfc::TTN_NEEDTEXTA};
                    SendMessageA(owner, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&tip));
                    if (tip.lpszText && *tip.lpszText)
                        tb->setToolTip(FromAnsi(tip.lpszText));
                    QObject::connect(tb, &QToolButton::clicked,
                                     [owner, id] { PostMessageA(owner, WM_COMMAND, id, 0); });
                    tb->show();
                    x += 23;
                }
            }
        }
        if (v.isTopLevel)
            ShowWindowState(*w, v);
        else
            w->setVisible(v.visible);
        m_Syncing = false;
        ResolveBuddies();
        ShowModelFocus();
    }

    static int MenuHeight(const WindowView& v) { return v.menuBar.empty() ? 0 : GetSystemMetrics(SM_CYMENU); }

    // A top-level's client area on the screen: where the model has it, or, while it is
    // minimised, where its normal placement puts it, so a restore by the window manager
    // brings it back there.
    static QRect ClientGeometry(const WindowView& v) {
        POINT o{0, 0};
        ClientToScreen(v.hwnd, &o);
        if (v.minimized) {
            o.x += v.normalRect.left - v.rect.left;
            o.y += v.normalRect.top - v.rect.top;
        }
        return QRect(o.x, o.y, v.client.cx, v.client.cy);
    }

    // The frame's menu bar follows its menu whenever it changes, before or after the first
    // show: a new menu (SetMenu), titles inserted, removed or renamed, the menu taken away.
    void ShowMenuBar(Peer& p, const WindowView& v) {
        HMENU menu = v.menuBar.empty() ? nullptr : GetMenu(v.hwnd);
        if (menu == p.menu && v.menuBar == p.menuTitles)
            return;
        const bool placed = (p.menu != nullptr) != (menu != nullptr);
        if (menu && !p.menuBar)
            p.menuBar = new QMenuBar(p.widget);
        if (p.menuBar) {
            p.menuBar->clear();
            if (menu)
                FillMenuBar(*p.menuBar, v.hwnd);
            p.menuBar->setVisible(menu != nullptr);
        }
        p.menu = menu;
        p.menuTitles = v.menuBar;
        if (placed) {
            // The bar's height comes or goes above the client area, which keeps the model's size.
            QRect client = ClientGeometry(v);
            const int height = MenuHeight(v);
            p.widget->setGeometry(client.x(), client.y() - height, client.width(), client.height() + height);
            p.client->setGeometry(0, height, client.width(), client.height());
            if (p.menuBar)
                p.menuBar->setGeometry(0, 0, client.width(), height);
        }
    }

    // Shown, hidden or minimised as the model has it; the state is set only when it differs,
    // so a sync never undoes what the window manager just did before the model has heard.
    static void ShowWindowState(QWidget& w, const WindowView& v) {
        if (v.minimized) {
            if (!w.isVisible() || !w.isMinimized())
                w.showMinimized();
        } else if (v.visible) {
            if (w.isMinimized())
                w.showNormal();
            else if (!w.isVisible())
                w.show();
        } else {
            w.hide();
        }
    }

    // The window manager minimised or restored a top-level: the model hears it as Windows
    // delivers it, WM_SYSCOMMAND, whose default procedure asks WM_QUERYOPEN, shows the new
    // state and sends WM_SIZE. The peer then shows the model's decision (a refused restore
    // stays minimised).
    void FollowWindowState(HWND h) {
        auto it = m_Peers.find(h);
        if (it == m_Peers.end())
            return;
        const bool minimizedHere = it->second.widget->isMinimized();
        if (minimizedHere != (IsIconic(h) != 0) && (GetWindowLongA(h, GWL_STYLE) & WS_VISIBLE))
            SendMessageA(h, WM_SYSCOMMAND, minimizedHere ? SC_MINIMIZE : SC_RESTORE, 0);
        Resync(h);
    }

    // The window manager resized a top-level: its client area's new size becomes the model's
    // window size (WM_WINDOWPOSCHANGED, WM_SIZE), and the model's layout and paint follow as
    // after a program's own SetWindowPos.
    void FollowWindowGeometry(HWND h) {
        auto it = m_Peers.find(h);
        if (it == m_Peers.end() || it->second.widget->isMinimized() || !it->second.widget->isVisible())
            return;
        WindowView v;
        if (!TakeView(h, v) || !v.visible)
            return;
        const QSize now = it->second.widget->size() - QSize(0, MenuHeight(v));
        const QSize model(v.client.cx, v.client.cy);
        if (now == model || now.isEmpty())
            return;
        SetWindowPos(h, 0, 0, 0, v.rect.right - v.rect.left + now.width() - model.width(),
                     v.rect.bottom - v.rect.top + now.height() - model.height(),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // A status bar's panes, as SB_SETPARTS has them: pane i ends at its right edge (-1: the
    // bar's end) and starts where the one before ended; each shows its SB_SETTEXT text.
    static void ShowPanes(QWidget& bar, const WindowView& v) {
        const std::size_t count = std::max<std::size_t>(1, v.items.size());
        QList<QLabel*> panes = bar.findChildren<QLabel*>("QpPane", Qt::FindDirectChildrenOnly);
        while (static_cast<std::size_t>(panes.size()) > count)
            delete panes.takeLast();
        while (static_cast<std::size_t>(panes.size()) < count) {
            auto* pane = new QLabel(&bar);
            pane->setObjectName("QpPane");
            pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            pane->show();
            panes.append(pane);
        }
        int left = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const int edge = i < v.partRights.size() ? v.partRights[i] : -1;
            const int right = edge < 0 || edge > bar.width() ? bar.width() : edge;
            panes[static_cast<qsizetype>(i)]->setGeometry(left, 0, std::max(0, right - left), bar.height());
            panes[static_cast<qsizetype>(i)]->setText(FromAnsi(i < v.items.size() ? v.items[i] : ""));
            left = right;
        }
    }

    // A row's image at its image list's cell size (the .ico entry nearest it, scaled if need be).
    // A list view in its view: details as rows under the column heads, the others as items
    // with their image from the normal (large icons) or the small list, as the model chose it.
    static void ShowListView(QWidget& box, const WindowView& v) {
        auto* report = box.findChild<QTreeWidget*>("report");
        auto* icons = box.findChild<QListWidget*>("icons");
        const DWORD view = v.style & LVS_TYPEMASK;
        const QRect all(0, 0, box.width(), box.height());
        report->setGeometry(all);
        icons->setGeometry(all);
        report->setVisible(view == LVS_REPORT);
        icons->setVisible(view != LVS_REPORT);
        const int selected =
            static_cast<int>(SendMessageA(v.hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        const QSize cell(v.iconSize.cx, v.iconSize.cy);
        const auto iconOf = [&v](std::size_t r) {
            return r < v.rowIcons.size() && v.rowIcons[r] ? RowIcon(v.rowIcons[r], v.iconSize) : QIcon();
        };
        if (view == LVS_REPORT) {
            QSignalBlocker block(report);
            report->clear();
            QStringList heads;
            for (const auto& col : v.columns)
                heads << FromAnsi(col.first);
            report->setColumnCount(std::max<int>(1, static_cast<int>(v.columns.size())));
            report->setHeaderLabels(heads);
            for (std::size_t i = 0; i < v.columns.size(); ++i)
                report->setColumnWidth(static_cast<int>(i), v.columns[i].second);
            report->setIconSize(cell);
            for (std::size_t r = 0; r < v.rows.size(); ++r) {
                QStringList cells;
                for (const auto& text : v.rows[r])
                    cells << FromAnsi(text);
                auto* item = new QTreeWidgetItem(cells);
                item->setIcon(0, iconOf(r));
                report->addTopLevelItem(item);
            }
            if (selected >= 0 && selected < report->topLevelItemCount())
                report->topLevelItem(selected)->setSelected(true);
            return;
        }
        QSignalBlocker block(icons);
        icons->clear();
        // Large icons: the picture above its text on a grid, row by row; small icons: picture
        // and text side by side, row by row; list: the same, column by column.
        constexpr int kIconGridWidth = 96, kTextLines = 36;
        icons->setViewMode(view == LVS_ICON ? QListView::IconMode : QListView::ListMode);
        icons->setFlow(view == LVS_LIST ? QListView::TopToBottom : QListView::LeftToRight);
        icons->setWrapping(true);
        icons->setMovement(QListView::Static);
        icons->setResizeMode(QListView::Adjust);
        icons->setWordWrap(view == LVS_ICON);
        icons->setSpacing(view == LVS_ICON ? 0 : 2);
        icons->setGridSize(view == LVS_ICON ? QSize(kIconGridWidth, cell.height() + kTextLines) : QSize());
        icons->setIconSize(cell);
        for (std::size_t r = 0; r < v.rows.size(); ++r) {
            auto* item =
                new QListWidgetItem(iconOf(r), v.rows[r].empty() ? QString() : FromAnsi(v.rows[r][0]));
            if (view == LVS_ICON)
                item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
            icons->addItem(item);
        }
        if (selected >= 0 && selected < icons->count())
            icons->item(selected)->setSelected(true);
    }

    // A tree view's items under their parents, expanded as the model has them, each with its
    // image from the tree's image list.
    static void ShowTree(QTreeWidget& tree, const WindowView& v) {
        tree.clear();
        if (v.iconSize.cx > 0)
            tree.setIconSize(QSize(v.iconSize.cx, v.iconSize.cy));
        tree.setRootIsDecorated(v.style & TVS_HASBUTTONS);
        std::vector<QTreeWidgetItem*> made;
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            auto* item = new QTreeWidgetItem(QStringList{FromAnsi(v.items[i])});
            item->setData(0, Qt::UserRole, static_cast<int>(i));
            if (i < v.rowIcons.size() && v.rowIcons[i])
                item->setIcon(0, RowIcon(v.rowIcons[i], v.iconSize));
            const int parent = i < v.itemParents.size() ? v.itemParents[i] : -1;
            if (parent >= 0 && static_cast<std::size_t>(parent) < made.size())
                made[static_cast<std::size_t>(parent)]->addChild(item);
            else
                tree.addTopLevelItem(item);
            made.push_back(item);
        }
        for (std::size_t i = 0; i < made.size() && i < v.itemExpanded.size(); ++i)
            made[i]->setExpanded(v.itemExpanded[i]);
        const bool selected = v.curSel >= 0 && static_cast<std::size_t>(v.curSel) < made.size();
        tree.setCurrentItem(selected ? made[static_cast<std::size_t>(v.curSel)] : nullptr);
    }

    static QIcon RowIcon(HICON icon, SIZE cell) {
        QImage img = IconImage(icon, static_cast<int>(cell.cx));
        if (img.isNull())
            return {};
        if (img.size() != QSize(cell.cx, cell.cy))
            img = img.scaled(cell.cx, cell.cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return QIcon(QPixmap::fromImage(img));
    }

    static bool IsImageLabel(const QLabel& l) {
        return l.objectName() == "QpIcon" || l.objectName() == "QpPicture";
    }

    // A label's buddy is the next tab stop after it among its siblings; it exists only once
    // the dialog's later controls are attached, so labels wait here until then.
    void ResolveBuddies() {
        for (auto it = m_PendingBuddies.begin(); it != m_PendingBuddies.end();) {
            auto label = m_Peers.find(*it);
            if (label == m_Peers.end()) {
                it = m_PendingBuddies.erase(it);
                continue;
            }
            HWND next = GetWindow(*it, GW_HWNDNEXT);
            while (next && !(GetWindowLongA(next, GWL_STYLE) & WS_TABSTOP) && GetWindow(next, GW_HWNDNEXT))
                next = GetWindow(next, GW_HWNDNEXT);
            auto buddy = next ? m_Peers.find(next) : m_Peers.end();
            if (!next || buddy != m_Peers.end()) {
                if (auto* l = qobject_cast<QLabel*>(label->second.widget)) {
                    if (buddy != m_Peers.end())
                        l->setBuddy(buddy->second.widget);
                    else
                        l->setText(LabelText(l->property("qpText").toByteArray().toStdString(),
                                             l->property("qpNoPrefix").toBool()));
                }
                it = m_PendingBuddies.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Icon and picture statics: the image the model holds, at its own size (as SS_ICON and
    // SS_BITMAP show it without SS_REALSIZEIMAGE scaling), at the control's top left.
    void ShowImage(QLabel& l, const WindowView& v) {
        bool icon = (v.style & SS_TYPEMASK) == SS_ICON;
        void* handle = reinterpret_cast<void*>(
            SendMessageA(v.hwnd, icon ? STM_GETICON : STM_GETIMAGE, icon ? 0 : IMAGE_BITMAP, 0));
        if (handle == l.property("qpImage").value<void*>() && !l.pixmap().isNull())
            return;
        l.setProperty("qpImage", QVariant::fromValue(handle));
        QImage img = icon ? IconImage(static_cast<HICON>(handle), GetSystemMetrics(SM_CXICON))
                          : BitmapImage(static_cast<HBITMAP>(handle));
        if (icon && !img.isNull() && img.width() != GetSystemMetrics(SM_CXICON))
            img = img.scaled(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
        l.setPixmap(QPixmap::fromImage(img));
    }

    // The frame's menu bar from its HMENU: each title's popup is rebuilt when it opens, after
    // WM_INITMENUPOPUP, so the update handlers' states show; a choice posts WM_COMMAND.
    void FillMenuBar(QMenuBar& bar, HWND frame) {
        HMENU menu = GetMenu(frame);
        int n = menu ? GetMenuItemCount(menu) : 0;
        for (int i = 0; i < n; ++i) {
            char text[256] = {};
            GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
            HMENU sub = GetSubMenu(menu, i);
            if (!sub) {
                QAction* a = bar.addAction(FromAnsi(text));
                UINT id = GetMenuItemID(menu, i);
                QObject::connect(a, &QAction::triggered,
                                 [frame, id] { PostMessageA(frame, WM_COMMAND, id, 0); });
                continue;
            }
            QMenu* qm = bar.addMenu(FromAnsi(text));
            QObject::connect(qm, &QMenu::aboutToShow, [this, qm, frame, sub, i] {
                SendMessageA(frame, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), static_cast<LPARAM>(i));
                qm->clear();
                Fill(*qm, sub, 0);
            });
            QObject::connect(qm, &QMenu::triggered, [frame](QAction* a) {
                UINT id = a->data().toUInt();
                if (id)
                    PostMessageA(frame, WM_COMMAND, id, 0);
            });
            // The highlighted item and the menu's close reach the frame as WM_MENUSELECT, so its
            // status bar shows the item's prompt and then the idle text again.
            QObject::connect(qm, &QMenu::hovered, [frame, sub](QAction* a) {
                const UINT flags = mfc::MF_HILITE | (a->menu() ? MF_POPUP : 0u);
                const UINT id = a->menu() ? 0u : a->data().toUInt();
                SendMessageA(frame, WM_MENUSELECT, static_cast<WPARAM>((id & 0xFFFFu) | (flags << 16)),
                             reinterpret_cast<LPARAM>(sub));
            });
            QObject::connect(qm, &QMenu::aboutToHide, [frame] {
                SendMessageA(frame, WM_MENUSELECT, static_cast<WPARAM>(0xFFFFu << 16), 0);
            });
            Fill(*qm, sub, 0);
        }
    }

    // A toolbar's images, MFC's way: the RT_TOOLBAR resource that lists the bar's buttons, and
    // the bitmap of the same id, a strip of cells of the resource's size in button order. The
    // model keeps only the command ids, so the resource is the one whose ids are the bar's,
    // searched in the frame's module's current resource handle, then the module itself.
    // Button-face grey (0xC0C0C0) is transparent, as MFC maps it to the face colour.
    // The pictures of `count` buttons, cut from one strip; the light grey of its face shows
    // the bar through.
    static std::vector<QPixmap> StripImages(HBITMAP bitmap, SIZE cell, std::size_t count) {
        QImage strip = BitmapImage(bitmap).convertToFormat(QImage::Format_ARGB32);
        std::vector<QPixmap> out;
        if (strip.isNull() || cell.cx <= 0 || cell.cy <= 0)
            return out;
        for (int y = 0; y < strip.height(); ++y)
            for (int x = 0; x < strip.width(); ++x)
                if ((strip.pixel(x, y) & 0xFFFFFF) == 0xC0C0C0u)
                    strip.setPixel(x, y, 0);
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(
                static_cast<int>(i + 1) * cell.cx <= strip.width()
                    ? QPixmap::fromImage(strip.copy(static_cast<int>(i) * cell.cx, 0, cell.cx, cell.cy))
                    : QPixmap());
        return out;
    }

    std::vector<QPixmap> ToolbarImages(HWND bar, const std::vector<UINT>& ids) {
        auto instance = reinterpret_cast<HMODULE>(GetWindowLongPtrA(GetParent(bar), GWLP_HINSTANCE));
        for (HMODULE m : {GetResourceHandleOf(instance), instance}) {
            if (m != instance && !m)
                continue;
            std::vector<LPSTR> names;
            EnumResourceNamesA(
                m, MAKEINTRESOURCEA(RT_TOOLBAR),
                [](HMODULE, LPCSTR, LPSTR name, LONG_PTR param) -> BOOL {
                    reinterpret_cast<std::vector<LPSTR>*>(param)->push_back(name);
                    return TRUE;
                },
                reinterpret_cast<LONG_PTR>(&names));
            for (LPSTR name : names) {
                HRSRC r = FindResourceA(m, name, MAKEINTRESOURCEA(RT_TOOLBAR));
                const auto* d =
                    r ? static_cast<const std::uint8_t*>(LockResource(LoadResource(m, r))) : nullptr;
                DWORD size = r ? SizeofResource(m, r) : 0;
                if (!d || size < 8)
                    continue;
                auto u16 = [d](std::size_t at) { return static_cast<UINT>(d[at] | (d[at + 1] << 8)); };
                int cw = static_cast<int>(u16(2)), ch = static_cast<int>(u16(4));
                std::size_t count = u16(6);
                if (size < 8 + 2 * count || cw <= 0 || ch <= 0)
                    continue;
                std::vector<UINT> listed;
                for (std::size_t i = 0; i < count; ++i)
                    if (UINT id = u16(8 + 2 * i))
                        listed.push_back(id);
                if (listed != ids)
                    continue;
                return StripImages(LoadBitmapA(m, name), {cw, ch}, ids.size());
            }
        }
        return {};
    }

    // Brings the tray peers in line with the shell's tray model: adds, changes and removals.
    void SyncTray() {
        std::vector<shell::TrayIcon> icons = shell::TrayIcons();
        std::map<std::pair<HWND, UINT>, const shell::TrayIcon*> live;
        for (const auto& i : icons)
            live[{i.hwnd, i.id}] = &i;
        for (auto it = m_Tray.begin(); it != m_Tray.end();) {
            if (live.count(it->first)) {
                ++it;
                continue;
            }
            delete it->second.tray;
            if (it->second.standIn)
                it->second.standIn->deleteLater();
            it = m_Tray.erase(it);
        }
        for (const auto& [key, icon] : live) {
            auto [it, added] = m_Tray.try_emplace(key);
            TrayPeer& peer = it->second;
            if (added) {
                HWND owner = key.first;
                UINT id = key.second;
                if (QSystemTrayIcon::isSystemTrayAvailable()) {
                    peer.tray = new QSystemTrayIcon();
                    QObject::connect(peer.tray, &QSystemTrayIcon::activated,
                                     [owner, id](QSystemTrayIcon::ActivationReason r) {
                                         QPoint at = QCursor::pos();
                                         SetCursorPos(at.x(), at.y());
                                         switch (r) {
                                         case QSystemTrayIcon::Trigger:
                                             shell::TrayClick(owner, id, WM_LBUTTONDOWN);
                                             shell::TrayClick(owner, id, WM_LBUTTONUP);
                                             break;
                                         case QSystemTrayIcon::DoubleClick:
                                             shell::TrayClick(owner, id, WM_LBUTTONDBLCLK);
                                             break;
                                         case QSystemTrayIcon::Context:
                                             shell::TrayClick(owner, id, WM_RBUTTONUP);
                                             break;
                                         default:
                                             break;
                                         }
                                     });
                } else {
                    peer.standIn = new TrayStandIn(owner, id);
                }
            }
            if (added || peer.icon != icon->icon) {
                peer.icon = icon->icon;
                QImage img = IconImage(icon->icon, 16);
                if (img.isNull()) {
                    // A tray icon must show something; a plain cell stands in for a missing image.
                    img = QImage(16, 16, QImage::Format_RGB32);
                    img.fill(QColor(0, 0, 128));
                }
                QPixmap pm =
                    QPixmap::fromImage(img.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                if (peer.tray)
                    peer.tray->setIcon(QIcon(pm));
                if (peer.standIn)
                    peer.standIn->setPixmap(pm);
            }
            if (added || peer.tip != icon->tip) {
                peer.tip = icon->tip;
                if (peer.tray)
                    peer.tray->setToolTip(FromAnsi(peer.tip));
                if (peer.standIn)
                    peer.standIn->setToolTip(FromAnsi(peer.tip));
            }
            if (added && peer.tray)
                peer.tray->show();
        }
    }

    QApplication* m_App = nullptr;
    QSocketNotifier* m_Notifier = nullptr;
    std::map<HWND, Peer> m_Peers;
    std::map<std::pair<HWND, UINT>, TrayPeer> m_Tray;
    std::vector<HWND> m_PendingBuddies;
    int m_Nested = 0;
    bool m_Syncing = false;
    HWND m_Focus = 0; // the model's focus, as last told
    bool m_FocusPending = false;
    bool m_WaitCursor = false; // the override cursor is set
    std::unique_ptr<KeyGestures> m_Keys =
        std::make_unique<KeyGestures>(nullptr, [this](HWND h, const ModelKey& k) {
            UserDialogKey(h, k.vk, k.ch, k.shift);
            Resync(h);
            // After a key the window shows where the focus is, as Windows draws its focus cues
            // once the keyboard is used.
            if (QWidget* focus = QApplication::focusWidget()) {
                focus->window()->setAttribute(Qt::WA_KeyboardFocusChange);
                focus->update();
            }
        });
};

} // namespace
} // namespace qp::ui::qt

extern "C" __attribute__((visibility("default"))) qp::ui::Backend* qp_ui_backend_create() {
    return new qp::ui::qt::QtBackend();
}
