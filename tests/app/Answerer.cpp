#include "tests/app/Answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

Answerer::Answerer(QString button, std::function<void()> meanwhile)
    : m_button(std::move(button)), m_meanwhile(std::move(meanwhile)) {
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &Answerer::answerOpen);
    m_timer.start();
}

void Answerer::answerOpen() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() != m_button) continue;
            questions << box->text();
            if (m_meanwhile) m_meanwhile();
            button->click();
            break;
        }
    }
}
