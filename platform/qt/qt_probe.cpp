// The UI probe. Tests that drive a program on a real X display read back what its widgets show
// (not what the model holds) from a text file that the program's UI thread rewrites.
//
// Format, one line a widget in tree order (a parent before its children), items after their widget:
//   W <depth> <class> hwnd=<hex> xid=<hex> id=<n> vis=<0|1> map=<0|1> min=<0|1> en=<0|1> img=<hex>
//   geo=<x>,<y>,<w>,<h> obj=<name> text=<t> I <x>,<y>,<w>,<h> <t>
// xid is the native (X) window, 0 where Qt made none; img the shown image's cache key; cut
// says that a label's or button's text needs more room than it has. Geometry is global (screen) pixels, so a
// test can click where a widget or item is. Items are a menu bar's titles, a menu's entries (while it is
// open), a combo box's or list's entries, a header's column titles and an item view's rows (cells joined by "
// | "). Texts escape '\\', tab and newline as \\, \t, \n. The dump is taken at most kProbesPerSecond times a
// second on a timer of the UI thread, so it sees the widgets between two of Qt's events, never half-updated;
// it is written only when it differs from the last one, through the one atomic writer, so a reader never sees
// half a file.
#include "qt_probe.h"

#include "qp/files.h"
#include "qp/window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qp::ui::qt {
namespace {

constexpr int kProbesPerSecond = 5;
constexpr const char* kHwndProperty = "qpProbeHwnd";
constexpr const char* kIdProperty = "qpProbeId";

std::string Escaped(const QString& text) {
    std::string out;
    for (char c : text.toStdString()) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Box(const QRect& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d", r.x(), r.y(), r.width(), r.height());
    return text;
}

QRect Global(const QWidget& w, const QRect& local) {
    return QRect(w.mapToGlobal(local.topLeft()), local.size());
}

// What a widget shows as its own text: the title of a window, else the label of a control.
QString ShownText(const QWidget& w) {
    if (w.isWindow())
        return w.windowTitle();
    if (auto* l = qobject_cast<const QLabel*>(&w))
        return l->text();
    for (const char* property : {"text", "title", "plainText", "currentText"})
        if (QVariant v = w.property(property); v.isValid() && v.canConvert<QString>())
            return v.toString();
    return {};
}

// An item's states: 'c' checked, 'd' disabled, '-' neither.
void Item(std::string& out, const QRect& at, const QString& text, bool checked = false, bool enabled = true) {
    std::string states = std::string(checked ? "c" : "") + (enabled ? "" : "d");
    out += "I " + Box(at) + " " + (states.empty() ? "-" : states) + " " + Escaped(text) + "\n";
}

void Item(std::string& out, const QRect& at, const QAction& a) {
    Item(out, at, a.isSeparator() ? QString("-") : a.text(), a.isChecked(), a.isEnabled());
}

void Items(std::string& out, const QWidget& w) {
    if (w.objectName() == "QpListView") {
        // A list view's rows are those of the view its view style shows.
        for (auto* view : w.findChildren<QAbstractItemView*>(QString(), Qt::FindDirectChildrenOnly))
            if (view->isVisibleTo(&w))
                Items(out, *view);
        return;
    }
    if (auto* bar = qobject_cast<const QMenuBar*>(&w)) {
        for (QAction* a : bar->actions())
            Item(out, Global(w, bar->actionGeometry(a)), *a);
    } else if (auto* menu = qobject_cast<const QMenu*>(&w)) {
        if (menu->isVisible())
            for (QAction* a : menu->actions())
                Item(out, Global(w, menu->actionGeometry(a)), *a);
    } else if (auto* header = qobject_cast<const QHeaderView*>(&w); header && header->model()) {
        const QAbstractItemModel& model = *header->model();
        for (int section = 0; section < header->count(); ++section) {
            QRect at(header->sectionViewportPosition(section), 0, header->sectionSize(section),
                     header->height());
            Item(out, Global(*header->viewport(), at),
                 model.headerData(section, header->orientation()).toString());
        }
    } else if (auto* combo = qobject_cast<const QComboBox*>(&w)) {
        for (int i = 0; i < combo->count(); ++i)
            Item(out, Global(w, w.rect()), combo->itemText(i));
    } else if (auto* view = qobject_cast<const QAbstractItemView*>(&w); view && view->model()) {
        // The rows the view shows: those below its root (a file dialog's view roots at its folder).
        const QAbstractItemModel& model = *view->model();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < model.rowCount(root); ++row) {
            QStringList cells;
            for (int column = 0; column < model.columnCount(root); ++column)
                cells << model.data(model.index(row, column, root)).toString();
            QRect at = view->visualRect(model.index(row, 0, root));
            Item(out, Global(*view->viewport(), at), cells.join(" | "));
        }
    }
}

// The image a label or button shows, by Qt's cache key (0: none): a key that changes is an
// image that changed, as an animation makes it.
qint64 ShownImage(const QWidget& w) {
    if (auto* l = qobject_cast<const QLabel*>(&w))
        return l->pixmap().isNull() ? 0 : l->pixmap().cacheKey();
    if (auto* b = qobject_cast<const QAbstractButton*>(&w))
        return b->icon().isNull() ? 0 : b->icon().cacheKey();
    return 0;
}

// Whether a label's or button's text is cut off: it needs more room than the widget has.
bool TextCut(const QWidget& w) {
    if (auto* l = qobject_cast<const QLabel*>(&w); l && !l->text().isEmpty())
        return l->wordWrap() ? l->heightForWidth(l->width()) > l->height()
                             : l->sizeHint().width() > l->width();
    if (auto* b = qobject_cast<const QAbstractButton*>(&w); b && !b->text().isEmpty())
        return b->sizeHint().width() > b->width();
    return false;
}

void Dump(std::string& out, const QWidget& w, int depth) {
    bool ok = false;
    qulonglong hwnd = w.property(kHwndProperty).toULongLong(&ok);
    char head[240];
    // internalWinId, not winId: the probe must not make a native window where Qt has none yet.
    std::snprintf(head, sizeof head,
                  "W %d %s hwnd=%llx xid=%llx id=%d vis=%d map=%d min=%d en=%d img=%llx cut=%d geo=", depth,
                  w.metaObject()->className(), ok ? hwnd : 0ULL,
                  static_cast<unsigned long long>(w.internalWinId()), w.property(kIdProperty).toInt(),
                  w.isVisible() ? 1 : 0, w.testAttribute(Qt::WA_Mapped) ? 1 : 0, w.isMinimized() ? 1 : 0,
                  w.isEnabled() ? 1 : 0, static_cast<unsigned long long>(ShownImage(w)), TextCut(w) ? 1 : 0);
    out += head + Box(Global(w, w.rect())) + " obj=" + Escaped(w.objectName()) +
           " text=" + Escaped(ShownText(w)) + "\n";
    Items(out, w);
    for (QObject* child : w.children())
        if (auto* cw = qobject_cast<QWidget*>(child); cw && !cw->isWindow())
            Dump(out, *cw, depth + 1);
}

// The whole dump: every top-level widget (shown or not) with its tree.
std::string Snapshot() {
    std::string dump = "# qp ui probe\n";
    for (QWidget* top : QApplication::topLevelWidgets())
        Dump(dump, *top, 0);
    return dump;
}

} // namespace

void StartUiProbe() {
    const char* file = std::getenv("QP_UI_PROBE");
    if (!file || !*file)
        return;
    // The timer goes with the application object.
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout,
                     [path = std::filesystem::path(file), last = std::string()]() mutable {
                         std::string dump = Snapshot();
                         // A failed write is tried again at the next tick: `last` keeps the dump on the file.
                         if (dump != last && WriteHostFileAtomic(path, dump))
                             last = std::move(dump);
                     });
    timer->start(1000 / kProbesPerSecond);
}

void TagProbePeer(QWidget& peer, HWND hwnd, int controlId) {
    peer.setProperty(kHwndProperty, static_cast<qulonglong>(hwnd));
    peer.setProperty(kIdProperty, controlId);
}

} // namespace qp::ui::qt
