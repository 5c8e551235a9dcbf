/*
 * Carries out, inside the running instance, what another process asks over the local socket. The
 * server passes each request to handle(), which picks a method by "op", and the object that method
 * returns is the reply. Mail and chat are checked first against the window's own address list; the
 * sending itself is put off through the event loop, so the caller is not kept waiting for it. All
 * of this works on one shared window, m_boxes, whose absence handle() tests before anything else.
 */
#include "cli/InstanceService.h"

#include <QComboBox>
#include <QDateTime>
#include <QJsonArray>
#include <QTimer>

#include "app/Boxes.h"
#include "cli/LocalChannel.h"
#include "cli/Outgoing.h"
#include "mail/FolderListing.h"
#include "mail/MessageFile.h"
#include "platform/Clock.h"
#include "platform/Win1252.h"

namespace {

// The counterpart of Server::refusal(): callers tell the two apart by "ok". status() builds its
// own reply, since it carries lists and not a message.
QJsonObject done(const QString& message) {
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("message"), message}};
}

// Names, addresses and paths are code page bytes on the window's side, while JSON strings are
// Unicode; entries() goes the other way.
QString text(const QByteArray& bytes) {
    return win1252::toUnicode(bytes);
}

// A field of the request that must be a string.
bool stringField(const QJsonObject& request, const char* key, QString* value) {
    const QJsonValue field = request.value(QLatin1String(key));
    // Tested by type because toString() turns a number or a missing field into an empty string. An
    // empty string that was really sent passes here and is left to the later checks.
    if (!field.isString()) return false;
    *value = field.toString();
    return true;
}

QJsonObject malformed(const char* fields) {
    return local_channel::Server::refusal(
        QStringLiteral("Petición mal formada: faltan %1 (textos): rechazada.")
            .arg(QLatin1String(fields)));
}

}  // namespace

// The server is a child of this object and goes with it, so its handler does not outlive the
// `this` it holds. Nothing is answered until listen() has succeeded.
InstanceService::InstanceService(TBoxes& boxes, QObject* parent)
    : QObject(parent),
      m_boxes(&boxes),
      m_server(
          new local_channel::Server([this](const QJsonObject& r) { return handle(r); }, this)) {}

// `error` must not be null: the server writes to it without a test when it fails.
bool InstanceService::listen(const QString& socketName, QString* error) {
    return m_server->listen(socketName, error);
}

QString InstanceService::fullServerName() const {
    return m_server->fullServerName();
}

QJsonObject InstanceService::handle(const QJsonObject& request) {
    // The one test for a missing window: the methods below use m_boxes directly and must be
    // reached through here.
    if (!m_boxes) return local_channel::Server::refusal(QStringLiteral("Zaravu está terminando."));
    const QString op = request.value(QStringLiteral("op")).toString();
    if (op == QLatin1String("show")) return show();
    if (op == QLatin1String("send")) return send(request);
    if (op == QLatin1String("chat")) return chat(request);
    if (op == QLatin1String("status")) return status();
    return local_channel::Server::refusal(
        QStringLiteral("Petición desconocida «%1»: rechazada.").arg(op));
}

QJsonObject InstanceService::show() {
    // As the tray's "&Propiedades" does.
    m_boxes->Properties1Click(m_boxes);
    return done(
        QStringLiteral("Zaravu ya estaba en marcha en esta carpeta: se muestra su "
                       "ventana."));
}

QJsonObject InstanceService::send(const QJsonObject& request) {
    QString to, subject, body;
    if (!stringField(request, "to", &to) || !stringField(request, "subject", &subject) ||
        !stringField(request, "body", &body))
        return malformed("«to», «subject» y «body»");
    // Without a mail the check has a reason instead, which goes back with the code kRefused;
    // nothing has been saved by then.
    const outgoing::MailCheck check = outgoing::checkMail(entries(), to, subject, body);
    if (!check.mail) return local_channel::Server::refusal(check.refusal, outgoing::kRefused);
    // Saved before the reply, so that the reply can name the file; sent
    // after it, since a transmission keeps the event loop waiting.
    const QByteArray path =
        m_boxes->SaveComposed(check.mail->address, check.mail->subject, check.mail->body);
    // A delay of 0 runs this once control is back in the event loop, after the reply has been
    // returned. The window may be gone by then, hence the second test, and `path` is captured as a
    // copy.
    QTimer::singleShot(0, m_boxes, [boxes = m_boxes, path] {
        if (boxes) boxes->SendMessageFile(path);
    });
    return done(QStringLiteral("Entregado al Zaravu en marcha: %1, en cola de envío.")
                    .arg(text(path).replace(QLatin1Char('\\'), QLatin1Char('/'))));
}

QJsonObject InstanceService::chat(const QJsonObject& request) {
    QString to, line;
    if (!stringField(request, "to", &to) || !stringField(request, "text", &line))
        return malformed("«to» y «text»");
    // Taken once: the recipients are indexes into this very list, so the names below must come
    // from it and not from a second call.
    const std::vector<address_book::Entry> book = entries();
    const outgoing::ChatCheck check = outgoing::checkChat(book, to, line);
    if (!check.refusal.isEmpty())
        return local_channel::Server::refusal(check.refusal, outgoing::kRefused);
    QStringList names;
    for (int i : check.recipients) names << text(book[static_cast<std::size_t>(i)].name);
    // Copies again, as `check` ends with this method. ChatTo() gets the same indexes, which fit
    // because entries() keeps the window's order.
    QTimer::singleShot(0, m_boxes, [boxes = m_boxes, line = check.line, to = check.recipients] {
        if (boxes) boxes->ChatTo(line, to);
    });
    return done(QStringLiteral("Línea entregada al Zaravu en marcha para %1.")
                    .arg(names.join(QStringLiteral(", "))));
}

// Presence is a fixed text, not a measured state. The outbox is read from the folder, so a file
// that is not queued is listed too, as waiting for the next pass.
QJsonObject InstanceService::status() const {
    const std::vector<address_book::Entry> book = entries();
    QJsonArray users;
    for (const address_book::Entry& entry : book) {
        users.append(QJsonObject{{QStringLiteral("name"), text(entry.name)},
                                 {QStringLiteral("address"), text(entry.address)},
                                 {QStringLiteral("presence"), QStringLiteral("sin datos")}});
    }
    QJsonArray outbox;
    for (const QByteArray& name : folder_listing::messageNames(message_file::kOutbox)) {
        const QByteArray path = message_file::kOutbox + name;
        const folder_listing::Head head = folder_listing::readHead(path);
        outbox.append(QJsonObject{
            {QStringLiteral("file"), text(name)},
            {QStringLiteral("to"), text(m_boxes->NameOfAddress(head.address))},
            {QStringLiteral("subject"), text(head.subject)},
            {QStringLiteral("attempt"), m_boxes->IsQueued(path)
                                            ? QStringLiteral("en cola de envío")
                                            : QStringLiteral("espera la próxima pasada")}});
    }
    return QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("users"), users},
                       {QStringLiteral("outbox"), outbox}};
}

// Joins the window's two parallel lists, addresses and combo box items, by position: entry 2 here
// is row 2 there. Skipping or sorting entries would send chat lines to the wrong people.
std::vector<address_book::Entry> InstanceService::entries() const {
    std::vector<address_book::Entry> book;
    for (int i = 0; i < m_boxes->userCount; ++i) {
        book.push_back({m_boxes->userAddress[static_cast<std::size_t>(i)],
                        win1252::fromUnicode(m_boxes->para->itemText(i))});
    }
    return book;
}
