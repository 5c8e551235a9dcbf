#include "app/ui/ListingView.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

// A row's own background (an unread message's band). The grid's style sheet
// gives its items a border of their own, and a style sheet's item then
// draws no background the model gives: the band is laid first, and the
// item, its selection and text are drawn over it.
class RowBackground : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant background = index.data(Qt::BackgroundRole);
        if (background.canConvert<QColor>())
            painter->fillRect(option.rect, background.value<QColor>());
        QStyledItemDelegate::paint(painter, option, index);
    }
};

// The listing's columns: time, peer, subject, file name, and the outbox's delivery state.
constexpr int kTime = 0;
constexpr int kPeer = 1;
constexpr int kSubject = 2;
constexpr int kFileName = 3;
constexpr int kDelivery = 4;
// The outbox's time, peer and subject, narrower than the form's 55, 107 and 198.
constexpr std::array<int, 3> kArrangedWidths{48, 72, 80};
// A delivery column never narrower than this, whatever the grid's width.
constexpr int kMinDelivery = 60;

}  // namespace

ListingView::ListingView(QWidget* parent) : QTableView(parent), m_listing(new ListingModel(this)) {
    setModel(m_listing);
    setItemDelegate(new RowBackground(this));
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
            for (int column = kTime; column <= kSubject; ++column)
                setColumnWidth(column, (*m_unarrangedWidths)[column]);
            m_unarrangedWidths.reset();
        }
        return;
    }
    if (!m_unarrangedWidths) {
        m_unarrangedWidths = {columnWidth(kTime), columnWidth(kPeer), columnWidth(kSubject)};
        for (int column = kTime; column <= kSubject; ++column)
            setColumnWidth(column, kArrangedWidths[column]);
    }
    if (header->visualIndex(kDelivery) != kFileName)
        header->moveSection(header->visualIndex(kDelivery), kFileName);
    fitDeliveryColumn();
}

bool ListingView::fitDeliveryColumn() {
    const int before = columnWidth(kTime) + columnWidth(kPeer) + columnWidth(kSubject);
    const int width = std::max(kMinDelivery, viewport()->width() - before);
    if (width == columnWidth(kDelivery)) return false;
    setColumnWidth(kDelivery, width);
    return true;
}

void ListingView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    if (m_unarrangedWidths && columnCount() > kDelivery && fitDeliveryColumn())
        emit deliveryWidthChanged();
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
