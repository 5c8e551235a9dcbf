#include "app/ui/ListingView.h"

#include <QHeaderView>
#include <QStyle>
#include <algorithm>

namespace {

// The listing's columns: time, peer, subject, file name, and the outbox's delivery state.
constexpr int kPeer = 1;
constexpr int kSubject = 2;
constexpr int kFileName = 3;
constexpr int kDelivery = 4;
// The outbox's peer and subject, narrower than the form's 107 and 198.
constexpr int kArrangedPeer = 80;
constexpr int kArrangedSubject = 100;
// A delivery column never narrower than this, whatever the grid's width.
constexpr int kMinDelivery = 60;

}  // namespace

ListingView::ListingView(QWidget* parent) : QTableView(parent), m_listing(new ListingModel(this)) {
    setModel(m_listing);
    // Rows are never measured: a view of a hundred thousand rows then asks
    // only for the rows it draws.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    connect(m_listing, &QAbstractItemModel::modelReset, this, &ListingView::listingChanged);
    connect(m_listing, &QAbstractItemModel::rowsRemoved, this, &ListingView::listingChanged);
    listingChanged();
}

QModelIndex ListingView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const int rows = m_listing->rowCount();
    if (rows == 0) return {};
    switch (action) {
        case MoveLeft:
        case MoveRight:
        case MoveNext:
        case MovePrevious:
            return m_listing->index(std::max(currentRow(), 0), 0);
        case MoveHome:
            return m_listing->index(0, 0);
        case MoveEnd:
            return m_listing->index(rows - 1, 0);
        default:
            break;
    }
    const QModelIndex moved = QTableView::moveCursor(action, modifiers);
    return moved.isValid() ? m_listing->index(moved.row(), 0) : moved;
}

void ListingView::arrangeForDelivery(bool arranged) {
    QHeaderView* header = horizontalHeader();
    const bool hasDelivery = columnCount() > kDelivery;
    if (!arranged || !hasDelivery) {
        if (hasDelivery && header->visualIndex(kDelivery) != kDelivery)
            header->moveSection(header->visualIndex(kDelivery), kDelivery);
        if (m_unarrangedWidths) {
            setColumnWidth(kPeer, m_unarrangedWidths->first);
            setColumnWidth(kSubject, m_unarrangedWidths->second);
            m_unarrangedWidths.reset();
        }
        return;
    }
    if (!m_unarrangedWidths) {
        m_unarrangedWidths = std::pair(columnWidth(kPeer), columnWidth(kSubject));
        setColumnWidth(kPeer, kArrangedPeer);
        setColumnWidth(kSubject, kArrangedSubject);
    }
    if (header->visualIndex(kDelivery) != kFileName)
        header->moveSection(header->visualIndex(kDelivery), kFileName);
    // Room is kept for the vertical scroll bar, which shows once the rows
    // outgrow the grid, so that the column fits with it or without it.
    const int before = columnWidth(0) + columnWidth(kPeer) + columnWidth(kSubject);
    const int room = maximumViewportSize().width() -
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    setColumnWidth(kDelivery, std::max(kMinDelivery, room - before));
}

void ListingView::setCurrentCell(int row, int column) {
    setCurrentIndex(m_listing->index(row, column));
}

QByteArray ListingView::currentFileName() const {
    return m_listing->fileName(currentRow());
}

void ListingView::takeFocus() {
    if (isEnabled()) {
        setFocus();
        m_focusWanted = false;
    } else {
        m_focusWanted = true;
    }
}

void ListingView::listingChanged() {
    // An empty listing (or one still being read) is its one empty row and
    // takes no clicks, double-clicks or keys.
    setEnabled(!m_listing->isEmpty());
    if (!currentIndex().isValid()) setCurrentCell(0, 0);
    if (m_focusWanted && isEnabled() && isVisible()) {
        m_focusWanted = false;
        setFocus();
    }
}
