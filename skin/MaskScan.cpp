#include "skin/MaskScan.h"

namespace mask_scan {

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

    // The runs gather on the stack (left and exclusive right, not initialised
    // in advance) and go to the list a block at a time: one allocation of the
    // right size for most rows, not a growth every few runs.
    struct Span {
        int left, right;
    };
    constexpr int kBlock = 256;
    Span block[kBlock];
    int filled = 0;
    const auto flush = [&] {
        const qsizetype at = runs.size();
        runs.resize(at + filled);
        QRect* out = runs.data() + at;
        for (int i = 0; i < filled; ++i)
            out[i] = QRect(block[i].left, y, block[i].right - block[i].left, 1);
        filled = 0;
    };
    int x = 0;
    while (x < width) {
        while (x < width && (line[x] & RGB_MASK) == cut) ++x;
        if (x == width) break;
        const int start = x;
        while (x < width && (line[x] & RGB_MASK) != cut) ++x;
        block[filled++] = {start, x};
        if (filled == kBlock) flush();
    }
    if (filled > 0) flush();
    return runs;
}

namespace {

bool sameSpans(const QList<QRect>& a, const QList<QRect>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].left() != b[i].left() || a[i].width() != b[i].width()) return false;
    }
    return true;
}

// What a row's runs are fit for. Spans (none empty, left to right, a gap
// between each two) make a band; when they also are the row's one-pixel-high
// rectangles, as rowRuns gives them, a band of one row is the runs as they are.
enum class RowKind { Unordered, Spans, Rectangles };

RowKind kindOf(const QList<QRect>& runs, int y) {
    bool rectangles = true;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QRect& run = runs[i];
        if (run.width() <= 0 || (i > 0 && run.left() <= runs[i - 1].right() + 1))
            return RowKind::Unordered;
        rectangles = rectangles && run.top() == y && run.height() == 1;
    }
    return rectangles ? RowKind::Rectangles : RowKind::Spans;
}

}  // namespace

void MaskBuilder::addRow(int y, const QList<QRect>& runs) {
    const bool open = m_bandBottom != m_bandTop;
    const bool inOrder = open ? y >= m_bandBottom : (!m_anyClosed || y >= m_closedBottom);
    const RowKind kind = kindOf(runs, y);
    if (!inOrder || kind == RowKind::Unordered) {
        for (const QRect& run : runs) m_outOfOrder += QRect(run.left(), y, run.width(), 1);
        return;
    }
    if (runs.isEmpty()) {
        closeBand();
        return;
    }
    if (open && y == m_bandBottom && sameSpans(runs, m_bandRuns)) {
        if (m_bandInRegion) takeBandBack();
        ++m_bandBottom;
        return;
    }
    closeBand();
    m_bandRuns = runs;
    m_bandRunsAreRects = kind == RowKind::Rectangles;
    m_bandTop = y;
    m_bandBottom = y + 1;
}

void MaskBuilder::closeBand() {
    if (m_bandBottom == m_bandTop) return;
    if (!m_bandInRegion) appendBand();
    m_bandInRegion = false;
    m_closedBottom = m_bandBottom;
    m_anyClosed = true;
    m_bandRuns.clear();
    m_bandTop = m_bandBottom = 0;
}

void MaskBuilder::appendBand() const {
    QRegion band;
    if (m_bandRunsAreRects && m_bandBottom - m_bandTop == 1) {
        band.setRects(m_bandRuns.constData(), int(m_bandRuns.size()));
    } else {
        m_bandRects.clear();
        m_bandRects.reserve(m_bandRuns.size());
        const int height = m_bandBottom - m_bandTop;
        for (const QRect& run : m_bandRuns)
            m_bandRects.append(QRect(run.left(), m_bandTop, run.width(), height));
        band.setRects(m_bandRects.constData(), int(m_bandRects.size()));
    }
    // The band lies below all before it and differs from the band just above,
    // so QRegion appends its rectangles without any union or merge: the
    // region grows in place and stays the normal form.
    m_region += band;
    m_bandInRegion = true;
}

void MaskBuilder::takeBandBack() {
    // region() has put the open band into the region; as it grows on, its
    // rectangles there are out of date.
    const qsizetype kept = m_region.rectCount() - m_bandRuns.size();
    const QList<QRect> rects(m_region.begin(), m_region.begin() + kept);
    m_region = QRegion();
    m_region.setRects(rects.constData(), int(rects.size()));
    m_bandInRegion = false;
}

QRegion MaskBuilder::region() const {
    if (m_bandBottom != m_bandTop && !m_bandInRegion) appendBand();
    if (m_outOfOrder.isEmpty()) return m_region;
    return m_region.united(m_outOfOrder);
}

QRegion maskRegion(const QImage& image, QRgb transparent) {
    // rowRuns reads the two 32-bit formats in place; others convert once here.
    const bool direct =
        image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
    const QImage rgb = direct ? image : image.convertToFormat(QImage::Format_ARGB32);
    MaskBuilder builder;
    for (int y = 0; y < rgb.height(); ++y) builder.addRow(y, rowRuns(rgb, y, transparent));
    return builder.region();
}

}  // namespace mask_scan
