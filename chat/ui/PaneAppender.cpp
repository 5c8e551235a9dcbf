#include "chat/ui/PaneAppender.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "platform/Win1252.h"

PaneAppender::PaneAppender(QPlainTextEdit* pane, QObject* parent)
    : QObject(parent), m_pane(pane), m_document(pane->document()) {
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &PaneAppender::flush);
}

void PaneAppender::add(const QByteArray& line, bool incoming) {
    if (!m_document) return;
    m_batch.add(chat::visibleLine(line), incoming, m_document->blockCount());
    if (m_flushAsked) return;
    m_flushAsked = true;
    const qint64 since = m_lastShown.isValid() ? m_lastShown.elapsed() : kFrameMs;
    if (since < kFrameMs) return m_frame.start(static_cast<int>(kFrameMs - since));
    // A posted call runs once the events already waiting have been handled:
    // the lines delivered in this turn are all in by then.
    QMetaObject::invokeMethod(this, &PaneAppender::flush, Qt::QueuedConnection);
}

void PaneAppender::flush() {
    m_flushAsked = false;
    m_frame.stop();
    if (!m_document || m_batch.empty()) return;
    m_lastShown.start();
    const chat::PaneBatch::Edit edit = m_batch.take();
    QTextDocument* document = m_document;
    // A reader moving through the pane (it has the keys, the caret is not
    // at the end) keeps the line under the caret; else the pane follows the
    // newest line.
    const bool showsItsOwn = m_pane && m_pane->document() == document;
    const QTextCursor caret = showsItsOwn ? m_pane->textCursor() : QTextCursor();
    const bool reading = showsItsOwn && m_pane->hasFocus() && !caret.atEnd();
    const int caretBlock = caret.blockNumber() - edit.dropFirst;
    const int caretColumn = caret.positionInBlock();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    bool emptyPane = false;
    if (edit.dropFirst >= document->blockCount()) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        emptyPane = true;
    } else if (edit.dropFirst > 0) {
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, edit.dropFirst);
        cursor.removeSelectedText();
    }
    QString text;
    bool first = true;
    for (const QByteArray& line : edit.lines) {
        // A line feed starts a new block; an emptied pane has one, empty, to fill.
        if (!first || !emptyPane) text += QChar::LineFeed;
        first = false;
        text += win1252::decodeText(line);
    }
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.endEditBlock();
    if (!m_pane || m_pane->document() != document) return;
    if (reading) {
        QTextCursor kept(document);
        if (caretBlock >= 0) {
            const QTextBlock block = document->findBlockByNumber(caretBlock);
            kept.setPosition(block.position() + std::min(caretColumn, block.length() - 1));
        }
        m_pane->setTextCursor(kept);
        return;
    }
    // The newest line is the one in view, as a memo shows the line it adds.
    // The scroll bar too, which a hidden pane does not follow by itself.
    m_pane->moveCursor(QTextCursor::End);
    m_pane->verticalScrollBar()->setValue(m_pane->verticalScrollBar()->maximum());
}
