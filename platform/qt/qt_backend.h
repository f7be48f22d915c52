// Private declarations of the Qt back end.
#pragma once

#include "qp/runtime.h"
#include "qp/ui.h"
#include "qp/ui_backend.h"

#include <QFont>
#include <QImage>
#include <QString>

namespace qp::ui::qt {

inline QString FromAnsi(std::string_view ansi) {
    std::u16string w = AnsiToUtf16(ansi);
    return QString::fromUtf16(w.data(), static_cast<qsizetype>(w.size()));
}
inline std::string ToAnsi(const QString& s) {
    return Utf16ToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                                           static_cast<std::size_t>(s.size())));
}
QFont MapFont(const LOGFONTA& lf);
// Decoded resource images (null when the handle is not one of ours).
QImage IconImage(HICON icon, int size);
QImage BitmapImage(HBITMAP bmp);
std::unique_ptr<Painter> MakeQtPainter(gdi::Surface& s);

} // namespace qp::ui::qt
