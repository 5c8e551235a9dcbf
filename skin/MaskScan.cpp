#include "skin/MaskScan.h"

namespace maskscan {

QList<QRect> rowRuns(const QImage& image, int y, QRgb transparent) {
    QList<QRect> runs;
    if (y < 0 || y >= image.height()) return runs;
    // Other formats convert just this row, so a caller scanning row by row
    // never pays for the whole picture per row.
    const bool direct =
        image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
    const QImage rgb =
        direct ? image : image.copy(0, y, image.width(), 1).convertToFormat(QImage::Format_ARGB32);
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(direct ? y : 0));
    const QRgb cut = transparent & RGB_MASK;
    const int width = rgb.width();
    int x = 0;
    while (x < width) {
        while (x < width && (line[x] & RGB_MASK) == cut) ++x;
        if (x == width) break;
        const int start = x;
        while (x < width && (line[x] & RGB_MASK) != cut) ++x;
        runs.append(QRect(start, y, x - start, 1));
    }
    return runs;
}

static bool sameSpans(const QList<QRect>& a, const QList<QRect>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].left() != b[i].left() || a[i].width() != b[i].width()) return false;
    }
    return true;
}

void MaskBuilder::addRow(int y, const QList<QRect>& runs) {
    const bool inOrder = m_bandBottom == m_bandTop
                             ? (m_rects.isEmpty() || y >= m_rects.last().bottom() + 1)
                             : y >= m_bandBottom;
    if (!inOrder) {
        for (const QRect& run : runs) m_outOfOrder += run;
        return;
    }
    if (runs.isEmpty()) {
        closeBand();
        return;
    }
    if (m_bandBottom != m_bandTop && y == m_bandBottom && sameSpans(runs, m_bandRuns)) {
        ++m_bandBottom;
        return;
    }
    closeBand();
    m_bandRuns = runs;
    m_bandTop = y;
    m_bandBottom = y + 1;
}

void MaskBuilder::closeBand() {
    for (const QRect& run : m_bandRuns) {
        m_rects.append(QRect(run.left(), m_bandTop, run.width(), m_bandBottom - m_bandTop));
    }
    m_bandRuns.clear();
    m_bandTop = m_bandBottom = 0;
}

QRegion MaskBuilder::region() const {
    QList<QRect> rects = m_rects;
    for (const QRect& run : m_bandRuns) {
        rects.append(QRect(run.left(), m_bandTop, run.width(), m_bandBottom - m_bandTop));
    }
    QRegion result;
    // Maximal runs never touch, and equal neighbouring rows were merged, so
    // these rectangles already are QRegion's banded normal form.
    result.setRects(rects.constData(), int(rects.size()));
    if (!m_outOfOrder.isEmpty()) result += m_outOfOrder;
    return result;
}

QRegion maskRegion(const QImage& image, QRgb transparent) {
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    MaskBuilder builder;
    for (int y = 0; y < rgb.height(); ++y) builder.addRow(y, rowRuns(rgb, y, transparent));
    return builder.region();
}

}  // namespace maskscan
