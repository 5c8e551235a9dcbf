#include "cli/ui/InstanceService.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimer>

#include "cli/LocalChannel.h"
#include "cli/Outgoing.h"
#include "cli/StatusReport.h"
#include "mail/DeliveryState.h"
#include "mail/FolderListing.h"
#include "mail/MessageFile.h"
#include "platform/Clock.h"
#include "platform/Win1252.h"
#include "presence/PresenceMonitor.h"
#include "session/Session.h"

namespace {

QJsonObject done(const QString& message) {
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("message"), message}};
}

QString text(const QByteArray& bytes) {
    return win1252::toUnicode(bytes);
}

// A field of the request that must be a string.
bool stringField(const QJsonObject& request, const char* key, QString* value) {
    // A missing field would read as an empty string through toString(), so the type is tested
    // first; "" itself is accepted.
    const QJsonValue field = request.value(QLatin1String(key));
    if (!field.isString()) return false;
    *value = field.toString();
    return true;
}

// Goes out with refusal()'s default code 1, while text that fails a check in outgoing gets
// kRefused, 2.
QJsonObject malformed(const char* fields) {
    return local_channel::Server::refusal(
        QStringLiteral("Petición mal formada: faltan %1 (textos): rechazada.")
            .arg(QString::fromUtf8(fields)));
}

}  // namespace

InstanceService::InstanceService(Session& session, QObject* parent)
    : QObject(parent),
      m_session(session),
      m_alive(&session),
      m_server(new local_channel::Server(
          [this](const QJsonObject& r, const QByteArray& payload) { return handle(r, payload); },
          this)) {}

bool InstanceService::listen(const QString& socketName, QString* error) {
    return m_server->listen(socketName, error);
}

QString InstanceService::fullServerName() const {
    return m_server->fullServerName();
}

QJsonObject InstanceService::handle(const QJsonObject& request, const QByteArray& payload) {
    if (!m_alive) return local_channel::Server::refusal(QStringLiteral("Zaravu está terminando."));
    const QString op = request.value(QStringLiteral("op")).toString();
    if (op == QLatin1String("show")) return show();
    if (op == QLatin1String("send")) return send(request, payload);
    if (op == QLatin1String("chat")) return chat(request);
    if (op == QLatin1String("status")) return status();
    if (op == QLatin1String("queue")) return queue(request);
    return local_channel::Server::refusal(
        QStringLiteral("Petición desconocida «%1»: rechazada.").arg(op));
}

QJsonObject InstanceService::show() {
    emit m_session.showRequested();
    return done(
        QStringLiteral("Zaravu ya estaba en marcha en esta carpeta: se muestra su "
                       "ventana."));
}

QJsonObject InstanceService::send(const QJsonObject& request, const QByteArray& payload) {
    QString to, subject, body;
    // The body comes in the request, or as its payload (UTF-8) when it
    // would not fit in one.
    const bool inPayload = request.contains(QStringLiteral("payloadBytes"));
    if (!stringField(request, "to", &to) || !stringField(request, "subject", &subject) ||
        (!inPayload && !stringField(request, "body", &body)))
        return malformed("«to», «subject» y «body»");
    if (inPayload) {
        const std::optional<QString> decoded = outgoing::decodeUtf8(payload);
        if (!decoded) return local_channel::Server::refusal(outgoing::kNotUtf8, outgoing::kRefused);
        body = *decoded;
    }
    const outgoing::MailCheck check = outgoing::checkMail(entries(), to, subject, body);
    if (!check.mail) return local_channel::Server::refusal(check.refusal, outgoing::kRefused);
    // Saved before the reply, so that the reply can name the file; sent
    // after it, since a transmission keeps the event loop waiting.
    const QByteArray path =
        m_session.SaveComposed(check.mail->address, check.mail->subject, check.mail->body);
    QTimer::singleShot(0, m_alive,
                       [session = &m_session, path] { session->SendMessageFile(path); });
    return done(QStringLiteral("Entregado al Zaravu en marcha: %1, en cola de envío.")
                    .arg(text(path).replace(QLatin1Char('\\'), QLatin1Char('/'))));
}

// A message the command line saved into the outbox itself (one with
// attachments): only a plain message file there, named bare, is sent.
QJsonObject InstanceService::queue(const QJsonObject& request) {
    QString file;
    if (!stringField(request, "file", &file)) return malformed("«file»");
    const QByteArray name = win1252::fromUnicode(file);
    const bool bare = !name.isEmpty() && !name.contains('/') && !name.contains('\\') &&
                      message_file::isMessageName(name);
    if (!bare || !folder_listing::messageNames(message_file::kOutbox).contains(name))
        return local_channel::Server::refusal(
            QStringLiteral("«%1» no es un mensaje de outbox/: rechazado.").arg(file));
    const QByteArray path = message_file::kOutbox + name;
    QTimer::singleShot(0, m_alive,
                       [session = &m_session, path] { session->SendMessageFile(path); });
    return done(QStringLiteral("Entregado al Zaravu en marcha: %1, en cola de envío.")
                    .arg(text(path).replace(QLatin1Char('\\'), QLatin1Char('/'))));
}

QJsonObject InstanceService::chat(const QJsonObject& request) {
    QString to, line;
    if (!stringField(request, "to", &to) || !stringField(request, "text", &line))
        return malformed("«to» y «text»");
    const std::vector<address_book::Entry> book = entries();
    const outgoing::ChatCheck check = outgoing::checkChat(book, to, line);
    if (!check.refusal.isEmpty())
        return local_channel::Server::refusal(check.refusal, outgoing::kRefused);
    QStringList names;
    for (int i : check.recipients)
        names << win1252::decodeText(book[static_cast<std::size_t>(i)].name);
    QTimer::singleShot(0, m_alive,
                       [session = &m_session, line = check.line, to = check.recipients] {
                           session->ChatTo(line, to);
                       });
    return done(QStringLiteral("Línea entregada al Zaravu en marcha para %1.")
                    .arg(names.join(QStringLiteral(", "))));
}

QJsonObject InstanceService::status() const {
    QJsonArray users;
    for (const presence::PeerState& peer : m_session.Presence().states())
        users.append(status_report::userEntry(peer));
    QJsonArray outbox;
    const delivery::State& delivery = m_session.Delivery();
    for (const QByteArray& name : folder_listing::messageNames(message_file::kOutbox)) {
        const QByteArray path = message_file::kOutbox + name;
        const folder_listing::Head head = folder_listing::readHead(path);
        QJsonObject mail{
            {QStringLiteral("file"), text(name)},
            {QStringLiteral("to"), win1252::decodeText(m_session.NameOfAddress(head.address))},
            {QStringLiteral("subject"), win1252::decodeText(head.subject)}};
        const std::optional<delivery::Attempt> last = delivery.lastAttempt(name);
        QString attempt = text(delivery.describe(name));
        if (m_session.IsQueued(path))
            attempt = QStringLiteral("En cola de envío.") +
                      (attempt.isEmpty() ? QString() : QLatin1Char(' ') + attempt);
        else if (attempt.isEmpty())
            attempt = QStringLiteral("Aún sin intentar: sale en la próxima pasada.");
        mail.insert(QStringLiteral("attempt"), attempt);
        if (last) {
            mail.insert(QStringLiteral("lastAttempt"),
                        QJsonObject{{QStringLiteral("when"), last->when.toString(Qt::ISODate)},
                                    {QStringLiteral("reason"), text(last->reason)},
                                    {QStringLiteral("detail"), text(last->detail)}});
        }
        if (delivery.nextPass().isValid())
            mail.insert(QStringLiteral("nextPass"), delivery.nextPass().toString(Qt::ISODate));
        outbox.append(mail);
    }
    return QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("users"), users},
                       {QStringLiteral("outbox"), outbox},
                       {QStringLiteral("discovery"), m_session.DiscoveryState()}};
}

std::vector<address_book::Entry> InstanceService::entries() const {
    return m_session.AddressBook();
}
