#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QList>
#include <map>
#include <optional>

#include "mail/MailSender.h"

// Where each outbox message stands: its last attempt and when the next retry
// pass will try again. Kept by the main window for as long as the program
// runs, read by the outbox view, the notifications and the status command.
// Texts are Windows-1252 bytes.
namespace delivery {

// The reason of a failed transmission in words a user understands, without
// the technical text: "conexión rechazada: Zaravu no está en marcha en
// 10.0.0.9". Empty for a delivered message.
QByteArray reasonOf(const mail_sender::Result& result);

struct Attempt {
    QByteArray name;  // the bare outbox file name
    QDateTime when;
    mail_sender::Outcome outcome = mail_sender::Outcome::PostFailed;
    SockErrorKind kind = SockErrorKind::Other;
    QByteArray host;
    QByteArray reason;  // reasonOf the result
    QByteArray detail;  // the technical text

    // The reason with the technical text after it, in parentheses.
    QByteArray reasonWithDetail() const;
    // The reason's first words, before its explanation: "conexión rechazada".
    QByteArray headline() const;
    // Whether another attempt failed in the same way (a pass repeating itself).
    bool sameFailureAs(const Attempt& other) const;
};

class State {
public:
    // Records the outcome of a transmission of outbox file `name` ended at
    // `when`. A delivered message leaves the state; an unwound post (the
    // program ending) changes nothing. Returns the attempt recorded.
    std::optional<Attempt> record(const QByteArray& name, const mail_sender::Result& result,
                                  const QDateTime& when);
    // The file left the outbox some other way (deleted by the user).
    void forget(const QByteArray& name);
    // Drops what is known of files no longer in the outbox.
    void keepOnly(const QByteArrayList& names);

    std::optional<Attempt> lastAttempt(const QByteArray& name) const;
    // Every failed file's last attempt, in ascending order of the names.
    QList<Attempt> attempts() const;

    void setNextPass(const QDateTime& when) { m_nextPass = when; }
    // When the retry pass will next run; invalid when unknown.
    QDateTime nextPass() const { return m_nextPass; }

    // One line for a file: when it was last tried and why it failed, and the
    // next pass; "" for a file never tried.
    QByteArray describe(const QByteArray& name) const;
    // The notice of a failed attempt at a message of this subject to this
    // recipient's name: "No se pudo entregar «Informe» a Ana: <reason>. Se
    // reintentará a las 14:35."
    QByteArray failureNotice(const Attempt& attempt, const QByteArray& subject,
                             const QByteArray& recipient) const;
    // The same, short enough for the tray's tip beside the status and the
    // count: "No entregado a Ana: <headline>. Reintento a las 14:35."
    QByteArray failureTip(const Attempt& attempt, const QByteArray& recipient) const;

private:
    std::map<QByteArray, Attempt> m_attempts;
    QDateTime m_nextPass;
};

}  // namespace delivery
