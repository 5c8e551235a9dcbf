#include "chat/ui/HistoryBrowser.h"

#include <QDir>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "chat/ChatHistory.h"
#include "chat/ChatPane.h"
#include "platform/Win1252.h"

namespace {

// As many lines as a day's file may hold, within the tail that is read.
constexpr int kDayLines = 1000000;

}  // namespace

HistoryBrowser::HistoryBrowser(QPlainTextEdit* pane, QString folder, std::function<QDate()> today,
                               QObject* parent)
    : QObject(parent),
      m_pane(pane),
      m_folder(std::move(folder)),
      m_today(std::move(today)),
      m_live(pane->document()) {
    // The pane deletes a document it owns when another is set: its own
    // lines are kept here instead, for as long as the pane lives.
    m_live->setParent(pane);
    pane->installEventFilter(this);
}

HistoryBrowser::~HistoryBrowser() {
    if (m_pane && m_live && m_pane->document() != m_live) m_pane->setDocument(m_live);
}

void HistoryBrowser::showLive() {
    if (!m_pane || !m_live || !m_day.isValid()) return;
    m_day = QDate();
    m_pane->setDocument(m_live);
    m_dayDocument.reset();
    m_pane->moveCursor(QTextCursor::End);
    m_pane->verticalScrollBar()->setValue(m_pane->verticalScrollBar()->maximum());
}

bool HistoryBrowser::eventFilter(QObject* watched, QEvent* event) {
    // The type first: the pane sends events to its filters while it is being
    // destroyed, when it is no longer a QPlainTextEdit to look at.
    if (event->type() != QEvent::KeyPress || watched != m_pane.data()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const QScrollBar* bar = m_pane->verticalScrollBar();
    if (key->key() == Qt::Key_PageUp && bar->value() == bar->minimum()) return step(-1);
    if (key->key() == Qt::Key_PageDown && bar->value() == bar->maximum()) return step(+1);
    return false;
}

bool HistoryBrowser::step(int direction) {
    std::vector<QDate> days = chat_history::days(m_folder);
    const QDate today = m_today();
    days.erase(std::remove_if(days.begin(), days.end(), [&](const QDate& d) { return d > today; }),
               days.end());
    if (!m_day.isValid()) {
        if (direction > 0 || days.empty()) return false;
        showDay(days.back(), true);
        return true;
    }
    if (direction < 0) {
        const auto before = std::lower_bound(days.begin(), days.end(), m_day);
        if (before == days.begin()) return true;  // the oldest: the key does nothing
        showDay(*(before - 1), true);
    } else {
        const auto after = std::upper_bound(days.begin(), days.end(), m_day);
        if (after == days.end())
            showLive();
        else
            showDay(*after, false);
    }
    return true;
}

void HistoryBrowser::showDay(const QDate& day, bool fromTheEnd) {
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(m_pane->font());
    QString text = win1252::toUnicode(
        "---- Historial del " + day.toString(QStringLiteral("dd/MM/yyyy")).toLatin1() + " ----");
    const QByteArrayList lines =
        chat_history::lastLines(QDir(m_folder).filePath(chat_history::fileName(day)), kDayLines);
    for (const QByteArray& line : lines)
        text += QChar::LineFeed + win1252::decodeText(chat::visibleLine(line));
    document->setPlainText(text);
    // An own line that went to nobody stands apart from the lines that did:
    // its text says so, and it shows in italics. The colour stays the
    // pane's, so the high-contrast panel keeps its contrast.
    QTextCharFormat unsent;
    unsent.setFontItalic(true);
    QTextBlock block = document->firstBlock().next();  // past the day's heading
    for (const QByteArray& line : lines) {
        if (!block.isValid()) break;
        if (chat_history::isUnsentOwnRecord(line)) {
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(unsent);
        }
        block = block.next();
    }
    m_pane->setDocument(document.get());
    m_dayDocument = std::move(document);  // the one shown before goes now
    m_day = day;
    QScrollBar* bar = m_pane->verticalScrollBar();
    if (fromTheEnd) {
        m_pane->moveCursor(QTextCursor::End);
        bar->setValue(bar->maximum());
    } else {
        m_pane->moveCursor(QTextCursor::Start);
        bar->setValue(bar->minimum());
    }
}
