#include "platform/RegionData.h"

#include <QList>
#include <QRect>
#include <QtEndian>
#include <algorithm>
#include <vector>

namespace region_data {
namespace {

void putInt(QByteArray& out, qint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putRect(QByteArray& out, const QRect& rect) {
    // QRect's right and bottom are inclusive; the stored ones are exclusive.
    putInt(out, rect.left());
    putInt(out, rect.top());
    putInt(out, rect.left() + rect.width());
    putInt(out, rect.top() + rect.height());
}

qint32 intAt(const QByteArray& data, qsizetype offset) {
    return qFromLittleEndian<qint32>(data.constData() + offset);
}

// One stored rectangle, exclusive right and bottom as on disk.
struct Edges {
    qint32 left, top, right, bottom;
};

Edges edgesAt(const QByteArray& data, qsizetype offset) {
    return {intAt(data, offset), intAt(data, offset + 4), intAt(data, offset + 8),
            intAt(data, offset + 12)};
}

// The banded normal form, checked band by band: equal top and bottom within a
// band, left to right without touching; bands from top to bottom without
// overlap; two bands that meet never carry the same spans.
bool isNormalForm(const std::vector<Edges>& rects) {
    std::size_t bandStart = 0;
    std::size_t previousStart = 0, previousEnd = 0;  // the band before, [start, end)
    bool havePrevious = false;
    while (bandStart < rects.size()) {
        const Edges& first = rects[bandStart];
        std::size_t bandEnd = bandStart;
        while (bandEnd < rects.size() && rects[bandEnd].top == first.top) {
            const Edges& r = rects[bandEnd];
            if (r.left >= r.right || r.top >= r.bottom || r.bottom != first.bottom) return false;
            if (bandEnd > bandStart && r.left <= rects[bandEnd - 1].right) return false;
            ++bandEnd;
        }
        if (havePrevious) {
            const Edges& above = rects[previousStart];
            if (first.top < above.bottom) return false;
            if (first.top == above.bottom && bandEnd - bandStart == previousEnd - previousStart) {
                bool sameSpans = true;
                for (std::size_t i = 0; i < bandEnd - bandStart && sameSpans; ++i) {
                    sameSpans = rects[bandStart + i].left == rects[previousStart + i].left &&
                                rects[bandStart + i].right == rects[previousStart + i].right;
                }
                if (sameSpans) return false;
            }
        }
        previousStart = bandStart;
        previousEnd = bandEnd;
        havePrevious = true;
        bandStart = bandEnd;
    }
    return true;
}

bool sameSpans(const QList<QRect>& a, const QList<QRect>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].left() != b[i].left() || a[i].right() != b[i].right()) return false;
    }
    return true;
}

}  // namespace

QList<QRect> normalForm(const QRegion& region) {
    QList<QRect> result;
    QList<QRect> band, previous;  // spans of the current and the last band
    int bandTop = 0, bandBottom = 0, previousBottom = 0;
    qsizetype previousStart = 0;
    auto closeBand = [&] {
        if (band.isEmpty()) return;
        std::sort(band.begin(), band.end(),
                  [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
        QList<QRect> spans;
        for (const QRect& r : band) {
            // Touching or overlapping rectangles of one band become one.
            if (!spans.isEmpty() && r.left() <= spans.last().right() + 1) {
                spans.last().setRight(std::max(spans.last().right(), r.right()));
            } else {
                spans.append(QRect(r.left(), bandTop, r.width(), bandBottom - bandTop));
            }
        }
        if (!previous.isEmpty() && previousBottom == bandTop && sameSpans(spans, previous)) {
            for (qsizetype i = previousStart; i < result.size(); ++i) {
                result[i].setBottom(bandBottom - 1);
            }
        } else {
            previousStart = result.size();
            result.append(spans);
        }
        previous = spans;
        previousBottom = bandBottom;
        band.clear();
    };
    for (const QRect& rect : region) {
        // QRegion hands its rectangles out band by band, top to bottom.
        Q_ASSERT(band.isEmpty() || rect.top() >= bandTop);
        if (!band.isEmpty() && rect.top() != bandTop) closeBand();
        bandTop = rect.top();
        bandBottom = rect.top() + rect.height();
        band.append(rect);
    }
    closeBand();
    Q_ASSERT(isNormalForm([&] {
        std::vector<Edges> edges;
        for (const QRect& r : result)
            edges.push_back({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
        return edges;
    }()));
    return result;
}

QByteArray toRgnData(const QRegion& region) {
    const QList<QRect> rects = normalForm(region);
    const auto count = static_cast<qint32>(rects.size());
    QByteArray out;
    out.reserve(kHeaderSize + kRectSize * count);
    putInt(out, kHeaderSize);
    putInt(out, kRectangles);
    putInt(out, count);
    putInt(out, static_cast<qint32>(kRectSize * count));
    putRect(out, region.isEmpty() ? QRect() : region.boundingRect());
    for (const QRect& rect : rects) putRect(out, rect);
    return out;
}

namespace {

// The union of rectangles in any order, overlapping or not. United in pairs,
// then pairs of pairs, so that a long list costs a few merges of large
// regions instead of one growing region per rectangle.
QRegion unite(const std::vector<QRect>& rects) {
    std::vector<QRegion> level;
    level.reserve(rects.size());
    for (const QRect& rect : rects) level.emplace_back(rect);
    while (level.size() > 1) {
        std::vector<QRegion> next;
        next.reserve((level.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < level.size(); i += 2)
            next.push_back(level[i].united(level[i + 1]));
        if (level.size() % 2 != 0) next.push_back(level.back());
        level = std::move(next);
    }
    return level.empty() ? QRegion() : level.front();
}

}  // namespace

std::optional<QRegion> fromRgnData(const QByteArray& data) {
    if (data.size() < static_cast<qsizetype>(kHeaderSize)) return std::nullopt;
    const quint32 dwSize = static_cast<quint32>(intAt(data, 0));
    const quint32 iType = static_cast<quint32>(intAt(data, 4));
    const quint32 nCount = static_cast<quint32>(intAt(data, 8));
    const quint32 nRgnSize = static_cast<quint32>(intAt(data, 12));
    if (dwSize != kHeaderSize || iType != kRectangles) return std::nullopt;
    const quint64 rectBytes = quint64(kRectSize) * nCount;
    if (nRgnSize != rectBytes || quint64(data.size()) != kHeaderSize + rectBytes) {
        return std::nullopt;
    }

    std::vector<Edges> edges;
    edges.reserve(nCount);
    for (quint32 i = 0; i < nCount; ++i)
        edges.push_back(edgesAt(data, kHeaderSize + kRectSize * i));

    // The stated bound is not read: the region is its rectangles, as the
    // platform's own region reader takes it.
    std::vector<QRect> rects;
    rects.reserve(edges.size());
    for (const Edges& r : edges) {
        // Coordinates past the platform's region range cannot be held: the
        // width of a region spanning them would not fit an int either.
        for (const qint32 edge : {r.left, r.top, r.right, r.bottom}) {
            if (edge < -kCoordinateLimit || edge > kCoordinateLimit) return std::nullopt;
        }
        // A rectangle without area adds nothing (right and bottom are
        // exclusive, so right <= left is empty).
        if (r.right <= r.left || r.bottom <= r.top) continue;
        rects.emplace_back(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }

    QRegion region;
    if (isNormalForm(edges)) {
        // Already in QRegion's own normal form (what this program and the
        // platform write), so it is taken over as it is.
        region.setRects(rects.data(), int(rects.size()));
    } else {
        region = unite(rects);
    }
    return region;
}

QByteArray toStored(const std::optional<QRegion>& region) {
    QByteArray out;
    if (!region) {
        putInt(out, 0);
        return out;
    }
    const QByteArray data = toRgnData(*region);
    putInt(out, static_cast<qint32>(data.size()));
    out.append(data);
    return out;
}

std::optional<QRegion> fromStored(const QByteArray& stored) {
    if (stored.size() < 4) return std::nullopt;
    const quint32 n = static_cast<quint32>(intAt(stored, 0));
    if (n == 0 || quint64(stored.size()) - 4 != n) return std::nullopt;
    return fromRgnData(stored.mid(4));
}

}  // namespace region_data
