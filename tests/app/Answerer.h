#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

// Answers every question box that opens while it lives by clicking the
// button with the given caption, and keeps the questions' texts: those open
// now when answerOpen() is called, and those the event loop finds open while
// it runs. A question opens without a loop of its own, so the box a call
// opened is open when the call returns. `meanwhile` runs while the box
// shows, just before the click.
class Answerer : public QObject {
    Q_OBJECT
public:
    explicit Answerer(QString button, std::function<void()> meanwhile = {});
    void answerOpen();
    QStringList questions;

private:
    QString m_button;
    std::function<void()> m_meanwhile;
    QTimer m_timer;
};
