#pragma once

#include <QByteArrayList>
#include <QDate>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// "Historial": the chat's history, one day at a time, in a window of its
// own, so that the chat pane stays live behind it. Page Up at the top of a
// day shows the day before, Page Down at its bottom the day after; the two
// buttons do the same. An own line that went to nobody shows in italics. The find looks back from
// the cursor, through the older days when the day shown has no more matches. Read-only: the files
// are the history's, only ever appended to.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    // `folder` is the working folder's chat/; `today` the clock's date (a
    // day after it is never shown).
    HistoryWindow(QString folder, std::function<QDate()> today, QWidget* parent = nullptr);

    // Shows the newest day, from its end, and raises the window.
    void showNewest();
    // The day shown; invalid when the history has no day.
    QDate shownDay() const { return m_day; }
    // The day's lines as shown.
    QPlainTextEdit* text() const { return m_text; }
    QLineEdit* findField() const { return m_find; }
    // Looks for the find field's text before the cursor, then in the older
    // days; false, with a note, when nothing older holds it.
    bool findOlder();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<QDate> knownDays() const;
    bool step(int direction);  // -1 back, +1 forward; false: nowhere to go
    void showDay(const QDate& day, bool fromTheEnd);
    QByteArrayList dayLines(const QDate& day) const;
    static QString dayText(const QByteArrayList& lines);
    void updateButtons();

    QString m_folder;
    std::function<QDate()> m_today;
    QDate m_day;
    QLabel* m_title = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QLineEdit* m_find = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_older = nullptr;
    QPushButton* m_newer = nullptr;
};
