#include "cli/AttachedMail.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <stdexcept>

#include "cli/LocalChannel.h"
#include "cli/Outgoing.h"
#include "mail/AddressBook.h"
#include "mail/AttachedOutbox.h"
#include "mail/Attachment.h"
#include "mail/MessageFile.h"
#include "platform/Win1252.h"

namespace attached_mail {
namespace {

constexpr int kFailed = 1;

QString shownPath(const QByteArray& systemPath) {
    return win1252::toUnicode(systemPath).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

}  // namespace

int send(const QString& folder, const command_line::Invocation& invocation, const QString& body,
         QTextStream& out, QTextStream& err) {
    const outgoing::MailCheck check =
        outgoing::checkMail(address_book::LoadUsers(QStringLiteral("users.cfg")), invocation.to,
                            invocation.subject, body);
    if (!check.mail) {
        err << "zaravu: " << check.refusal << Qt::endl;
        return outgoing::kRefused;
    }
    const std::vector<attachment::Source> files = attachment::sourcesOf(invocation.attachments);
    const QByteArray refused = attachment::refusal(
        message_file::composedBytes(check.mail->address, check.mail->subject, check.mail->body)
            .size(),
        files);
    if (!refused.isEmpty()) {
        err << "zaravu: " << win1252::toUnicode(refused) << Qt::endl;
        return outgoing::kRefused;
    }
    QByteArray path;
    try {
        path = attached_outbox::saveToOutbox(*check.mail, files, QDateTime::currentDateTime());
    } catch (const std::runtime_error& error) {
        err << "zaravu: " << QString::fromUtf8(error.what()) << Qt::endl;
        return kFailed;
    }
    // The instance takes the file as it is: a request stays small whatever
    // the attachments weigh.
    const QByteArray name = path.mid(path.lastIndexOf('\\') + 1);
    const local_channel::CallResult result =
        local_channel::callFolder(folder,
                                  QJsonObject{{QStringLiteral("op"), QStringLiteral("queue")},
                                              {QStringLiteral("file"), win1252::toUnicode(name)}},
                                  err);
    if (result.kind == local_channel::CallResult::Answered &&
        result.reply.value(QStringLiteral("ok")).toBool()) {
        out << result.reply.value(QStringLiteral("message")).toString() << Qt::endl;
        return 0;
    }
    out << QStringLiteral(
               "Zaravu no está en marcha en %1: el mensaje queda en %1/%2 con %3 adjunto(s) y "
               "saldrá en la primera pasada por outbox/ de Zaravu en esta carpeta.")
               .arg(folder, shownPath(path))
               .arg(files.size())
        << Qt::endl;
    return 0;
}

int extract(const QString& messageFile, const QString& folder, QTextStream& out, QTextStream& err) {
    const QFileInfo info(messageFile);
    QFile file(messageFile);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        err << QStringLiteral("zaravu: no se puede leer el mensaje «%1».").arg(messageFile)
            << Qt::endl;
        return kFailed;
    }
    QByteArrayList lines = message_file::splitLines(file.readAll());
    file.close();
    lines.remove(0, std::min<qsizetype>(2, lines.size()));
    const attachment::Reading reading = attachment::read(lines);
    const QDir target(folder.isEmpty() ? QDir::currentPath() : folder);
    if (!target.exists()) {
        err << QStringLiteral("zaravu: la carpeta «%1» no existe.").arg(target.path()) << Qt::endl;
        return kFailed;
    }
    int code = 0;
    for (const attachment::Found& block : reading.blocks) {
        if (!block.intact) {
            err << "zaravu: "
                << win1252::toUnicode("\xAB" + block.name +
                                      "\xBB: adjunto da\xF1"
                                      "ado (" +
                                      block.problem + ")")
                << Qt::endl;
            code = kDamaged;
            continue;
        }
        const QString path =
            target.filePath(win1252::toUnicode(attachment::safeFileName(block.name)));
        QString error;
        if (!attachment::saveTo(lines, block, path, false, &error)) {
            err << "zaravu: " << error << Qt::endl;
            if (code == 0) code = kFailed;
            continue;
        }
        out << path << "  (" << win1252::toUnicode(attachment::sizeText(block.size)) << ')'
            << Qt::endl;
    }
    // Blocks past the bound were not looked into, so none of them is
    // written: a message no Zaravu writes, told as a damaged one is.
    if (reading.beyondBound > 0) {
        err << "zaravu: "
            << win1252::toUnicode(attachment::beyondBoundText(reading.beyondBound) +
                                  " No se extraen.")
            << Qt::endl;
        code = kDamaged;
    }
    if (reading.blocks.empty())
        err << QStringLiteral("zaravu: el mensaje no lleva adjuntos.") << Qt::endl;
    return code;
}

}  // namespace attached_mail
