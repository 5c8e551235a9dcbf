#pragma once

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "mail/FindIndex.h"

class BackgroundWorker;
class ListingView;
class NameTable;
class QLabel;
class QLineEdit;
class TBoxes;

// The find field "Buscar" over the box listed: Ctrl+F opens it, every
// keystroke narrows the listing to the messages whose peer, subject or body
// hold the text (case and accents aside), Escape closes it and shows the
// whole box again. The index and each search run on a thread of their own;
// the listing takes the matches when they are ready.
//
// A find stays while the user stays in its box: reading a message hides the
// field, and coming back to the box (also after deleting) narrows the new
// listing again. Another view closes it.
class ListingFind : public QObject {
    Q_OBJECT
public:
    ListingFind(TBoxes* boxes, ListingView* view);
    ~ListingFind() override;

    QLineEdit* field() const { return m_field; }
    // "Ningún mensaje", over the listing while a find matches nothing.
    QLabel* noneNote() const { return m_none; }
    bool isOpen() const { return m_open; }

    void open();
    void close();
    // The box view shows again (`folder` listed anew): the field comes back
    // over its own box; over another box the find closes.
    void boxShown(const QByteArray& folder);
    // The reading view: the field hides, the find stays.
    void hideField();
    // The address book changed: peers are found by their new names.
    void peerNamesChanged();
    // Searches done and shown, for tests and benches that wait for them.
    quint64 answered() const { return m_answered; }

signals:
    // The listing shows the matches of the text as it now stands.
    void narrowed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void search();
    void showNoneNote();

    TBoxes* m_boxes;
    ListingView* m_view;
    QLineEdit* m_field;
    QLabel* m_none;
    bool m_open = false;
    QByteArray m_folder;
    const NameTable* m_indexed = nullptr;  // the table the index was asked for
    quint64 m_generation = 0;
    std::atomic<quint64> m_latest{0};
    quint64 m_answered = 0;

    // Touched by the worker's jobs only.
    struct WorkerSide {
        std::shared_ptr<const NameTable> table;
        std::shared_ptr<const find_index::Index> index;
        QByteArray lastText;
        // Shared with the listing that shows them.
        std::shared_ptr<const std::vector<std::uint32_t>> lastRows;
    };
    WorkerSide m_workerSide;
    std::unique_ptr<BackgroundWorker> m_worker;  // last: ends first
};
