#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QRegion>
#include <optional>

// The stored region of a skinned form: the rectangle list of a region in the
// layout of the Windows RGNDATA structure (a 32-byte header, then the
// rectangles), all integers little-endian. In a form definition it travels
// behind a 4-byte byte count N, N = 0 meaning "no region".
namespace region_data {

constexpr quint32 kHeaderSize = 32;  // dwSize
constexpr quint32 kRectangles = 1;   // iType, RDH_RECTANGLES
constexpr quint32 kRectSize = 16;    // left, top, right, bottom
// The platform's regions hold coordinates of 28 bits (sign included).
constexpr qint32 kCoordinateLimit = (1 << 27) - 1;

// The rectangles of a region in the banded normal form: bands of equal top
// and bottom from top to bottom, within a band left to right and not
// touching, and no two bands that meet with the same spans. QRegion keeps its
// rectangles banded but does not always merge such bands, so this does.
QList<QRect> normalForm(const QRegion& region);

// The RGNDATA bytes of a region: header with nCount, nRgnSize and rcBound,
// then the rectangles of the banded normal form. An empty region gives a
// header with no rectangles and a bound of (0, 0, 0, 0).
QByteArray toRgnData(const QRegion& region);

// The region held by RGNDATA bytes: the union of its rectangles, in any
// order, touching or overlapping; a rectangle without area adds nothing and
// the stated bound is not read. Nothing when the data is malformed: wrong
// dwSize or iType, nRgnSize other than 16 x nCount, a byte count other than
// 32 + nRgnSize, or a coordinate beyond +-kCoordinateLimit.
std::optional<QRegion> fromRgnData(const QByteArray& data);

// The "Mask2" content: N, then N bytes of RGNDATA (N = 0 without a region).
QByteArray toStored(const std::optional<QRegion>& region);

// Reads the "Mask2" content. A region is given only when the content is
// exactly N followed by N acceptable bytes; anything shorter, longer or
// refused gives nothing, as does N = 0.
std::optional<QRegion> fromStored(const QByteArray& stored);

}  // namespace region_data
