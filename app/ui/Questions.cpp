#include "app/ui/Questions.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "platform/Win1252.h"
#include "platform/ui/Application.h"

namespace questions {

QMessageBox* ask(QWidget* parent, const QString& text, const QString& goOn, const QString& goBack,
                 std::function<void(bool)> answered) {
    auto* box = new QMessageBox(QMessageBox::Question, win1252::toUnicode(application::title()),
                                text, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* onward = box->addButton(goOn, QMessageBox::AcceptRole);
    QPushButton* back = box->addButton(goBack, QMessageBox::RejectRole);
    box->setDefaultButton(back);
    box->setEscapeButton(back);
    // The answer comes from the button's click, outside any handler that
    // reports errors: it runs under the default report itself.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, onward, answered = std::move(answered)] {
                         if (!answered) return;
                         const bool goesOn = box->clickedButton() == onward;
                         application::guarded([&] { answered(goesOn); });
                     });
    box->open();
    return box;
}

QMessageBox* askThenDo(QWidget* parent, const QString& text, const QString& goOn,
                       const QString& goBack, std::function<void()> then) {
    return ask(parent, text, goOn, goBack, [then = std::move(then)](bool goesOn) {
        if (goesOn) then();
    });
}

QMessageBox* askBeforeSending(QWidget* parent, bool& pending, const QString& text,
                              const QString& goOn, const QString& goBack,
                              std::function<void()> then) {
    pending = true;
    // The box is the parent's child: the answer never comes after `pending` went.
    return ask(parent, text, goOn, goBack, [&pending, then = std::move(then)](bool goesOn) {
        pending = false;
        if (goesOn) then();
    });
}

QString lostCharacters(const QString& text) {
    QStringList lost;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is one character.
        const qsizetype length =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                ? 2
                : 1;
        const QString character = text.mid(i, length);
        i += length - 1;
        if (win1252::decodeText(win1252::encodeText(character)) == character) continue;
        if (!lost.contains(character)) lost.append(character);
    }
    return lost.join(QString());
}

QString lostCharactersQuestion(const QString& lost) {
    // Shown as the user typed them, one blank between each.
    QString shown;
    for (qsizetype i = 0; i < lost.size(); ++i) {
        // A blank before a low surrogate would split its pair.
        if (!shown.isEmpty() && !lost.at(i).isLowSurrogate()) shown += QLatin1Char(' ');
        shown += lost.at(i);
    }
    // The second literal breaks after \xBF because the hex escape would otherwise swallow the E of
    // "Enviar" as a digit.
    return win1252::toUnicode("Estos caracteres no se pueden enviar y llegar\xE1n como \"?\": ") +
           shown +
           win1252::toUnicode(
               "\n\n\xBF"
               "Enviar de todos modos?");
}

}  // namespace questions
