// "Historial": the history's days in a window of their own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include "chat/ui/HistoryWindow.h"
#include "platform/Win1252.h"

namespace {

struct History {
    QTemporaryDir dir;
    QDate today{2002, 5, 12};
    std::unique_ptr<HistoryWindow> window;

    explicit History(const std::vector<std::pair<QString, QByteArray>>& days) {
        for (const auto& [name, bytes] : days) {
            QFile file(dir.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        window = std::make_unique<HistoryWindow>(dir.path(), [this] { return today; });
        window->showNewest();
    }
    QByteArrayList shown() const {
        QByteArrayList lines;
        const QTextDocument* document = window->text()->document();
        for (QTextBlock b = document->firstBlock(); b.isValid(); b = b.next())
            lines.push_back(win1252::fromUnicode(b.text()));
        return lines;
    }
    void key(Qt::Key k) const { QTest::keyClick(window->text(), k); }
    QString selected() const { return window->text()->textCursor().selectedText(); }
};

const std::vector<std::pair<QString, QByteArray>> kDays = {
    {QStringLiteral("2002-05-09.txt"), "10.00.00 Ana> el nueve\r\n10.01.00 yo> presupuesto\r\n"},
    {QStringLiteral("2002-05-11.txt"), "11.00.00 yo (no enviado)> el once\r\n"},
    {QStringLiteral("2002-05-12.txt"), "12.00.00 Ana> hoy\r\n12.00.01 Beto> caf\xE9\r\n"},
    {QStringLiteral("2002-05-13.txt"), "08.00.00 de un reloj adelantado\r\n"},
};

}  // namespace

// The newest day up to today first; Page Up at the top steps back a day,
// Page Down at the bottom forward; the ends stay where they are.
TEST(HistoryWindow, PageUpAndPageDownStepThroughTheDaysUpToToday) {
    History history(kDays);
    EXPECT_EQ(history.window->shownDay(), QDate(2002, 5, 12));
    EXPECT_EQ(history.shown(), QByteArrayList({"12.00.00 Ana> hoy", "12.00.01 Beto> caf\xE9"}));
    EXPECT_EQ(win1252::fromUnicode(history.window->windowTitle()), "Historial del 12/05/2002");

    history.key(Qt::Key_PageUp);
    EXPECT_EQ(history.window->shownDay(), QDate(2002, 5, 11));
    EXPECT_EQ(history.shown(), QByteArrayList({"11.00.00 yo (no enviado)> el once"}));
    history.key(Qt::Key_PageUp);
    history.key(Qt::Key_PageUp);  // the oldest: nothing before it
    EXPECT_EQ(history.window->shownDay(), QDate(2002, 5, 9));
    const auto buttons = history.window->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_FALSE(buttons[0]->isEnabled());  // "Día anterior"
    EXPECT_TRUE(buttons[1]->isEnabled());

    history.key(Qt::Key_PageDown);
    history.key(Qt::Key_PageDown);
    history.key(Qt::Key_PageDown);  // a day after today is never shown
    EXPECT_EQ(history.window->shownDay(), QDate(2002, 5, 12));
    EXPECT_FALSE(buttons[1]->isEnabled());
    buttons[0]->click();
    EXPECT_EQ(history.window->shownDay(), QDate(2002, 5, 11));
}

// The find looks back from the caret, then through the older days, and says
// so when nothing older holds the text; the files stay as they were.
TEST(HistoryWindow, FindLooksBackThroughTheOlderDays) {
    History history(kDays);
    QLineEdit* find = history.window->findField();
    find->setText(QStringLiteral("PRESUPUESTO"));
    EXPECT_TRUE(history.window->findOlder());
    EXPECT_EQ(history.window->shownDay(), QDate(2002, 5, 9));
    EXPECT_EQ(history.selected(), QStringLiteral("presupuesto"));

    find->setText(
        win1252::toUnicode("caf\xE9"
                           ""));
    EXPECT_FALSE(history.window->findOlder());  // only today holds it, and it is behind
    bool said = false;
    for (const QLabel* label : history.window->findChildren<QLabel*>())
        said = said || label->text().contains(win1252::toUnicode("No hay m\xE1"
                                                                 "s coincidencias"));
    EXPECT_TRUE(said);

    QFile day(history.dir.filePath(QStringLiteral("2002-05-12.txt")));
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    EXPECT_EQ(day.readAll(), kDays[2].second);
}

// A folder without history says so and steps nowhere.
TEST(HistoryWindow, AnEmptyHistorySaysSo) {
    History history({});
    EXPECT_FALSE(history.window->shownDay().isValid());
    history.key(Qt::Key_PageUp);
    EXPECT_FALSE(history.window->shownDay().isValid());
    bool said = false;
    for (const QLabel* label : history.window->findChildren<QLabel*>())
        said = said || label->text() == QStringLiteral("No hay historial");
    EXPECT_TRUE(said);
}
