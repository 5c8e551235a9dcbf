#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <optional>

// Answering and forwarding a received message: the subject and body the
// compose view starts from, and the date a message's name carries.
namespace reply {

// The local date and time in a message name ("2002-05-12 @ 14.30'457.txt"),
// to the minute; nullopt when the name is not of that form.
std::optional<QDateTime> dateOfName(const QByteArray& name);

// "12/05/2002 14.30" of a message name, or "" when it carries no date.
QByteArray wholeDateOfName(const QByteArray& name);

// "Re: " + subject, unless it already begins so (in any letter case).
QByteArray answerSubject(const QByteArray& subject);
// "Rv: " + subject, unless it already begins so (in any letter case).
QByteArray forwardSubject(const QByteArray& subject);

// The answer's body: an empty line for the answer, "El DD/MM/AAAA a las
// HH.MM, NAME escribió:", then every body line after "> ". Without a date
// in the name, "NAME escribió:".
// Lines joined by "\n", as the body field holds them.
QByteArray quotedBody(const QByteArray& messageName, const QByteArray& senderName,
                      const QByteArrayList& bodyLines);

// The forward's body: "---- Mensaje reenviado ----", who sent it, when and
// its subject, a blank line, and the body unchanged.
QByteArray forwardedBody(const QByteArray& messageName, const QByteArray& senderName,
                         const QByteArray& subject, const QByteArrayList& bodyLines);

}  // namespace reply
