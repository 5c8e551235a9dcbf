#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

// Questions that let the user go back before something is sent, and what
// they need to know for them.
namespace questions {

// Asks with a box captioned with the application's title, with the buttons
// `goOn` and `goBack`; the latter is the default and Escape's. The box opens
// window-modal to `parent`'s window without a loop of its own, and the call
// returns at once: `answered` runs once, under the default error report,
// true only when the user chose `goOn`, and never if `parent` goes first.
// The box deletes itself when answered.
QMessageBox* ask(QWidget* parent, const QString& text, const QString& goOn, const QString& goBack,
                 std::function<void(bool)> answered);

// The same question when only going on does something: `then` runs once the
// user chose `goOn`.
QMessageBox* askThenDo(QWidget* parent, const QString& text, const QString& goOn,
                       const QString& goBack, std::function<void()> then);

// A question before something goes out. `pending` is true from the call
// until the answer, so that the caller starts no second send meanwhile (the
// box also holds its window's input); `then` runs once the user chose
// `goOn`. `pending` belongs to `parent`.
QMessageBox* askBeforeSending(QWidget* parent, bool& pending, const QString& text,
                              const QString& goOn, const QString& goBack,
                              std::function<void()> then);

// The characters of `text` that cannot be carried, each once, in the order
// they first appear; empty when nothing would be lost. Only half a character
// (a lone surrogate) is: any other the code page lacks goes as its reference.
QString lostCharacters(const QString& text);

// The question for such characters: which they are and that they arrive as "?".
QString lostCharactersQuestion(const QString& lost);

}  // namespace questions
