#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include "chat/ChatPane.h"

class QPlainTextEdit;
class QTextDocument;

// Shows lines in the chat pane in batches: the lines that come within one
// turn of the event loop go in together, in one edit of the document, and
// the pane scrolls to its newest line once for them all. A flood of lines
// thus costs the pane one layout of what shows per turn, not one per line.
class PaneAppender : public QObject {
    Q_OBJECT
public:
    explicit PaneAppender(QPlainTextEdit* pane, QObject* parent = nullptr);

    // A line as the pane shows it (Windows-1252, one line); an incoming one
    // obeys the 200-line rule. Shown at the end of this turn of the loop.
    void add(const QByteArray& line, bool incoming);
    // Shows what is waiting now (the end of the turn does it otherwise).
    void flush();
    bool pending() const { return !m_batch.empty(); }

private:
    QPointer<QPlainTextEdit> m_pane;
    // The pane's own lines: the pane may show another document meanwhile
    // (a day of the history), and the lines still go here.
    QPointer<QTextDocument> m_document;
    chat::PaneBatch m_batch;
    bool m_flushAsked = false;
};
