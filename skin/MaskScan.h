#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QRgb>

// The generation rule of a skin's shape: every maximal run of pixels of a row
// whose colour is not the transparent one becomes a one-pixel-high rectangle,
// and the shape is the union of them all.
namespace maskscan {

// The runs of row y, left to right: each from its first kept pixel up to, not
// including, the next transparent pixel or the image's width. Colours are
// compared exactly on red, green and blue; alpha is not looked at.
QList<QRect> rowRuns(const QImage& image, int y, QRgb transparent);

// Collects the runs row after row and builds the union once, in the banded
// normal form (rows of the same runs merged into one band), instead of
// uniting rectangle by rectangle.
class MaskBuilder {
public:
    // Rows must come from top to bottom; a row that comes out of that order
    // is united into the result the slow way.
    void addRow(int y, const QList<QRect>& runs);
    QRegion region() const;

private:
    void closeBand();

    QList<QRect> m_rects;     // the finished bands
    QList<QRect> m_bandRuns;  // the spans of the band being grown
    int m_bandTop = 0;
    int m_bandBottom = 0;  // exclusive; equal to m_bandTop when no band is open
    QRegion m_outOfOrder;
};

// The whole shape of an image for a transparent colour.
QRegion maskRegion(const QImage& image, QRgb transparent);

}  // namespace maskscan
