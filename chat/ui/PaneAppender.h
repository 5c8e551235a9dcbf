#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "chat/ChatPane.h"

class QPlainTextEdit;
class QTextDocument;

// Shows lines in the chat pane in batches: the lines that come within one
// turn of the event loop go in together, in one edit of the document, and
// the pane scrolls to its newest line once for them all. A flood of lines
// thus costs the pane one layout of what shows per batch, not one per line.
// While lines keep coming, a batch is shown at most once a frame (kFrameMs):
// a line that scrolls out of view before it is drawn is never laid out.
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

    static constexpr int kFrameMs = 16;

private:
    QPointer<QPlainTextEdit> m_pane;
    // The pane's own lines.
    QPointer<QTextDocument> m_document;
    chat::PaneBatch m_batch;
    bool m_flushAsked = false;
    QTimer m_frame;             // the rest of a frame since the last batch shown
    QElapsedTimer m_lastShown;  // when the last batch was shown
};
