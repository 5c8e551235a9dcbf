#include "app/ui/ListingView.h"

#include <QHeaderView>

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
