#include "cli/Client.h"

#include <cstdio>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>
#include <QThread>
#include <memory>

#include "cli/AppLoop.h"
#include "cli/AttachedMail.h"
#include "cli/DiscoverCommand.h"
#include "cli/FindCommand.h"
#include "cli/KeyCommands.h"
#include "cli/LocalChannel.h"
#include "cli/Outgoing.h"
#include "cli/StatusReport.h"
#include "cli/WorkFolder.h"
#include "mail/AddressBook.h"
#include "mail/FolderListing.h"
#include "mail/MessageFile.h"
#include "mail/OfficeBook.h"
#include "mail/OutboxWriter.h"
#include "platform/Win1252.h"
#include "presence/PresenceMonitor.h"
#include "presence/ReachCheck.h"

namespace client {
namespace {

using command_line::Invocation;
using command_line::Mode;

constexpr int kFailed = 1;
// The port that folderStatus probes on each address book entry when no instance can report
// presence.
constexpr quint16 kChatPort = 6712;

// One stream for the whole process, made at first use. Modules that get it by reference write
// through the same buffer, so their lines keep their order; a second stream on stdout would have a
// buffer of its own and could mix them up.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

// Returns the code it is given, so a caller can report and leave in one statement.
int fail(const QString& text, int code = kFailed) {
    err() << "zaravu: " << text << Qt::endl;
    return code;
}

// One request to the instance on the folder. A socket that is not this
// user's is said on standard error and counts as no instance.
local_channel::CallResult callInstance(const QString& folder, const QJsonObject& request,
                                       const std::optional<QByteArray>& payload = {}) {
    return local_channel::callFolder(folder, request, err(), payload);
}

// The body of --send: the file of --body-file, else all of standard input.
bool readBody(const Invocation& invocation, QString* body, QString* error) {
    QFile file;
    bool opened = false;
    if (invocation.bodyFile.isEmpty()) {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(invocation.bodyFile);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        *error = QStringLiteral("No se puede leer el cuerpo de %1: %2.")
                     .arg(invocation.bodyFile.isEmpty() ? QStringLiteral("la entrada estándar")
                                                        : invocation.bodyFile,
                          file.errorString());
        return false;
    }
    // Never more than the bound and one byte: a body file may never end.
    QString readError;
    const std::optional<QByteArray> bytes = outgoing::readBounded(file, &readError);
    if (!bytes) {
        *error = QStringLiteral("No se puede leer el cuerpo: %1.").arg(readError);
        return false;
    }
    if (bytes->size() > outbox_writer::kMaxMessage) {
        *error = outbox_writer::kTooBig;
        return false;
    }
    const std::optional<QString> text = outgoing::decodeUtf8(*bytes);
    if (!text) {
        *error = outgoing::kNotUtf8;
        return false;
    }
    *body = *text;
    return true;
}

// Nobody runs on the folder: the message waits in its outbox.
int sendLater(const QString& folder, const Invocation& invocation, const QString& body) {
    const outgoing::MailCheck check =
        outgoing::checkMail(office_book::load(office_book::sources(invocation.userFolder)),
                            invocation.to, invocation.subject, body);
    if (!check.mail) return fail(check.refusal, outgoing::kRefused);
    QByteArray path;
    try {
        path = outbox_writer::saveToOutbox(*check.mail, QDateTime::currentDateTime());
    } catch (const std::runtime_error& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    out() << QStringLiteral(
                 "Zaravu no está en marcha en %1: el mensaje queda en %1/%2 y saldrá "
                 "cuando Zaravu arranque en esta carpeta, en su primera pasada por "
                 "outbox/, a los 10 segundos de arrancar.")
                 .arg(folder, win1252::toUnicode(path).replace(QLatin1Char('\\'), QLatin1Char('/')))
          << Qt::endl;
    return 0;
}

// The instance's answer: its text, and its code when it refused.
int answered(const QJsonObject& reply) {
    const QString text = reply.value(QStringLiteral("message")).toString();
    // A reply without "ok" counts as a refusal, and a refusal without "code" gives kFailed. So
    // {"ok": false, "error": "x", "code": 2} prints x on standard error and returns 2; without the
    // code it returns 1.
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        return fail(reply.value(QStringLiteral("error")).toString(),
                    reply.value(QStringLiteral("code")).toInt(kFailed));
    }
    if (!text.isEmpty()) out() << text << Qt::endl;
    return 0;
}

int send(const QString& folder, const Invocation& invocation) {
    QString body;
    QString error;
    // The body is read and checked before any request is made, so text that is too long or not
    // UTF-8 is refused alike with and without an instance.
    if (!readBody(invocation, &body, &error)) return fail(error, outgoing::kRefused);
    if (!invocation.attachments.isEmpty())
        return attached_mail::send(folder, invocation, body, out(), err());
    // The body goes as the request's payload: a request alone is bounded
    // far below a message.
    const local_channel::CallResult result =
        callInstance(folder,
                     QJsonObject{{QStringLiteral("op"), QStringLiteral("send")},
                                 {QStringLiteral("to"), invocation.to},
                                 {QStringLiteral("subject"), invocation.subject}},
                     body.toUtf8());
    // Only NoInstance falls back to the outbox. After a failed call an instance may already have
    // the message, and saving it here as well could send it twice.
    switch (result.kind) {
        case local_channel::CallResult::NoInstance:
            return sendLater(folder, invocation, body);
        case local_channel::CallResult::Answered:
            return answered(result.reply);
        case local_channel::CallResult::Failed:
            break;
    }
    return fail(result.error);
}

int chat(const QString& folder, const Invocation& invocation) {
    const local_channel::CallResult result =
        callInstance(folder, QJsonObject{{QStringLiteral("op"), QStringLiteral("chat")},
                                         {QStringLiteral("to"), invocation.to},
                                         {QStringLiteral("text"), invocation.text}});
    // A chat line has no file form to wait in, so unlike send there is no fallback here: without
    // an instance the line is lost and the user is told to repeat it.
    switch (result.kind) {
        case local_channel::CallResult::NoInstance:
            return fail(QStringLiteral("Zaravu no está en marcha en %1: una línea de charla sale "
                                       "solo a través de él. Arránquelo (zaravu --dir %1) y "
                                       "repita.")
                            .arg(folder));
        case local_channel::CallResult::Answered:
            return answered(result.reply);
        case local_channel::CallResult::Failed:
            break;
    }
    return fail(result.error);
}

// Pads but does not cut: with width 20 a name of 5 characters gets 15 spaces, while one of 25 is
// shown whole and pushes the rest of its line to the right.
QString column(const QString& text, int width) {
    return text.leftJustified(width);
}

void printStatus(const QString& folder, const QJsonObject& status, bool running) {
    QTextStream& o = out();
    o << (running ? QStringLiteral("Zaravu está en marcha en %1.")
                  : QStringLiteral("Zaravu no está en marcha en %1: la presencia es de una "
                                   "comprobación de ahora; de los envíos, solo lo que hay en la "
                                   "carpeta."))
             .arg(folder)
      << Qt::endl;
    o << key_commands::fingerprintLine(folder) << Qt::endl;
    if (const QString discovery = status.value(QStringLiteral("discovery")).toString();
        !discovery.isEmpty())
        o << discovery << Qt::endl;
    const QJsonArray users = status.value(QStringLiteral("users")).toArray();
    o << Qt::endl
      << QStringLiteral("Libreta de direcciones (%1 equipos):").arg(users.size()) << Qt::endl;
    for (const auto& value : users) {
        const QJsonObject user = value.toObject();
        o << "  " << column(user.value(QStringLiteral("name")).toString(), 20) << ' '
          << column(user.value(QStringLiteral("address")).toString(), 16) << ' '
          << user.value(QStringLiteral("presence")).toString() << Qt::endl;
    }
    const QJsonArray outbox = status.value(QStringLiteral("outbox")).toArray();
    o << Qt::endl << QStringLiteral("Correos en outbox/ (%1):").arg(outbox.size()) << Qt::endl;
    for (const auto& value : outbox) {
        const QJsonObject mail = value.toObject();
        o << "  " << mail.value(QStringLiteral("file")).toString() << QStringLiteral("  para ")
          << mail.value(QStringLiteral("to")).toString() << QStringLiteral("  «")
          << mail.value(QStringLiteral("subject")).toString() << QStringLiteral("»  ")
          << mail.value(QStringLiteral("attempt")).toString() << Qt::endl;
    }
}

// The folder as it stands, for --status without an instance; `peers` as
// the probe round found the entries.
QJsonObject folderStatus(const QString& folder, const Invocation& invocation,
                         const std::vector<address_book::Entry>& entries,
                         const QList<presence::PeerState>& peers) {
    QJsonArray users;
    for (const presence::PeerState& peer : peers) users.append(status_report::userEntry(peer));
    QJsonArray outbox;
    for (const QByteArray& name : folder_listing::messageNames(message_file::kOutbox)) {
        const folder_listing::Head head =
            folder_listing::readHead(QByteArray(message_file::kOutbox) + name);
        QByteArray to = head.address;
        for (const address_book::Entry& entry : entries)
            if (entry.address == head.address) {
                to = entry.name;
                break;
            }
        // A pin holds the mail back: say so, and the way out.
        const QString note = key_commands::pinNote(
            folder, office_book::sources(invocation.userFolder), head.address);
        outbox.append(QJsonObject{
            {QStringLiteral("file"), win1252::toUnicode(name)},
            {QStringLiteral("to"), win1252::decodeText(to)},
            {QStringLiteral("subject"), win1252::decodeText(head.subject)},
            {QStringLiteral("attempt"),
             note.isEmpty() ? QStringLiteral("sin datos") : QStringLiteral("sin datos; ") + note}});
    }
    return QJsonObject{{QStringLiteral("users"), users},
                       {QStringLiteral("outbox"), outbox},
                       {QStringLiteral("discovery"),
                        discover_command::stateLine(office_book::sources(invocation.userFolder))}};
}

int status(const QString& folder, const Invocation& invocation) {
    const local_channel::CallResult result =
        callInstance(folder, QJsonObject{{QStringLiteral("op"), QStringLiteral("status")}});
    switch (result.kind) {
        case local_channel::CallResult::NoInstance: {
            const std::vector<address_book::Entry> entries =
                office_book::load(office_book::sources(invocation.userFolder));
            // One probe round of its own, since no instance keeps one.
            presence::ProbeRound round(entries, kChatPort);
            return app_loop::run([&](const app_loop::Finish& finish) {
                QObject::connect(&round, &presence::ProbeRound::finished, &round, [&, finish] {
                    printStatus(folder, folderStatus(folder, invocation, entries, round.states()),
                                false);
                    finish(0);
                });
                round.start();
            });
        }
        case local_channel::CallResult::Answered:
            if (!result.reply.value(QStringLiteral("ok")).toBool()) return answered(result.reply);
            printStatus(folder, result.reply, true);
            return 0;
        case local_channel::CallResult::Failed:
            break;
    }
    return fail(result.error);
}

// The step-by-step reachability check, against the folder's address book.
int check(const Invocation& invocation) {
    const std::optional<QByteArray> target = outgoing::toWin1252(invocation.target);
    if (!target || target->isEmpty())
        return fail(QStringLiteral("«%1» no puede ser un nombre ni una dirección de users.cfg.")
                        .arg(invocation.target),
                    static_cast<int>(presence::ReachVerdict::UnknownName));
    const std::vector<address_book::Entry> book =
        office_book::load(office_book::sources(invocation.userFolder));
    // On a thread of its own, as the window's dialog runs it: the lookup and
    // the connections block for their bounds, and the command's loop waits
    // for the thread's end.
    presence::ReachReport report;
    const std::unique_ptr<QThread> thread(QThread::create(
        [&report, &target, &book] { report = presence::checkReach(*target, book); }));
    return app_loop::run([&](const app_loop::Finish& finish) {
        QObject::connect(thread.get(), &QThread::finished, thread.get(),
                         [&report, finish] { finish(presence::printReachReport(report, out())); });
        thread->start();
    });
}

// The matches of --find, one line each; 1 when there is none.
int find(const Invocation& invocation) {
    const QByteArray folder = invocation.box == QStringLiteral("outbox")     ? message_file::kOutbox
                              : invocation.box == QStringLiteral("enviados") ? message_file::kSent
                                                                             : message_file::kInbox;
    // Line by line as they are found: a box of any size costs the same memory.
    // A reference read back is a character, but never a control one: the
    // terminal gets the reference's own text for it.
    const qsizetype lines = find_command::forEachMatch(
        folder, win1252::encodeText(invocation.find), [](const QByteArray& line) {
            QString shown;
            for (const char32_t c : win1252::decodeText(line).toUcs4()) {
                if (QChar::category(c) == QChar::Other_Control && c >= 0x80)
                    shown += QStringLiteral("&#%1;").arg(static_cast<uint>(c));
                else
                    shown += QString::fromUcs4(&c, 1);
            }
            out() << shown << '\n';
        });
    out().flush();
    return lines == 0 ? kFailed : 0;
}

}  // namespace

// The order matters: the user folder is prepared before it is resolved, so a first use finds it
// there, and the working directory changes last. If preparing or resolving fails, the process
// stays in the directory it started in.
QString enterFolder(const Invocation& invocation, QString* error) {
    QString folder;
    if (invocation.userFolder) {
        folder = work_folder::userFolderPath();
        if (!work_folder::prepareUserFolder(folder, error)) return {};
    }
    folder = work_folder::resolve(invocation.userFolder ? folder : invocation.dir, error);
    if (folder.isEmpty() || !work_folder::enter(folder, error)) return {};
    return folder;
}

bool showRunning(const QString& socketName, QString* error) {
    const local_channel::CallResult result = local_channel::call(
        socketName, QJsonObject{{QStringLiteral("op"), QStringLiteral("show")}});
    // The warning is printed before the kind is looked at, so it is seen even when the result
    // counts as no instance.
    if (!result.warning.isEmpty()) err() << "zaravu: " << result.warning << Qt::endl;
    if (result.kind == local_channel::CallResult::NoInstance) return false;
    // A failed call still returns true, since something does run there and a second start must not
    // go on beside it. The caller has to look at `error` too, to tell a shown window from an
    // instance that stayed silent.
    if (result.kind == local_channel::CallResult::Failed) *error = result.error;
    return true;
}

int run(const Invocation& invocation, const QStringList& arguments) {
    switch (invocation.mode) {
        case Mode::Help:
            out() << command_line::helpText(arguments);
            return 0;
        case Mode::Version:
            out() << command_line::versionText() << Qt::endl;
            return 0;
        case Mode::Invalid:
            return fail(invocation.error, outgoing::kRefused);
        case Mode::Extract:
            return attached_mail::extract(invocation.extractFile, invocation.extractFolder, out(),
                                          err());
        default:
            break;
    }
    QString error;
    const QString folder = enterFolder(invocation, &error);
    // A folder that is not there is a wrong argument; a user folder that
    // cannot be made is a failure.
    if (folder.isEmpty()) return fail(error, invocation.userFolder ? kFailed : outgoing::kRefused);
    switch (invocation.mode) {
        case Mode::Send:
            return send(folder, invocation);
        case Mode::Chat:
            return chat(folder, invocation);
        case Mode::Status:
            return status(folder, invocation);
        case Mode::Check:
            return check(invocation);
        case Mode::Keygen:
            return key_commands::keygen(folder, out(), err());
        case Mode::Trust:
            return key_commands::trust(folder, office_book::sources(invocation.userFolder),
                                       invocation.target, invocation.fingerprint, out(), err());
        case Mode::Forget:
            return key_commands::forget(folder, office_book::sources(invocation.userFolder),
                                        invocation.target, out(), err());
        case Mode::Find:
            return find(invocation);
        case Mode::Discover:
            return discover_command::run(invocation.waitSeconds,
                                         office_book::sources(invocation.userFolder), out(), err());
        default:
            return fail(QStringLiteral("Esta orden necesita la ventana."));
    }
}

}  // namespace client
