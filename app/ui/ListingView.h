#pragma once

#include <QByteArray>
#include <QTableView>
#include <array>
#include <optional>

#include "mail/ListingModel.h"

// The grid "AllBox": a view over the listing of the box shown. It takes
// clicks, double-clicks and keys only while it has messages to show, and
// every new listing starts on its first row, as the grid always did.
class ListingView : public QTableView {
    Q_OBJECT
public:
    explicit ListingView(QWidget* parent = nullptr);

    ListingModel* listing() const { return m_listing; }

    int rowCount() const { return m_listing->rowCount(); }
    int columnCount() const { return m_listing->columnCount(); }
    int currentRow() const { return currentIndex().row(); }
    int currentColumn() const { return currentIndex().column(); }
    void setCurrentCell(int row, int column);
    // The file of the current row, empty without one.
    QByteArray currentFileName() const;
    // The cell as shown, in the code page.
    QByteArray cellText(int row, int column) const { return m_listing->cell(row, column); }

    // The focus, now or once a listing being read has rows to take it.
    void takeFocus();

    // The outbox's arrangement, once the listing has its delivery column:
    // narrower peer and subject columns and the delivery state right after
    // the subject, up to the grid's right edge, so that it shows without
    // scrolling; the file name, which nobody reads there, last. False: the
    // widths the columns had before, in the listing's order.
    void arrangeForDelivery(bool arranged);

signals:
    // The delivery column took a new width, as the vertical scroll bar came
    // or went: rows measured to their reason want measuring again.
    void deliveryWidthChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Keys move by row: a row is one message, and its cells are no stops of
    // their own (End went to the "Archivo" column). The current cell stays
    // in column 0, which reads the whole row to a screen reader.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    void listingChanged();
    // The delivery column up to the grid's right edge; true when its width changed.
    bool fitDeliveryColumn();

    ListingModel* m_listing;
    bool m_focusWanted = false;
    // The time's, the peer's and the subject's widths outside the outbox's arrangement;
    // none while the columns have them.
    std::optional<std::array<int, 3>> m_unarrangedWidths;
};
