#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

// Questions that let the user go back before something is sent, and what
// they need to know for them.
namespace questions {

// A modal box captioned with the application's title, with the buttons
// `goOn` and `goBack`; the latter is the default and Escape's. True only
// when the user chose `goOn`.
bool askToGoOn(const QString& text, const QString& goOn, const QString& goBack);

// The same question without a loop of its own: the box opens, window-modal,
// and `then` runs once the user chose `goOn`; never if `parent` goes first.
// The box deletes itself when answered.
QMessageBox* askThenDo(QWidget* parent, const QString& text, const QString& goOn,
                       const QString& goBack, std::function<void()> then);

// The characters of `text` that cannot be carried, each once, in the order
// they first appear; empty when nothing would be lost. Only half a character
// (a lone surrogate) is: any other the code page lacks goes as its reference.
QString lostCharacters(const QString& text);

// The question for such characters: which they are and that they arrive as "?".
QString lostCharactersQuestion(const QString& lost);

}  // namespace questions
