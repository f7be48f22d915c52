// The Qt Painter: every pixel operation is the shared raster code (so pixels outside text
// equal the headless ones); text goes through a QPainter on a QImage aliasing the surface,
// with the mapped font and antialiasing.
#include "qt_backend.h"

#include "qp/runtime.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace qp::ui::qt {

// Shapes, blits and icons are forwarded to an inner raster painter, while each text call opens a
// short-lived QPainter over the same pixels, so later calls draw over earlier ones whichever route
// they took. SetClip feeds both routes: the raster painter gets the region, and a copy stays here
// because every new QPainter starts unclipped. Sizes come from the headless metrics and the raster
// painter, not from the font that MapFont picks for drawing.
QFont MapFont(const LOGFONTA& lf) {
    const std::string u = ToUpper(lf.lfFaceName);
    QString family = "Liberation Sans";
    if (u == "COURIER NEW" || u == "COURIER")
        family = "Liberation Mono";
    QFont f(family);
    f.setStyleHint(u.find("COURIER") != std::string::npos ? QFont::Monospace : QFont::SansSerif);
    // A negative height is the character size itself (-13 gives 13 pixels); a positive one is a
    // cell height cut to four fifths (20 gives 16); zero falls back to 11.
    int e = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight > 0 ? MulDiv(lf.lfHeight, 4, 5) : 11;
    f.setPixelSize(std::max(1, e));
    f.setBold(lf.lfWeight >= FW_BOLD);
    f.setItalic(lf.lfItalic != 0);
    f.setUnderline(lf.lfUnderline != 0);
    return f;
}

namespace {

class QtPainter final : public Painter {
public:
    explicit QtPainter(gdi::Surface& s) : m_S(s), m_Raster(MakeRasterPainter(s)) {}
    void FillRect(const RECT& r, COLORREF c) override { m_Raster->FillRect(r, c); }
    void Line(POINT a, POINT b, const Pen& p) override { m_Raster->Line(a, b, p); }
    void Blit(const RECT& d, const gdi::Surface& src, const RECT& sr, DWORD rop, COLORREF bk,
              COLORREF text) override {
        m_Raster->Blit(d, src, sr, rop, bk, text);
    }
    void Ellipse(const RECT& r, std::optional<COLORREF> pen, std::optional<COLORREF> brush) override {
        m_Raster->Ellipse(r, pen, brush);
    }
    void DrawIcon(POINT at, const Icon& icon, SIZE size) override { m_Raster->DrawIcon(at, icon, size); }
    // Metrics stay the model's, so dialog geometry is one truth in both back ends.
    TEXTMETRICA Metrics(const LOGFONTA& f) override { return HeadlessMetrics(f); }
    SIZE Measure(const LOGFONTA& f, std::string_view ansi) override { return m_Raster->Measure(f, ansi); }
    void Text(const LOGFONTA& f, std::string_view ansi, const RECT& box, UINT flags, COLORREF fg,
              std::optional<COLORREF> bk) override {
        if (m_S.Mono() || m_S.Width() == 0)
            return;
        // The image borrows the surface's memory, with rows of width * 4 bytes, so drawing needs
        // no copy back.
        QImage img(reinterpret_cast<uchar*>(m_S.Data()), m_S.Width(), m_S.Height(), m_S.Width() * 4,
                   QImage::Format_RGB32);
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(MapFont(f));
        // An empty list means no clipping, not that everything is clipped away.
        if (!m_Clip.empty()) {
            QRegion region;
            for (const auto& r : m_Clip)
                region += QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
            p.setClipRegion(region);
        }
        QRect rect(box.left, box.top, box.right - box.left, box.bottom - box.top);
        int align = (flags & DT_CENTER)  ? Qt::AlignHCenter
                    : (flags & DT_RIGHT) ? Qt::AlignRight
                                         : Qt::AlignLeft;
        // DT_VCENTER counts only together with DT_SINGLELINE; otherwise DT_BOTTOM or the top
        // decides.
        align |= (flags & DT_SINGLELINE) && (flags & DT_VCENTER) ? Qt::AlignVCenter
                 : (flags & DT_BOTTOM)                           ? Qt::AlignBottom
                                                                 : Qt::AlignTop;
        if (flags & DT_WORDBREAK)
            align |= Qt::TextWordWrap;
        // Without DT_NOPREFIX, "&Open" shows as "Open" with its O underlined.
        if (!(flags & DT_NOPREFIX))
            align |= Qt::TextShowMnemonic;
        QString text = FromAnsi(ansi);
        // Only the text's bounding rectangle is filled, not the whole box, and before the glyphs
        // so it cannot cover them.
        if (bk)
            p.fillRect(p.boundingRect(rect, align, text),
                       QColor(GetRValue(*bk), GetGValue(*bk), GetBValue(*bk)));
        p.setPen(QColor(GetRValue(fg), GetGValue(fg), GetBValue(fg)));
        p.drawText(rect, align, text);
    }
    void SetClip(std::span<const RECT> region) override {
        m_Clip.assign(region.begin(), region.end());
        m_Raster->SetClip(region);
    }
    gdi::Surface& Target() override { return m_S; }

private:
    gdi::Surface& m_S;
    std::unique_ptr<Painter> m_Raster;
    std::vector<RECT> m_Clip;
};

} // namespace

// The painter keeps a reference to the surface, which must outlive it.
std::unique_ptr<Painter> MakeQtPainter(gdi::Surface& s) {
    return std::make_unique<QtPainter>(s);
}

} // namespace qp::ui::qt
