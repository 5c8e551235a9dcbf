#include "chat/ui/HistoryWindow.h"

#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "chat/ChatHistory.h"
#include "chat/ChatPane.h"
#include "platform/Win1252.h"

namespace {

// As many lines as a day's file may hold, within the tail that is read.
constexpr int kDayLines = 1000000;

QString words(const char* windows1252) {
    return win1252::toUnicode(QByteArray(windows1252));
}

}  // namespace

HistoryWindow::HistoryWindow(QString folder, std::function<QDate()> today, QWidget* parent)
    : QWidget(parent, Qt::Window), m_folder(std::move(folder)), m_today(std::move(today)) {
    setWindowTitle(words("Historial"));
    setAccessibleName(words("Historial"));
    resize(520, 420);

    m_title = new QLabel(this);
    m_title->setAccessibleName(
        words("D\xED"
              "a mostrado"));
    m_older = new QPushButton(words("D\xED"
                                    "a &anterior"),
                              this);
    m_newer = new QPushButton(words("D\xED"
                                    "a &siguiente"),
                              this);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    // A reader moves through the lines with the caret, as in any text.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setUndoRedoEnabled(false);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setAccessibleName(
        words("L\xEDneas del d\xED"
              "a"));
    m_text->installEventFilter(this);
    m_find = new QLineEdit(this);
    m_find->setPlaceholderText(words("Buscar"));
    m_find->setAccessibleName(words("Buscar en el historial"));
    m_find->setClearButtonEnabled(true);
    m_note = new QLabel(this);
    m_note->setAccessibleName(
        words("Resultado de la b\xFA"
              "squeda"));

    auto* days = new QHBoxLayout;
    days->addWidget(m_older);
    days->addWidget(m_title, 1, Qt::AlignCenter);
    days->addWidget(m_newer);
    auto* find = new QHBoxLayout;
    find->addWidget(m_find, 1);
    find->addWidget(m_note);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(days);
    layout->addWidget(m_text, 1);
    layout->addLayout(find);
    setTabOrder(m_text, m_find);
    setTabOrder(m_find, m_older);
    setTabOrder(m_older, m_newer);

    connect(m_older, &QPushButton::clicked, this, [this] { step(-1); });
    connect(m_newer, &QPushButton::clicked, this, [this] { step(+1); });
    connect(m_find, &QLineEdit::returnPressed, this, [this] { findOlder(); });
    connect(m_find, &QLineEdit::textChanged, m_note, &QLabel::clear);
    updateButtons();
}

void HistoryWindow::showNewest() {
    const std::vector<QDate> days = knownDays();
    if (days.empty()) {
        m_day = QDate();
        m_text->clear();
        m_title->setText(words("No hay historial"));
    } else {
        showDay(days.back(), true);
    }
    updateButtons();
    show();
    raise();
    activateWindow();
    m_text->setFocus();
}

std::vector<QDate> HistoryWindow::knownDays() const {
    std::vector<QDate> days = chat_history::days(m_folder);
    const QDate today = m_today();
    days.erase(std::remove_if(days.begin(), days.end(), [&](const QDate& d) { return d > today; }),
               days.end());
    return days;
}

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
    // The type first: the text sends events to its filters while it is
    // being destroyed, when it is no longer a QPlainTextEdit to look at.
    if (event->type() != QEvent::KeyPress || watched != m_text) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const QScrollBar* bar = m_text->verticalScrollBar();
    // At a day's edge the key belongs to the days, even where none is left.
    if (key->key() == Qt::Key_PageUp && bar->value() == bar->minimum()) {
        step(-1);
        return true;
    }
    if (key->key() == Qt::Key_PageDown && bar->value() == bar->maximum()) {
        step(+1);
        return true;
    }
    return false;
}

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        m_find->setFocus();
        m_find->selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool HistoryWindow::step(int direction) {
    const std::vector<QDate> days = knownDays();
    if (days.empty()) return false;
    if (!m_day.isValid()) {
        showDay(days.back(), true);
        return true;
    }
    if (direction < 0) {
        const auto before = std::lower_bound(days.begin(), days.end(), m_day);
        if (before == days.begin()) return false;  // the oldest: nothing before it
        showDay(*(before - 1), true);
    } else {
        const auto after = std::upper_bound(days.begin(), days.end(), m_day);
        if (after == days.end()) return false;  // the newest
        showDay(*after, false);
    }
    return true;
}

QByteArrayList HistoryWindow::dayLines(const QDate& day) const {
    return chat_history::lastLines(QDir(m_folder).filePath(chat_history::fileName(day)), kDayLines);
}

QString HistoryWindow::dayText(const QByteArrayList& lines) {
    QString shown;
    for (const QByteArray& line : lines) {
        if (!shown.isEmpty()) shown += QChar::LineFeed;
        shown += win1252::decodeText(chat::visibleLine(line));
    }
    return shown;
}

void HistoryWindow::showDay(const QDate& day, bool fromTheEnd) {
    const QByteArrayList lines = dayLines(day);
    m_text->setPlainText(dayText(lines));
    // An own line that went to nobody stands apart from the lines that did:
    // its text says so, and it shows in italics, in the text's own colours
    // so that a high-contrast theme keeps its contrast.
    QTextCharFormat unsent;
    unsent.setFontItalic(true);
    QTextBlock block = m_text->document()->firstBlock();
    for (const QByteArray& line : lines) {
        if (!block.isValid()) break;
        if (chat_history::isUnsentOwnRecord(line)) {
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(unsent);
        }
        block = block.next();
    }
    m_day = day;
    m_title->setText(words("Historial del ") + day.toString(QStringLiteral("dd/MM/yyyy")));
    setWindowTitle(words("Historial del ") + day.toString(QStringLiteral("dd/MM/yyyy")));
    QScrollBar* bar = m_text->verticalScrollBar();
    if (fromTheEnd) {
        m_text->moveCursor(QTextCursor::End);
        bar->setValue(bar->maximum());
    } else {
        m_text->moveCursor(QTextCursor::Start);
        bar->setValue(bar->minimum());
    }
    updateButtons();
}

void HistoryWindow::updateButtons() {
    const std::vector<QDate> days = knownDays();
    m_older->setEnabled(!days.empty() && (!m_day.isValid() || days.front() < m_day));
    m_newer->setEnabled(!days.empty() && m_day.isValid() && m_day < days.back());
}

bool HistoryWindow::findOlder() {
    const QString wanted = m_find->text();
    if (wanted.isEmpty()) return false;
    m_note->clear();
    if (m_day.isValid() && m_text->find(wanted, QTextDocument::FindBackward)) return true;
    // The older days, newest first; only a day that holds the text is shown.
    const std::vector<QDate> days = knownDays();
    auto day = std::lower_bound(days.begin(), days.end(), m_day.isValid() ? m_day : QDate());
    if (!m_day.isValid()) day = days.end();
    while (day != days.begin()) {
        --day;
        if (!dayText(dayLines(*day)).contains(wanted, Qt::CaseInsensitive)) continue;
        showDay(*day, true);
        m_text->find(wanted, QTextDocument::FindBackward);
        return true;
    }
    m_note->setText(
        words("No hay m\xE1"
              "s coincidencias"));
    return false;
}
