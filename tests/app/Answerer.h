#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

// Answers every question box that opens while it lives by clicking the
// button with the given caption, and keeps the questions' texts.
class Answerer : public QObject {
    Q_OBJECT
public:
    explicit Answerer(QString button);
    QStringList questions;

private:
    QString m_button;
    QTimer m_timer;
};
