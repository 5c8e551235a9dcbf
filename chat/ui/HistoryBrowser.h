#pragma once

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QPlainTextEdit;
class QTextDocument;

// Page Up and Page Down in the chat pane through the history's days. Page Up
// at the top of the pane shows the day before, from the newest history file
// (today's whole) back to the oldest; Page Down at the bottom shows the day
// after, and after the last one the pane's own lines again. Elsewhere the
// keys scroll as always. The pane's own document goes on taking lines while
// a day is shown.
class HistoryBrowser : public QObject {
    Q_OBJECT
public:
    HistoryBrowser(QPlainTextEdit* pane, QString folder, std::function<QDate()> today,
                   QObject* parent = nullptr);
    ~HistoryBrowser() override;

    // The day shown, or an invalid date while the pane shows its own lines.
    QDate shownDay() const { return m_day; }
    // Back to the pane's own lines.
    void showLive();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool step(int direction);  // -1 back, +1 forward; false: nowhere to go
    void showDay(const QDate& day, bool fromTheEnd);

    QPointer<QPlainTextEdit> m_pane;
    QString m_folder;
    std::function<QDate()> m_today;
    QPointer<QTextDocument> m_live;  // the pane's own, held here while a day shows
    std::unique_ptr<QTextDocument> m_dayDocument;
    QDate m_day;
};
