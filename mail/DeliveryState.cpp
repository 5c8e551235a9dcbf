#include "mail/DeliveryState.h"

#include <iterator>
#include <set>

#include "mail/FolderListing.h"

namespace delivery {

namespace {

using mail_sender::Outcome;

// With no host the sentence still reads whole: "nombre desconocido: el destinatario".
QByteArray whereTo(const QByteArray& host) {
    return host.isEmpty() ? QByteArray("el destinatario") : host;
}

// Where a text holds ": ", headline() keeps only what comes before it, so that part must make
// sense alone. A hex digit (0-9, a-f) right after a \x escape would join the escape; split the
// literal there.
QByteArray postFailure(SockErrorKind kind, const QByteArray& host) {
    switch (kind) {
        case SockErrorKind::Refused:
            return "conexi\xF3n rechazada: Zaravu no est\xE1 en marcha en " + whereTo(host);
        case SockErrorKind::ConnectTimedOut:
        case SockErrorKind::Unreachable:
            return "sin respuesta: equipo apagado o fuera de la red";
        case SockErrorKind::UnknownName:
        case SockErrorKind::NameTimedOut:
            return "nombre desconocido: " + whereTo(host);
        case SockErrorKind::ConnectionLost:
            return "conexi\xF3n cortada: " + whereTo(host) + " la cerr\xF3 a mitad del env\xEDo";
        case SockErrorKind::NoReply:
            return "sin contestaci\xF3n: Zaravu en " + whereTo(host) + " no respondi\xF3 a tiempo";
        case SockErrorKind::FieldTooLong:
            return "hay una l\xEDnea de m\xE1s de 9999 caracteres";
        case SockErrorKind::Aborted:
            return "el programa se estaba cerrando";
        case SockErrorKind::Other:
            break;
    }
    return "error de red";
}

}  // namespace

QByteArray reasonOf(const mail_sender::Result& result) {
    switch (result.outcome) {
        case Outcome::Delivered:
            return {};
        case Outcome::NotStored:
            return "el destinatario no pudo guardarlo";
        case Outcome::PostFailed:
            return postFailure(result.kind, result.host);
        case Outcome::Unreadable:
            return "el mensaje no se puede leer";
        case Outcome::NoLines:
            return "el mensaje est\xE1 vac\xEDo: no tiene destinatario";
        case Outcome::Overlong:
            return "hay una l\xEDnea de m\xE1s de 9999 caracteres";
        case Outcome::Aborted:
            return postFailure(SockErrorKind::Aborted, result.host);
        case Outcome::KeyChanged:
            return "la clave de " +
                   (result.peerName.isEmpty() ? whereTo(result.host) : result.peerName) +
                   " cambi\xF3";
        case Outcome::SecureUnavailable:
            if (result.noKeyFolder)
                return "canal cifrado no disponible: esta carpeta no tiene clave/";
            // A peer that no longer has the channel keeps its mail until its
            // pin goes: the reason says how.
            if (result.pin == mail_sender::Result::Pin::FirstUse)
                return "canal cifrado no disponible: si " +
                       (result.peerName.isEmpty() ? whereTo(result.host) : result.peerName) +
                       " ya no lo tiene, \"Olvidar la clave\" o zaravu --forget " +
                       whereTo(result.host);
            return "canal cifrado no disponible";
    }
    return {};
}

QByteArray Attempt::reasonWithDetail() const {
    return detail.isEmpty() ? reason : reason + " (" + detail + ")";
}

// For "nombre desconocido: ana" the colon is at 18, so the 18 bytes before it remain; "error de
// red" has no colon and stays whole.
QByteArray Attempt::headline() const {
    const qsizetype colon = reason.indexOf(": ");
    return colon < 0 ? reason : reason.left(colon);
}

// Time and detail are left out, so a retry that fails alike with another technical text still
// counts as the same.
bool Attempt::sameFailureAs(const Attempt& other) const {
    return outcome == other.outcome && kind == other.kind && host == other.host;
}

std::optional<Attempt> State::record(const QByteArray& name, const mail_sender::Result& result,
                                     const QDateTime& when) {
    // Returning before any change keeps an earlier failure of this file in the map.
    if (result.outcome == Outcome::Aborted) return std::nullopt;
    if (result.delivered()) {
        m_attempts.erase(name);
        return std::nullopt;
    }
    // Filled by position, so the order of Attempt's fields must match this list.
    Attempt attempt{name,         when, result.outcome, result.kind, result.host, reasonOf(result),
                    result.detail};
    m_attempts[name] = attempt;
    return attempt;
}

void State::forget(const QByteArray& name) {
    m_attempts.erase(name);
}

// An empty list clears the map. erase() returns the following element, so the loop advances
// without using an erased iterator.
void State::keepOnly(const QByteArrayList& names) {
    const std::set<QByteArray> present(names.begin(), names.end());
    for (auto it = m_attempts.begin(); it != m_attempts.end();)
        it = present.count(it->first) != 0 ? std::next(it) : m_attempts.erase(it);
}

std::optional<Attempt> State::lastAttempt(const QByteArray& name) const {
    const auto found = m_attempts.find(name);
    if (found == m_attempts.end()) return std::nullopt;
    return found->second;
}

QList<Attempt> State::attempts() const {
    QList<Attempt> all;
    for (const auto& [name, attempt] : m_attempts) all.append(attempt);
    return all;
}

QByteArray State::describe(const QByteArray& name) const {
    const std::optional<Attempt> attempt = lastAttempt(name);
    if (!attempt) return {};
    // Gives, for example, "Último intento 12/05 14:30: error de red. Próximo intento a las
    // 14:35."; the second sentence is dropped while the next pass is invalid.
    QByteArray text = "\xDAltimo intento " +
                      attempt->when.toString(QStringLiteral("dd/MM HH:mm")).toLatin1() + ": " +
                      attempt->reasonWithDetail() + ".";
    if (m_nextPass.isValid())
        text += " Pr\xF3ximo intento a las " +
                m_nextPass.toString(QStringLiteral("HH:mm")).toLatin1() + ".";
    return text;
}

QByteArray State::failureNotice(const Attempt& attempt, const QByteArray& subject,
                                const QByteArray& recipient) const {
    // The cut counts bytes, which in Windows-1252 are whole characters, so none is split. The hour
    // is taken from m_nextPass without a test: set a valid time first.
    return "No se pudo entregar \xAB" + subject.left(folder_listing::kCellCut) + "\xBB a " +
           recipient + ": " + attempt.reason + ". Se reintentar\xE1 a las " +
           m_nextPass.toString(QStringLiteral("HH:mm")).toLatin1() + ".";
}

QByteArray State::failureTip(const Attempt& attempt, const QByteArray& recipient) const {
    const QByteArray to = recipient.isEmpty() ? QByteArray() : " a " + recipient;
    return "No entregado" + to + ": " + attempt.headline() + ". Reintento a las " +
           m_nextPass.toString(QStringLiteral("HH:mm")).toLatin1() + ".";
}

}  // namespace delivery
