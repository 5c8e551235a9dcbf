#include "tests/transport/SecurePeer.h"

#include <QDir>
#include <QFile>

#include "mail/SecureMailSender.h"

SecurePeer::SecurePeer(const QString& claveFolder, secure_identity::Identity id,
                       transport::ServerLimits limits, int handshakeLimitMs)
    : identity(std::move(id)) {
    QDir().mkpath(claveFolder);
    // The book names the loopback address, which every test's peer comes from.
    const QString book = claveFolder + QStringLiteral("/users.cfg");
    QFile named(book);
    if (named.open(QIODevice::WriteOnly)) named.write("127.0.0.1 Otro\r\n");
    named.close();
    trust = secure_mail::trustStore(claveFolder, {book});
    mail.DecideReplyFor("EndMessage");
    QObject::connect(&mail, &TNMMSGServ::OnMSG, &mail,
                     [this](QObject*, const QByteArray& from, const QByteArray& text) {
                         mailPairs.push_back({from, text, mail.PeerFingerprint()});
                         if (from == "EndMessage") mail.SetReply(closingReply);
                     });
    QObject::connect(&chat, &TNMMSGServ::OnMSG, &chat,
                     [this](QObject*, const QByteArray& from, const QByteArray& text) {
                         chatPairs.push_back({from, text, chat.PeerFingerprint()});
                     });
    auto context =
        std::make_shared<secure_channel::Context>(identity, secure_channel::Context::Side::Server);
    listener = std::make_shared<transport::SecureListener>(
        context, trust, std::array{mail.SecureRoute(), chat.SecureRoute()}, handshakeLimitMs,
        limits);
    mail.AttachSecure(listener);
    chat.AttachSecure(listener);
    port = listener->listen(0);
}

SecurePeer::~SecurePeer() {
    listener.reset();  // before the servers it hands pairs to
}

std::shared_ptr<secure_channel::Context> clientContext(const secure_identity::Identity& identity) {
    return std::make_shared<secure_channel::Context>(identity,
                                                     secure_channel::Context::Side::Client);
}
