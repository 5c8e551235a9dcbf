#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QRgb>

// The generation rule of a skin's shape: every maximal run of pixels of a row
// whose colour is not the transparent one becomes a one-pixel-high rectangle,
// and the shape is the union of them all.
namespace mask_scan {

// The runs of row y, left to right: each from its first kept pixel up to, not
// including, the next transparent pixel or the image's width. Colours are
// compared exactly on red, green and blue; alpha is not looked at.
QList<QRect> rowRuns(const QImage& image, int y, QRgb transparent);

// Collects the runs row after row into the banded normal form (rows of the
// same runs merged into one band) and appends each finished band to the
// region, below all before it, instead of uniting rectangle by rectangle.
class MaskBuilder {
public:
    // Rows must come from top to bottom, each with its runs left to right and
    // apart, as rowRuns gives them; a row out of that order, or runs that are
    // not, are united into the result the slow way.
    void addRow(int y, const QList<QRect>& runs);
    QRegion region() const;

private:
    void closeBand();
    void appendBand() const;
    void takeBandBack();

    // The bands so far. region() appends the open band too, so that handing
    // out the result needs no copy of it; a row that then grows that band
    // takes it back out.
    mutable QRegion m_region;
    mutable bool m_bandInRegion = false;
    mutable QList<QRect> m_bandRects;  // each band's rectangles, reused
    QList<QRect> m_bandRuns;           // the spans of the band being grown
    bool m_bandRunsAreRects = false;   // its first row's rectangles, as they stand
    int m_bandTop = 0;
    int m_bandBottom = 0;    // exclusive; equal to m_bandTop when no band is open
    int m_closedBottom = 0;  // exclusive bottom of the closed bands
    bool m_anyClosed = false;
    QRegion m_outOfOrder;
};

// The whole shape of an image for a transparent colour.
QRegion maskRegion(const QImage& image, QRgb transparent);

}  // namespace mask_scan
