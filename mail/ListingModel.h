#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mail/FolderListing.h"
#include "mail/NameTable.h"

class BackgroundWorker;

// The listing of a mailbox folder as rows of four columns: the time of day
// from the name, the peer's display name, the subject and the bare file
// name, which is the row's key, in the order the files arrived (their
// modification times, ties by name). The folder is read on a thread of its own;
// each row's two header lines are read when a view first asks for them, so
// a row costs its name until it is shown.
//
// With no row to show (an empty folder, a find without matches) the model
// has one row of empty cells, as the grid always had.
class ListingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The outbox's delivery state of a row's file: a fifth column with the
    // reason, the whole story in every cell's tip, a mark before the subject.
    struct Delivery {
        QByteArray reason;
        QByteArray tip;
        bool failed = false;
    };
    using DeliveryOf = std::function<Delivery(const QByteArray& name)>;
    using NameOfAddress = std::function<QByteArray(const QByteArray& address)>;
    // A mark of a row's file that adds no column: a tip for every cell and a
    // picture before the subject (how an inbox message came).
    struct RowMark {
        QByteArray tip;
        QIcon icon;
    };
    using RowMarkOf = std::function<RowMark(const QByteArray& name)>;

    explicit ListingModel(QObject* parent = nullptr);
    ~ListingModel() override;

    // Empties the listing to its one empty row and reads `folder` ("inbox\"
    // or "outbox\") in the background; listed() follows. A listing asked for
    // while one is read replaces it.
    void list(const QByteArray& folder);
    bool isReading() const { return m_reading; }
    QByteArray folder() const { return m_folder; }
    // The names as last read; shared with the find's index.
    std::shared_ptr<const NameTable> names() const { return m_table; }

    void setNameOfAddress(NameOfAddress nameOf) { m_nameOf = std::move(nameOf); }
    // With a function the model has the fifth column; without, four.
    void setDelivery(DeliveryOf deliveryOf, QIcon failedMark = {});
    // The delivery of every row may have changed.
    void deliveryChanged();
    // Without a function, no row has a mark; the delivery's, where set, wins.
    void setRowMark(RowMarkOf markOf);
    // Whether an inbox row's message is still unread (mail/UnreadMarks):
    // such a row is bold, with a dot before its time, and says so to a
    // screen reader. Without a function no row is unread.
    using UnreadOf = std::function<bool(const QByteArray& name)>;
    void setUnread(UnreadOf unreadOf);
    // `name` was read or marked unread again: its row is drawn anew, the
    // listing stays as it is.
    void unreadChanged(const QByteArray& name);
    // The colours of an unread row where the view's bold font alone would
    // not tell it: a background, a text colour, either invalid for the
    // view's own.
    void setUnreadColours(const QColor& background, const QColor& text);
    // How the subject's tip of a message with attachments reads: the plain
    // tip given, with the mark before it (a paperclip); without, no mark.
    void setAttachmentMark(std::function<QString(const QString& plainTip)> mark) {
        m_attachmentMark = std::move(mark);
    }

    // Rows of the table to show, in table order (the find's matches), or all.
    // The shared form keeps the find's own list where no file has gone.
    void showOnly(const std::vector<std::uint32_t>& tableRows);
    void showShared(std::shared_ptr<const std::vector<std::uint32_t>> tableRows);
    void showAll();
    bool isNarrowed() const { return m_narrowed; }

    // The file of a row, empty for the empty row or a row out of range.
    QByteArray fileName(int row) const;
    // The row showing `name`, or -1.
    int rowOf(const QByteArray& name) const;
    // No message to show: the one row is empty.
    bool isEmpty() const { return shownCount() == 0; }
    // Drops the row of a file that is gone (a delivered outbox message).
    void removeName(const QByteArray& name);
    // The cell's text as shown, in the code page.
    QByteArray cell(int row, int column) const;
    // The address book changed: the display names are asked for again.
    void peerNamesChanged();
    // Rows whose header lines have been read and kept.
    qsizetype headsRead() const { return m_heads.size(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // A listing has been read and its rows are in the model.
    void listed();

private:
    struct Head {
        QByteArray name;  // display name of line 0, cut
        QByteArray subject;
        bool attachments = false;  // the file ends with an attachment block
    };
    // `whole`: the table in its whole order, else a first screen of it.
    void take(std::shared_ptr<const NameTable> table, quint64 generation, bool whole);
    std::size_t shownCount() const;
    const Head& headOf(std::uint32_t tableRow) const;
    bool isUnreadRow(int row) const;
    // What a screen reader says of a row on any of its cells.
    QString spokenRow(int row) const;
    std::optional<std::uint32_t> tableRowOf(int row) const;

    QByteArray m_folder;
    std::shared_ptr<const NameTable> m_table = std::make_shared<NameTable>();
    // Table rows whose files are still listed: all of them until one goes,
    // so that a listing costs no more than its names.
    bool m_allPresent = true;
    std::vector<std::uint32_t> m_present;
    // Narrowed: the rows shown, the find's matches among the present ones.
    std::shared_ptr<const std::vector<std::uint32_t>> m_shown;
    bool m_narrowed = false;
    bool m_reading = false;
    // Files gone while the folder was being read, which the read may still hold.
    QSet<QByteArray> m_goneWhileReading;
    quint64 m_generation = 0;
    mutable QHash<std::uint32_t, Head> m_heads;
    NameOfAddress m_nameOf;
    DeliveryOf m_deliveryOf;
    RowMarkOf m_markOf;
    UnreadOf m_unreadOf;
    QColor m_unreadBackground;
    QColor m_unreadText;
    std::function<QString(const QString&)> m_attachmentMark;
    QIcon m_failedMark;
    std::unique_ptr<BackgroundWorker> m_worker;  // last: ends before the rest goes
};
