#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "cli/KeyCommands.h"
#include "mail/DeliveryState.h"
#include "mail/MailTransmission.h"
#include "mail/SecureMailSender.h"
#include "platform/BookFile.h"
#include "presence/PresenceMonitor.h"
#include "tests/support/LogicSupport.h"
#include "tests/support/WaitedPost.h"
#include "tests/transport/RawSocket.h"
#include "tests/transport/SecurePeer.h"
#include "transport/SecureExchanges.h"

using namespace testing_support;
using Received = SecurePeer::Received;

namespace {

// Written with a backslash although the tests create the file under outbox/ with a forward slash,
// so sending has to cope with both. Only the part after the separator travels, as the text of the
// EndMessage pair.
constexpr char kFile[] = "outbox\\2002-05-12 @ 14.30'457.txt";
// The first line is the destination address and is not sent on as a pair. The subject and the
// three body lines, one of them empty, give four pairs; BeginMessage and EndMessage make six, the
// count the tests wait for.
const QByteArray kMessage = "127.0.0.1\r\nAsunto secreto\r\nuno\r\n\r\ndos\r\n";

// The sender's side: its key, its pins in clave/ of the working folder and
// the users.cfg whose "#clave" lines count.
struct Sender {
    explicit Sender(const WorkFolder& folder)
        : identity(secure_identity::makeIdentity(-60, 3600)),
          trust(secure_mail::trustStore(folder.path() + QStringLiteral("/clave"),
                                        {folder.path() + QStringLiteral("/users.cfg")})) {
        QDir(folder.path()).mkpath(QStringLiteral("clave"));
        // Pins on first use are for the addresses of the book.
        folder.write(QStringLiteral("users.cfg"), "127.0.0.1 Pepe\r\n");
        channel.context = clientContext(identity);
        channel.trust = trust;
        channel.connectMs = 500;
    }
    secure_identity::Identity identity;
    std::shared_ptr<TrustStore> trust;
    secure_mail::Channel channel;
};

// A plain mail server that records what reaches it over the plain wire.
struct PlainPeer {
    PlainPeer() {
        // The answer to EndMessage is left to the handler below, which gives it through SetReply.
        // Without that call the sender would not get its final OK.
        server.DecideReplyFor("EndMessage");
        QObject::connect(&server, &TNMMSGServ::OnMSG, &server,
                         [this](QObject*, const QByteArray& from, const QByteArray& text) {
                             // The fingerprint is asked for while the pair is being handled, since
                             // it belongs to the connection that brought this pair. On the plain
                             // wire it is empty, which is what expectedPairs({}) compares against.
                             pairs.push_back({from, text, server.PeerFingerprint()});
                             if (from == "EndMessage") server.SetReply("OK");
                         });
    }
    // Port 0 lets the system pick a free port; the tests read it back with Port().
    TNMMSGServ server{0, 3000};
    std::vector<Received> pairs;
};

std::vector<Received> expectedPairs(const QByteArray& fingerprint) {
    return {{"BeginMessage", "10.1.2.3", fingerprint},
            {"10.1.2.3", "Asunto secreto", fingerprint},
            {"10.1.2.3", "uno", fingerprint},
            {"10.1.2.3", "", fingerprint},
            {"10.1.2.3", "dos", fingerprint},
            {"EndMessage", "2002-05-12 @ 14.30'457.txt", fingerprint}};
}

}  // namespace

TEST(SecureIdentity, MadeOnceInClaveWithAPrivateKeyAndAFingerprintOfThePublicKey) {
    WorkFolder folder;
    const QString clave = folder.path() + QStringLiteral("/clave");
    QString error;
    // A missing folder is a valid state, not a failure: there is no identity and the error text
    // stays empty. A caller can thus tell "not set up" from "set up but unusable", the case at the
    // end of this test.
    EXPECT_FALSE(secure_identity::loadOrCreate(clave, &error)) << "no clave/: no identity";
    EXPECT_TRUE(error.isEmpty());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("clave")));
    const auto made = secure_identity::loadOrCreate(clave, &error);
    ASSERT_TRUE(made) << error.toStdString();
    const QFileInfo key(clave + QStringLiteral("/zaravu.key"));
    // Qt reports the owner's rights a second time as the current user's, so a file of mode 600
    // shows these four flags. Any right for group or others would make the comparison fail.
    EXPECT_EQ(key.permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const auto again = secure_identity::loadOrCreate(clave, &error);
    ASSERT_TRUE(again);
    // The second call must load the stored key. A key made anew would have another fingerprint,
    // and peers that had pinned the first would refuse it.
    EXPECT_EQ(again->fingerprint, made->fingerprint);
    // The same digest that OpenSSL's own tool gives of the public key.
    QProcess pkey;
    pkey.start(QStringLiteral("sh"),
               {QStringLiteral("-c"),
                QStringLiteral("openssl pkey -in '%1' -pubout -outform DER | sha256sum")
                    .arg(key.filePath())});
    ASSERT_TRUE(pkey.waitForFinished());
    // sha256sum prints 64 hex digits and then a file name, so only the first 64 characters are the
    // digest.
    EXPECT_EQ("SHA256:" + pkey.readAllStandardOutput().left(64), made->fingerprint);
    // A key that others can read is not used.
    QFile::setPermissions(key.filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    EXPECT_FALSE(secure_identity::loadOrCreate(clave, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("chmod 600")));
}

TEST(SecureIdentity, FingerprintsReadAndShowInGroupsOfFour) {
    const QByteArray hex(64, 'a');
    QByteArray normal;
    // Digits are accepted in either case and come out in lower case, so that fingerprints can be
    // compared byte by byte afterwards.
    EXPECT_TRUE(secure_identity::parseFingerprint("SHA256:" + hex.toUpper(), &normal));
    EXPECT_EQ(normal, "SHA256:" + hex);
    // One digit short, a prefix in the wrong case, a character that is not hex, and empty input.
    // The null output pointer shows that a caller may ask just for the verdict.
    for (const QByteArray& bad : {QByteArray("SHA256:" + hex.left(63)), "sha256:" + hex,
                                  QByteArray("SHA256:" + hex.left(63) + "g"), QByteArray()})
        EXPECT_FALSE(secure_identity::parseFingerprint(bad, nullptr)) << bad.constData();
    // The prefix is dropped for display: 16 digits become four groups of four.
    EXPECT_EQ(secure_identity::grouped("SHA256:0123456789abcdef"), "0123 4567 89ab cdef");
}

TEST(SecureMail, OneConnectionCarriesTheSamePairsAndBothSidesPinTheOther) {
    WorkFolder folder;
    Sender sender(folder);
    SecurePeer peer(folder.path() + QStringLiteral("/peer"));
    PlainPeer plain;
    sender.channel.port = peer.port;
    folder.write(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"), kMessage);
    const auto result = testing_support::waitedTransmission(&sender.channel, kFile,
                                                            plain.server.Port(), "10.1.2.3");
    EXPECT_EQ(result.outcome, mail_sender::Outcome::Delivered) << result.detail.constData();
    EXPECT_EQ(result.fingerprint, peer.identity.fingerprint);
    ASSERT_TRUE(waitUntil([&] { return peer.mailPairs.size() == 6; }));
    EXPECT_EQ(peer.mailPairs, expectedPairs(sender.identity.fingerprint));
    EXPECT_TRUE(plain.pairs.empty());
    EXPECT_EQ(sender.trust->pinned("127.0.0.1"), peer.identity.fingerprint);
    EXPECT_EQ(peer.trust->pinned("127.0.0.1"), sender.identity.fingerprint);
}

// A man in the middle, or a peer that made a new key: another key answers
// for a pinned address. Nothing goes, the key waits to be accepted, and
// once accepted the message goes.
TEST(SecureMail, AnotherKeyForAPinnedAddressKeepsTheMailUntilAccepted) {
    WorkFolder folder;
    Sender sender(folder);
    SecurePeer real(folder.path() + QStringLiteral("/real"));
    SecurePeer impostor(folder.path() + QStringLiteral("/impostor"));
    PlainPeer plain;
    ASSERT_TRUE(sender.trust->pinFirstUse("127.0.0.1", real.identity.fingerprint));
    EXPECT_EQ(sender.trust->pinned("127.0.0.1"), real.identity.fingerprint);
    folder.write(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"), kMessage);
    sender.channel.port = impostor.port;
    auto result = testing_support::waitedTransmission(&sender.channel, kFile, plain.server.Port(),
                                                      "10.1.2.3");
    EXPECT_EQ(result.outcome, mail_sender::Outcome::KeyChanged);
    result.peerName = "Pepe";
    EXPECT_EQ(delivery::reasonOf(result), "la clave de Pepe cambi\xF3");
    EXPECT_TRUE(impostor.mailPairs.empty());
    EXPECT_TRUE(plain.pairs.empty());
    EXPECT_EQ(sender.trust->presented("127.0.0.1"), impostor.identity.fingerprint);

    ASSERT_EQ(sender.trust->accept("127.0.0.1", impostor.identity.fingerprint),
              TrustStore::Change::Done);
    EXPECT_EQ(sender.trust->pinned("127.0.0.1"), impostor.identity.fingerprint);
    EXPECT_FALSE(sender.trust->presented("127.0.0.1"));
    result = testing_support::waitedTransmission(&sender.channel, kFile, plain.server.Port(),
                                                 "10.1.2.3");
    EXPECT_EQ(result.outcome, mail_sender::Outcome::Delivered);
    ASSERT_TRUE(waitUntil([&] { return impostor.mailPairs.size() == 6; }));
}

// The asynchronous transmission takes the channel and keeps the pins as the
// synchronous one does: over the channel with both sides pinned, held back
// for a pin it cannot honour, and the plain wire for a peer not pinned.
TEST(SecureMail, TheTransmissionJobChoosesTheChannelAndPinsAsTransmitFileDoes) {
    enum class Peer { Private, OtherKeyPinned, RefusedPinned, RefusedNotPinned };
    const struct Case {
        const char* name;
        Peer peer;
        mail_sender::Outcome outcome;
    } cases[] = {
        {"over the channel", Peer::Private, mail_sender::Outcome::Delivered},
        {"another key than the pinned one", Peer::OtherKeyPinned, mail_sender::Outcome::KeyChanged},
        {"no channel to a pinned peer", Peer::RefusedPinned,
         mail_sender::Outcome::SecureUnavailable},
        {"no channel to a peer not pinned", Peer::RefusedNotPinned,
         mail_sender::Outcome::Delivered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkFolder folder;
        Sender sender(folder);
        SecurePeer peer(folder.path() + QStringLiteral("/peer"));
        PlainPeer plain;
        RefusingPort refusing;
        const bool refused = c.peer == Peer::RefusedPinned || c.peer == Peer::RefusedNotPinned;
        sender.channel.port = refused ? refusing.port : peer.port;
        const QByteArray pinned = c.peer == Peer::OtherKeyPinned
                                      ? QByteArray("SHA256:" + QByteArray(64, 'a'))
                                      : peer.identity.fingerprint;
        if (c.peer == Peer::OtherKeyPinned || c.peer == Peer::RefusedPinned) {
            ASSERT_TRUE(sender.trust->pinFirstUse("127.0.0.1", pinned));
        }
        folder.write(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"), kMessage);
        MailTransmission::Settings settings;
        settings.systemPath = kFile;
        settings.port = plain.server.Port();
        settings.localAddress = "10.1.2.3";
        settings.channel = &sender.channel;
        QObject owner;
        std::optional<mail_sender::Result> result;
        (new MailTransmission(settings, &owner))->start([&](const mail_sender::Result& ended) {
            result = ended;
        });
        EXPECT_FALSE(result);
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result->outcome, c.outcome) << result->detail.constData();
        switch (c.peer) {
            case Peer::Private:
                EXPECT_EQ(result->fingerprint, peer.identity.fingerprint);
                ASSERT_TRUE(waitUntil([&] { return peer.mailPairs.size() == 6; }));
                EXPECT_EQ(peer.mailPairs, expectedPairs(sender.identity.fingerprint));
                EXPECT_EQ(sender.trust->pinned("127.0.0.1"), peer.identity.fingerprint);
                break;
            case Peer::OtherKeyPinned:
                EXPECT_EQ(result->pin, mail_sender::Result::Pin::FirstUse);
                EXPECT_EQ(sender.trust->presented("127.0.0.1"), peer.identity.fingerprint);
                EXPECT_EQ(sender.trust->pinned("127.0.0.1"), pinned);
                break;
            case Peer::RefusedPinned:
                EXPECT_EQ(result->pin, mail_sender::Result::Pin::FirstUse);
                EXPECT_EQ(sender.trust->pinned("127.0.0.1"), pinned);
                break;
            case Peer::RefusedNotPinned:
                ASSERT_TRUE(waitUntil([&] { return plain.pairs.size() == 6; }));
                EXPECT_EQ(plain.pairs, expectedPairs({}));
                EXPECT_FALSE(sender.trust->pinned("127.0.0.1"));
                break;
        }
        EXPECT_EQ(plain.pairs.empty(), c.peer != Peer::RefusedNotPinned);
        EXPECT_EQ(peer.mailPairs.empty(), c.peer != Peer::Private);
        EXPECT_TRUE(QFile::exists(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt")));
    }
}

// Where the private channel cannot be had: a pinned peer never gets the
// plain wire; one not pinned gets it as always.
TEST(SecureMail, WithoutThePrivateChannelOnlyAnUnpinnedPeerGetsThePlainWire) {
    enum class Secure { Refused, Silent, Stalls, NotZaravu };
    struct Case {
        const char* name;
        Secure secure;
        bool pinned;
        mail_sender::Outcome outcome;
    } cases[] = {
        {"refused, not pinned", Secure::Refused, false, mail_sender::Outcome::Delivered},
        {"silent, not pinned", Secure::Silent, false, mail_sender::Outcome::Delivered},
        {"stalls in the handshake, not pinned", Secure::Stalls, false,
         mail_sender::Outcome::Delivered},
        {"plain wire there, not pinned", Secure::NotZaravu, false, mail_sender::Outcome::Delivered},
        {"refused, pinned", Secure::Refused, true, mail_sender::Outcome::SecureUnavailable},
        {"silent, pinned", Secure::Silent, true, mail_sender::Outcome::SecureUnavailable},
        {"stalls in the handshake, pinned", Secure::Stalls, true,
         mail_sender::Outcome::SecureUnavailable},
        {"plain wire there, pinned", Secure::NotZaravu, true,
         mail_sender::Outcome::SecureUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkFolder folder;
        Sender sender(folder);
        PlainPeer plain;
        RefusingPort refusing;
        FullBacklogListener silent;
        quint16 stallingPort = 0;
        const int stalling = loopbackListener(8, stallingPort);
        TNMMSGServ otherWire(0, 3000);
        switch (c.secure) {
            case Secure::Refused:
                sender.channel.port = refusing.port;
                break;
            case Secure::Silent:
                sender.channel.port = silent.port();
                break;
            case Secure::Stalls:
                sender.channel.port = stallingPort;
                break;
            case Secure::NotZaravu:
                sender.channel.port = otherWire.Port();
                break;
        }
        if (c.pinned) sender.trust->pinFirstUse("127.0.0.1", "SHA256:" + QByteArray(64, 'b'));
        folder.write(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"), kMessage);
        const auto result = testing_support::waitedTransmission(&sender.channel, kFile,
                                                                plain.server.Port(), "10.1.2.3");
        EXPECT_EQ(result.outcome, c.outcome) << result.detail.constData();
        if (c.outcome == mail_sender::Outcome::Delivered) {
            ASSERT_TRUE(waitUntil([&] { return plain.pairs.size() == 6; }));
            EXPECT_EQ(plain.pairs, expectedPairs({}));
            EXPECT_FALSE(sender.trust->pinned("127.0.0.1"));
        } else {
            // The way out for a peer that no longer has the channel.
            EXPECT_EQ(delivery::reasonOf(result),
                      "canal cifrado no disponible: si 127.0.0.1 ya no lo tiene, \"Olvidar la "
                      "clave\" o zaravu --forget 127.0.0.1");
            EXPECT_TRUE(plain.pairs.empty());
        }
        ::close(stalling);
    }
}

TEST(SecureMail, WithoutAChannelTheMailGoesOnThePlainWireAsAlways) {
    WorkFolder folder;
    PlainPeer plain;
    folder.write(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"), kMessage);
    const auto result =
        testing_support::waitedTransmission(nullptr, kFile, plain.server.Port(), "10.1.2.3");
    EXPECT_EQ(result.outcome, mail_sender::Outcome::Delivered);
    ASSERT_TRUE(waitUntil([&] { return plain.pairs.size() == 6; }));
    EXPECT_EQ(plain.pairs, expectedPairs({}));
}

TEST(SecureChat, OneLineOverTheChatProtocolReachesTheChatServer) {
    WorkFolder folder;
    SecurePeer peer(folder.path() + QStringLiteral("/peer"));
    const auto identity = secure_identity::makeIdentity(-60, 3600);
    secure_client::Settings settings;
    settings.host = "127.0.0.1";
    settings.port = peer.port;
    settings.protocol = secure_channel::kChatProtocol;
    const auto outcome = testing_support::waitedExchange(clientContext(identity), settings,
                                                         {{"Ana", "hola a todos", false}});
    EXPECT_EQ(outcome.step, secure_client::Outcome::Step::Done);
    ASSERT_EQ(outcome.replies.size(), 1);
    EXPECT_TRUE(outcome.replies[0].startsWith("OK"));
    ASSERT_TRUE(waitUntil([&] { return peer.chatPairs.size() == 1; }));
    EXPECT_EQ(peer.chatPairs[0], (Received{"Ana", "hola a todos", identity.fingerprint}));
    EXPECT_TRUE(peer.mailPairs.empty());
}

TEST(SecureChat, AChannelThatGetsNoAnswerTellsWhetherThePlainPortGotNoneEither) {
    const auto context = clientContext(secure_identity::makeIdentity(-60, 3600));
    FullBacklogListener channel;  // the private channel's port: no answer
    ASSERT_TRUE(channel.full());
    FullBacklogListener silentPlain;
    ASSERT_TRUE(silentPlain.full());
    quint16 answeringPort = 0;
    const int answering = loopbackListener(8, answeringPort);
    ASSERT_GE(answering, 0);
    quint16 refusingPort = 0;
    ::close(loopbackListener(1, refusingPort));  // nothing listens there now
    const struct {
        const char* what;
        quint16 plainPort;  // 0: not asked
        bool plainSilent;
    } cases[] = {
        {"the plain port silent too", silentPlain.port(), true},
        {"the plain port answers", answeringPort, false},
        {"the plain port refuses", refusingPort, false},
        {"the plain port not asked", 0, false},
    };
    for (const auto& c : cases) {
        secure_client::Settings settings;
        settings.host = "127.0.0.1";
        settings.port = channel.port();
        settings.protocol = secure_channel::kChatProtocol;
        settings.connectMs = 250;
        settings.plainProbePort = c.plainPort;
        const auto outcome =
            testing_support::waitedExchange(context, settings, {{"Ana", "hola", false}});
        EXPECT_EQ(outcome.step, secure_client::Outcome::Step::Connecting) << c.what;
        EXPECT_EQ(outcome.kind, SockErrorKind::ConnectTimedOut) << c.what;
        EXPECT_EQ(outcome.plainSilent, c.plainSilent) << c.what;
    }
    // A channel that answers says nothing of the plain port.
    WorkFolder folder;
    SecurePeer peer(folder.path() + QStringLiteral("/peer"));
    secure_client::Settings settings;
    settings.host = "127.0.0.1";
    settings.port = peer.port;
    settings.protocol = secure_channel::kChatProtocol;
    settings.plainProbePort = silentPlain.port();
    const auto outcome =
        testing_support::waitedExchange(context, settings, {{"Ana", "hola", false}});
    EXPECT_EQ(outcome.step, secure_client::Outcome::Step::Done);
    EXPECT_FALSE(outcome.plainSilent);
    ::close(answering);
}

TEST(SecureChat, ExchangesRunBesideEachOtherAndUnwindWithTheirOwner) {
    WorkFolder folder;
    SecurePeer peer(folder.path() + QStringLiteral("/peer"));
    // Takes the connection and never speaks: a handshake that stalls.
    quint16 stallingPort = 0;
    const int stalling = loopbackListener(8, stallingPort);
    ASSERT_GE(stalling, 0);
    const auto context = clientContext(secure_identity::makeIdentity(-60, 3600));
    const auto settingsFor = [](quint16 port) {
        secure_client::Settings settings;
        settings.host = "127.0.0.1";
        settings.port = port;
        settings.protocol = secure_channel::kChatProtocol;
        // Far beyond the test's own bound: only unwinding ends the stalled one.
        settings.handshakeMs = 600000;
        return settings;
    };
    // Declared outside the block so that it outlives the exchanges and can still be read after
    // they are gone.
    bool stalledEnded = false;
    {
        // Leaving the block destroys this object while one handshake is still stalled. With a
        // handshake bound of 600000 ms, the test finishes in reasonable time only if destruction
        // interrupts the wait.
        secure_client::Exchanges exchanges;
        std::optional<secure_client::Outcome> answered;
        exchanges.start(context, settingsFor(stallingPort), {{"Ana", "a quien calla", false}},
                        [&](const secure_client::Outcome&) { stalledEnded = true; });
        exchanges.start(context, settingsFor(peer.port), {{"Ana", "hola a todos", false}},
                        [&](const secure_client::Outcome& outcome) { answered = outcome; });
        // Both must still count as running here: start() returns before the exchange is over, and
        // the end of an exchange is reported later.
        EXPECT_EQ(exchanges.running(), 2) << "started, not run inside start()";
        // The answered one ends while the other still waits on its handshake.
        ASSERT_TRUE(waitUntil([&] { return answered.has_value(); }));
        EXPECT_EQ(answered->step, secure_client::Outcome::Step::Done);
        // A finished exchange leaves the count as soon as its end has been told, while the stalled
        // one stays in it.
        EXPECT_EQ(exchanges.running(), 1);
        EXPECT_FALSE(stalledEnded);
        ASSERT_TRUE(waitUntil([&] { return peer.chatPairs.size() == 1; }));
    }
    // Gone: the stalled exchange was unwound and its thread joined; its end
    // is told to nobody.
    QCoreApplication::processEvents();
    EXPECT_FALSE(stalledEnded);
    ::close(stalling);
}

namespace {

// A TLS client built by hand, for what our own client never does: it
// offers a pair and reports whether anything was answered.
struct HandClient {
    // May be empty. It runs after the default setup, so it can override it, as the TLS 1.2 case
    // does.
    std::function<void(SSL_CTX*)> configure;
    bool presentCertificate = true;
    secure_identity::Identity identity = secure_identity::makeIdentity(-60, 3600);
};

// Returns true only if a reply byte came back. Failures to connect, to shake hands, to write or to
// read all give false, so a caller learns that the client was turned away but not at which step.
bool answeredByHand(quint16 port, const HandClient& how) {
    // A refused client writes to a closed connection: a failed write here.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (how.presentCertificate) {
        SSL_CTX_use_certificate(ctx, how.identity.certificate.get());
        SSL_CTX_use_PrivateKey(ctx, how.identity.key.get());
    }
    // This client accepts whatever certificate the server shows, so that a refusal can only come
    // from the listener's side.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    if (how.configure) how.configure(ctx);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ten seconds at most for a read, so a listener that neither answers nor closes makes the test
    // fail, not hang.
    const timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // ALPN wants each name preceded by its length: 0x0d is 13, the length of "zaravu-correo".
        // The array holds 15 bytes with the closing zero, and the call below passes 14.
        static const unsigned char alpn[] = "\x0dzaravu-correo";
        SSL_set_alpn_protos(ssl, alpn, sizeof alpn - 1);
        if (SSL_connect(ssl) == 1) {
            const QByteArray pair = pairBytes("Ana", "hola");
            char reply[16];
            // A finished handshake is not enough. In TLS 1.3 the client can be done before the
            // server has judged its certificate, so the refusal may show up only when reading.
            answered = SSL_write(ssl, pair.constData(), static_cast<int>(pair.size())) > 0 &&
                       SSL_read(ssl, reply, sizeof reply) > 0;
        }
        SSL_free(ssl);
    }
    ::close(fd);
    SSL_CTX_free(ctx);
    return answered;
}

}  // namespace

TEST(SecureListener, RefusesClientsThatDoNotProveASoundKeyOverTls13) {
    WorkFolder folder;
    SecurePeer peer(folder.path() + QStringLiteral("/peer"));
    const auto signer = secure_identity::makeIdentity(-60, 3600);
    // Except for the first, each case breaks one thing and leaves the rest sound. The last is
    // signed with another identity's key, so the signature does not match the public key inside
    // the certificate.
    struct Case {
        const char* name;
        HandClient how;
        bool answered;
    } cases[] = {
        {"a sound client", {}, true},
        {"TLS 1.2",
         {[](SSL_CTX* ctx) { SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION); }},
         false},
        {"no certificate", {nullptr, false}, false},
        {"an expired certificate",
         {nullptr, true, secure_identity::makeIdentity(-7200, -3600)},
         false},
        {"a certificate not yet valid",
         {nullptr, true, secure_identity::makeIdentity(3600, 7200)},
         false},
        {"a certificate whose signature is wrong",
         {nullptr, true, secure_identity::makeIdentity(-60, 3600, signer.key.get())},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pairs are emptied too, so the count of one or none belongs to this case alone. The
        // clients have different keys, and a pin left by the sound one would get the others
        // refused for the wrong reason.
        peer.mailPairs.clear();
        // Each case is a new address to the listener's pins.
        QFile::remove(folder.path() + QStringLiteral("/peer/conocidos.txt"));
        EXPECT_EQ(answeredByHand(peer.port, c.how), c.answered);
        if (c.answered) {
            ASSERT_TRUE(waitUntil([&] { return peer.mailPairs.size() == 1; }));
        } else {
            // Lets events already queued run first; a pair still waiting for delivery would
            // otherwise go unnoticed.
            QCoreApplication::processEvents();
            EXPECT_TRUE(peer.mailPairs.empty());
        }
    }
}

TEST(SecureListener, RefusesAClientWhoseKeyIsNotTheOnePinnedForItsAddress) {
    WorkFolder folder;
    SecurePeer peer(folder.path() + QStringLiteral("/peer"));
    const HandClient known;
    peer.trust->pinFirstUse("127.0.0.1", "SHA256:" + QByteArray(64, 'c'));
    EXPECT_FALSE(answeredByHand(peer.port, known));
    EXPECT_EQ(peer.trust->presented("127.0.0.1"), known.identity.fingerprint);
    peer.trust->accept("127.0.0.1", known.identity.fingerprint);
    EXPECT_TRUE(answeredByHand(peer.port, known));
}

TEST(SecureListener, PlainBytesAndAStalledHandshakeAreDroppedWithinTheBound) {
    WorkFolder folder;
    // The handshake bound is 200 ms and the reads below wait up to 10000 ms, which leaves a wide
    // margin on a slow machine.
    SecurePeer peer(folder.path() + QStringLiteral("/peer"),
                    secure_identity::makeIdentity(-60, 3600), {}, 200);
    RawSocket plainBytes(peer.port);
    ASSERT_TRUE(plainBytes.send(pairBytes("Ana", "hola")));
    RawSocket stalled(peer.port);
    // Both are closed by the listener: the plain bytes are no handshake, the
    // stalled one passes the handshake's bound.
    EXPECT_TRUE(plainBytes.readUntilClosed(10000).has_value());
    EXPECT_TRUE(stalled.readUntilClosed(10000).has_value());
    QCoreApplication::processEvents();
    EXPECT_TRUE(peer.mailPairs.empty());
}

TEST(SecureListener, KeepsThePlainWiresConnectionCaps) {
    WorkFolder folder;
    transport::ServerLimits limits;
    limits.maxConnectionsPerPeer = 2;
    // With a handshake bound of 60000 ms, a connection closed during this test was closed by the
    // cap and not for its silence.
    SecurePeer peer(folder.path() + QStringLiteral("/peer"),
                    secure_identity::makeIdentity(-60, 3600), limits, 60000);
    RawSocket first(peer.port);
    RawSocket second(peer.port);
    RawSocket third(peer.port);
    // The third is closed at once; the two before it stay open.
    EXPECT_TRUE(third.readUntilClosed(10000).has_value());
    EXPECT_FALSE(first.peerClosed());
    EXPECT_FALSE(second.peerClosed());
    // Another address has its own share.
    RawSocket other(peer.port, true, loopbackPeer(1).constData());
    // No value means that the connection was still open after 300 ms, so the first address's full
    // share did not count against this one.
    EXPECT_FALSE(other.readUntilClosed(300).has_value());
}

TEST(SecureListener, AtTheCapTheHeaviestPeersIdlestConnectionGivesWay) {
    WorkFolder folder;
    transport::ServerLimits limits;
    // Three connections from one address and one from another reach the total of 4 without
    // breaking the limit of 3 per address. The newcomer would be the fifth, so one has to go: the
    // first address holds the most, and its first connection has been idle longest. That leaves 2,
    // 1 and 1.
    limits.maxConnections = 4;
    limits.maxConnectionsPerPeer = 3;
    SecurePeer peer(folder.path() + QStringLiteral("/peer"),
                    secure_identity::makeIdentity(-60, 3600), limits, 60000);
    // One machine holds three stalled handshakes, another one: the cap.
    std::vector<std::unique_ptr<RawSocket>> heavy;
    for (int i = 0; i < 3; ++i) heavy.push_back(std::make_unique<RawSocket>(peer.port));
    RawSocket light(peer.port, true, loopbackPeer(1).constData());
    // A third machine gets in (connections are taken in the order they
    // came); the heavy one's oldest gives way.
    RawSocket newcomer(peer.port, true, loopbackPeer(2).constData());
    EXPECT_TRUE(heavy[0]->readUntilClosed(10000).has_value());
    EXPECT_FALSE(newcomer.readUntilClosed(300).has_value());
    EXPECT_FALSE(light.peerClosed());
    EXPECT_FALSE(heavy[1]->peerClosed());
    EXPECT_FALSE(heavy[2]->peerClosed());
}

namespace {

// How a connection ended, as the client sees it.
enum class End { Open, Closed, Reset };

// A hand-built TLS session that sends bytes as they are given, pairs many
// at a time, reading the replies as they come so that neither side waits
// on a full buffer.
class HandSession {
public:
    // No protocol: a plain TCP connection, without a handshake.
    explicit HandSession(quint16 port, const char* protocol = "zaravu-correo") {
        std::signal(SIGPIPE, SIG_IGN);  // a write after the listener's reset fails instead
        m_ctx = SSL_CTX_new(TLS_client_method());
        // One key for every session: the listener pins the first it sees.
        static const secure_identity::Identity identity = secure_identity::makeIdentity(-60, 3600);
        SSL_CTX_use_certificate(m_ctx, identity.certificate.get());
        SSL_CTX_use_PrivateKey(m_ctx, identity.key.get());
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_NONE, nullptr);
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        if (protocol == nullptr) return;
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        const QByteArray alpn = char(std::strlen(protocol)) + QByteArray(protocol);
        SSL_set_alpn_protos(m_ssl, reinterpret_cast<const unsigned char*>(alpn.constData()),
                            static_cast<unsigned>(alpn.size()));
        m_ready = SSL_connect(m_ssl) == 1;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~HandSession() {
        SSL_free(m_ssl);
        ::close(m_fd);
        SSL_CTX_free(m_ctx);
    }
    HandSession(const HandSession&) = delete;
    HandSession& operator=(const HandSession&) = delete;

    bool ready() const { return m_ready; }
    End end() const { return m_end; }
    void halfClose() { ::shutdown(m_fd, SHUT_WR); }

    // Sends `bytes` and reads until `replies` replies are in; what came, less
    // when the connection ended first (end() tells how) or went silent.
    QByteArray exchange(const QByteArray& bytes, int replies) {
        QByteArray got;
        qsizetype sent = 0;
        while (m_end == End::Open && (sent < bytes.size() || got.size() < replies * 16)) {
            bool moved = false;
            if (sent < bytes.size()) {
                // A write that wants more is repeated with the same bytes.
                const int want = static_cast<int>(std::min<qsizetype>(16384, bytes.size() - sent));
                const int n = SSL_write(m_ssl, bytes.constData() + sent, want);
                if (n > 0) {
                    sent += n;
                    moved = true;
                } else if (!wouldWait(n)) {
                    break;
                }
            }
            char buffer[16384];
            const int n = SSL_read(m_ssl, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, n);
                moved = true;
            } else if (!wouldWait(n)) {
                break;
            }
            pollfd ready{m_fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
            if (!moved && ::poll(&ready, 1, 10000) == 0) break;
        }
        return got;
    }

    // Waits for the listener to end the connection; Open when it has not
    // within `ms`.
    End awaitEnd(int ms) {
        while (m_end == End::Open) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, ms) == 0) break;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0) m_end = End::Closed;
            if (n < 0 && errno != EAGAIN) m_end = errno == ECONNRESET ? End::Reset : End::Closed;
        }
        return m_end;
    }

private:
    bool wouldWait(int result) {
        const int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
        m_end = errno == ECONNRESET || errno == EPIPE ? End::Reset : End::Closed;
        return false;
    }

    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
    bool m_ready = false;
    End m_end = End::Open;
};

// `count` short pairs, each a line of its own, framed one after another.
QByteArray manyPairs(int count, int first = 0) {
    QByteArray bytes;
    for (int i = first; i < first + count; ++i) bytes += pairBytes("Ana", QByteArray::number(i));
    return bytes;
}

bool allOK(const QByteArray& replies, int count) {
    if (replies.size() != count * 16) return false;
    for (int i = 0; i < count; ++i)
        if (!replies.mid(i * 16, 16).startsWith("OK")) return false;
    return true;
}

}  // namespace

// Far more pairs than one read holds, sent in one go: each is answered as
// it comes, in order, and reaches the handler; the worker's stack does not
// grow with them.
TEST(SecureListener, AFloodOfPipelinedPairsIsAnsweredPairByPair) {
    WorkFolder folder;
    transport::ServerLimits limits;
    limits.pairsAhead = 4096;  // more than one read's worth of these pairs
    SecurePeer peer(folder.path() + QStringLiteral("/peer"),
                    secure_identity::makeIdentity(-60, 3600), limits);
    constexpr int kPairs = 30000;
    HandSession session(peer.port);
    ASSERT_TRUE(session.ready());
    EXPECT_TRUE(allOK(session.exchange(manyPairs(kPairs), kPairs), kPairs));
    EXPECT_EQ(session.end(), End::Open);
    ASSERT_TRUE(waitUntil([&] { return peer.mailPairs.size() == kPairs; }, 20000));
    for (int i = 0; i < kPairs; ++i) ASSERT_EQ(peer.mailPairs[i].msg, QByteArray::number(i)) << i;
}

// Pairs sent ahead of their replies up to the bound are answered; a read
// that holds more is refused whole: no reply, nothing handed on, a reset,
// and the listener serves the next connection.
TEST(SecureListener, PairsAheadPastTheBoundAreRefusedWithAReset) {
    struct Case {
        const char* name;
        int bound;  // 0: the program's
        int pairs;  // in one write
        bool answered;
    } cases[] = {
        {"as many as the bound", 4, 4, true},
        {"one more than the bound", 4, 5, false},
        {"our client's window", 0, 64, true},
        {"thousands at the program's bound", 0, 6051, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkFolder folder;
        transport::ServerLimits limits;
        if (c.bound > 0) limits.pairsAhead = c.bound;
        SecurePeer peer(folder.path() + QStringLiteral("/peer"),
                        secure_identity::makeIdentity(-60, 3600), limits);
        HandSession session(peer.port);
        ASSERT_TRUE(session.ready());
        const QByteArray replies = session.exchange(manyPairs(c.pairs), c.pairs);
        if (c.answered) {
            EXPECT_TRUE(allOK(replies, c.pairs));
            // Each read has its own bound: the connection goes on.
            EXPECT_TRUE(allOK(session.exchange(manyPairs(c.pairs, c.pairs), c.pairs), c.pairs));
            ASSERT_TRUE(waitUntil([&] { return peer.mailPairs.size() == 2u * c.pairs; }));
        } else {
            EXPECT_TRUE(replies.isEmpty());
            EXPECT_EQ(session.awaitEnd(10000), End::Reset);
            QCoreApplication::processEvents();
            EXPECT_TRUE(peer.mailPairs.empty());
            HandSession next(peer.port);
            ASSERT_TRUE(next.ready());
            EXPECT_TRUE(allOK(next.exchange(pairBytes("Ana", "sigue"), 1), 1));
        }
    }
}

// Our own client never sends past the bound; a listener that refuses what
// it sends leaves the mail in the outbox for the next pass, never on the
// plain wire.
TEST(SecureMail, AMailRefusedForItsPairsAheadStaysForARetry) {
    WorkFolder folder;
    Sender sender(folder);
    transport::ServerLimits limits;
    limits.pairsAhead = 8;  // below the client's window
    SecurePeer peer(folder.path() + QStringLiteral("/peer"),
                    secure_identity::makeIdentity(-60, 3600), limits);
    PlainPeer plain;
    sender.channel.port = peer.port;
    sender.trust->pinFirstUse("127.0.0.1", peer.identity.fingerprint);
    QByteArray message = "127.0.0.1\r\nAsunto largo\r\n";
    for (int i = 0; i < 100; ++i) message += QByteArray::number(i) + "\r\n";
    folder.write(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"), message);
    const auto result = testing_support::waitedTransmission(&sender.channel, kFile,
                                                            plain.server.Port(), "10.1.2.3");
    EXPECT_EQ(result.outcome, mail_sender::Outcome::PostFailed) << result.detail.constData();
    EXPECT_TRUE(
        QFileInfo::exists(folder.path() + QStringLiteral("/outbox/2002-05-12 @ 14.30'457.txt")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(peer.mailPairs.empty());
    EXPECT_TRUE(plain.pairs.empty());
}

// A client that half-closes after its closing pair, without a TLS close,
// still reads: it gets the reply decided for the pair.
TEST(SecureListener, AClientThatHalfClosesAfterItsClosingPairGetsItsReply) {
    WorkFolder folder;
    SecurePeer peer(folder.path() + QStringLiteral("/peer"));
    std::optional<QByteArray> reply;
    std::atomic<bool> done = false;
    std::thread client([&] {
        HandSession session(peer.port);
        session.exchange(pairBytes("EndMessage", "2002-05-12 @ 14.30'457.txt"), 0);
        session.halfClose();
        reply = session.exchange({}, 1);
        done = true;
    });
    // The pair's handler runs here, on the owner's thread.
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 15000));
    client.join();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->startsWith("OK")) << reply->constData();
    ASSERT_EQ(peer.mailPairs.size(), 1u);
    EXPECT_EQ(peer.mailPairs[0].from, QByteArray("EndMessage"));
}

// Every connection the listener gives up on before its reply ends with a
// reset, which no client reads as an answer; one that simply fell silent
// after its reply ends cleanly.
TEST(SecureListener, AConnectionGivenUpOnBeforeItsReplyIsReset) {
    WorkFolder folder;
    transport::ServerLimits limits;
    limits.maxConnectionsPerPeer = 2;
    limits.keptIdleMs = 250;
    SecurePeer peer(folder.path() + QStringLiteral("/peer"),
                    secure_identity::makeIdentity(-60, 3600), limits, 200);
    struct Case {
        const char* name;
        QByteArray bytes;  // sent over the chat protocol (250 ms of silence)
        int replies;
        End end;
    } cases[] = {
        {"silence in the middle of a pair", "0003An", 0, End::Reset},
        {"a length that is no number", "00x3Ana0004hola", 0, End::Reset},
        {"silence after its reply (the bound of a kept connection)", pairBytes("Ana", "hola"), 1,
         End::Closed},
    };
    // The owner hears of each pair given up on, with the channel it was on.
    QByteArrayList lost;
    QObject::connect(&peer.chat, &TNMMSGServ::OnPairLost,
                     [&] { lost << peer.chat.PeerAddress() + ' ' + peer.chat.PeerFingerprint(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lost.clear();
        HandSession session(peer.port, "zaravu-charla");
        ASSERT_TRUE(session.ready());
        EXPECT_EQ(session.exchange(c.bytes, c.replies).size(), c.replies * 16);
        EXPECT_EQ(session.awaitEnd(10000), c.end);
        if (c.end == End::Reset) {
            ASSERT_TRUE(waitUntil([&] { return !lost.isEmpty(); }));
            ASSERT_EQ(lost.size(), 1);
            EXPECT_TRUE(lost.front().startsWith("127.0.0.1 ")) << lost.front().toStdString();
            EXPECT_GT(lost.front().size(), qsizetype(11)) << "on the private channel";
        } else {
            QCoreApplication::processEvents();
            EXPECT_TRUE(lost.isEmpty());
        }
    }
    // Below TLS: two handshakes that stall past their bound, and between
    // them a connection past the per-peer cap.
    HandSession first(peer.port, nullptr);
    HandSession second(peer.port, nullptr);
    HandSession third(peer.port, nullptr);
    EXPECT_EQ(third.awaitEnd(10000), End::Reset) << "past the cap";
    EXPECT_EQ(first.awaitEnd(10000), End::Reset) << "a stalled handshake";
    EXPECT_EQ(second.awaitEnd(10000), End::Reset) << "a stalled handshake";
}

// Presence learns who has the private channel open: probed only behind a
// chat port that took the connection.
TEST(SecurePresence, TheSecondProbeTellsWhoHasThePrivateChannelOpen) {
    WorkFolder folder;
    SecurePeer peer(folder.path() + QStringLiteral("/peer"));
    RefusingPort refusing;
    struct Case {
        const char* name;
        quint16 securePort;
        bool secure;
    } cases[] = {{"open", peer.port, true}, {"refused", refusing.port, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The contact's chat port is open in both cases, so just the secure port differs between
        // them.
        presence::PresenceMonitor monitor({{"127.0.0.1", "Yo"}}, peer.chat.Port(),
                                          presence::ProbeSettings{60000, 2000});
        monitor.setSecurePort(c.securePort);
        int secureProbes = 0;
        QObject::connect(&monitor, &presence::PresenceMonitor::secureProbed,
                         [&] { ++secureProbes; });
        monitor.probeNow();
        // The signal is expected for a refused probe too, so it marks the end of the probe, not
        // its success.
        ASSERT_TRUE(waitUntil([&] { return secureProbes == 1; }));
        // A closed private channel must not make the contact look absent.
        EXPECT_EQ(monitor.state(0).state, presence::State::Reachable);
        EXPECT_EQ(monitor.state(0).secure, c.secure);
        EXPECT_EQ(presence::tooltipText(monitor.state(0)).contains(QStringLiteral("cifrado")),
                  c.secure);
    }
}

TEST(KeyCommands, KeygenMakesAPrivateFolderAndTheKeyOnce) {
    WorkFolder folder;
    QString printed;
    QString errors;
    QTextStream out(&printed);
    QTextStream err(&errors);
    EXPECT_TRUE(
        key_commands::fingerprintLine(folder.path()).startsWith(QStringLiteral("Sin canal")));
    ASSERT_EQ(key_commands::keygen(folder.path(), out, err), 0) << errors.toStdString();
    EXPECT_EQ(QFileInfo(folder.path() + QStringLiteral("/clave")).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                  QFile::WriteUser | QFile::ExeUser);
    const QString first = key_commands::fingerprintLine(folder.path());
    EXPECT_TRUE(first.startsWith(QStringLiteral("Huella de este equipo: ")));
    out.flush();
    EXPECT_TRUE(printed.contains(first));
    ASSERT_EQ(key_commands::keygen(folder.path(), out, err), 0);
    EXPECT_EQ(key_commands::fingerprintLine(folder.path()), first) << "the key is kept";
}

namespace {

// The command line's key commands on one folder, with what they printed.
struct Commands {
    WorkFolder folder;
    QString printed;
    QString errors;
    std::shared_ptr<TrustStore> trust = secure_mail::trustStore(
        folder.path() + QStringLiteral("/clave"), {folder.path() + QStringLiteral("/users.cfg")});
    int trustKey(const QString& fingerprint = {}) {
        return run([&](QTextStream& out, QTextStream& err) {
            return key_commands::trust(folder.path(), {QStringLiteral("users.cfg")},
                                       QStringLiteral("10.0.0.7"), fingerprint, out, err);
        });
    }
    int forget() {
        return run([&](QTextStream& out, QTextStream& err) {
            return key_commands::forget(folder.path(), {QStringLiteral("users.cfg")},
                                        QStringLiteral("10.0.0.7"), out, err);
        });
    }
    int run(const std::function<int(QTextStream&, QTextStream&)>& command) {
        printed.clear();
        errors.clear();
        QTextStream out(&printed);
        QTextStream err(&errors);
        return command(out, err);
    }
};

QString grouped(const QByteArray& fingerprint) {
    return QString::fromLatin1(secure_identity::grouped(fingerprint));
}

}  // namespace

TEST(KeyCommands, TrustShowsThePresentedKeyAndAcceptsOnlyTheOneCompared) {
    Commands c;
    c.folder.write(QStringLiteral("users.cfg"), "10.0.0.7 Pepe\r\n");
    QDir(c.folder.path()).mkdir(QStringLiteral("clave"));
    const QByteArray oldKey = "SHA256:" + QByteArray(64, '1');
    const QByteArray newKey = "SHA256:" + QByteArray(64, '2');
    EXPECT_EQ(c.trustKey(), 1) << "nothing presented, nothing to accept";
    ASSERT_TRUE(c.trust->pinFirstUse("10.0.0.7", oldKey));
    EXPECT_FALSE(c.trust->pinFirstUse("10.0.0.7", newKey)) << "a pin is never replaced by itself";
    c.trust->notePresented("10.0.0.7", newKey);

    // Without the fingerprint: shown, both keys, nothing changed.
    EXPECT_EQ(c.trustKey(), 1);
    EXPECT_TRUE(c.printed.contains(grouped(oldKey))) << c.printed.toStdString();
    EXPECT_TRUE(c.printed.contains(QStringLiteral("zaravu --trust 10.0.0.7 ") +
                                   QString::fromLatin1(newKey)));
    EXPECT_EQ(c.trust->pinned("10.0.0.7"), oldKey);
    // Another fingerprint than the one presented, or none at all: refused.
    for (const QString& wrong :
         {QString::fromLatin1("SHA256:" + QByteArray(64, '3')), QStringLiteral("2222 2222")}) {
        EXPECT_EQ(c.trustKey(wrong), 2) << wrong.toStdString();
        EXPECT_EQ(c.trust->pinned("10.0.0.7"), oldKey);
    }
    // The one compared, written as the files write it or in capitals.
    ASSERT_EQ(c.trustKey(QStringLiteral("SHA256:") + QString::fromLatin1(newKey.mid(7).toUpper())),
              0)
        << c.errors.toStdString();
    EXPECT_TRUE(c.printed.contains(grouped(oldKey)));
    EXPECT_TRUE(c.printed.contains(grouped(newKey)));
    EXPECT_EQ(c.trust->pinned("10.0.0.7"), newKey);
    EXPECT_FALSE(c.trust->presented("10.0.0.7"));
}

TEST(KeyCommands, ForgetRemovesAFirstUsePinButNotTheAdministrators) {
    Commands c;
    const QByteArray key = "SHA256:" + QByteArray(64, '4');
    const QByteArray adminKey = "SHA256:" + QByteArray(64, '5');
    c.folder.write(QStringLiteral("users.cfg"), "10.0.0.7 Pepe\r\n");
    QDir(c.folder.path()).mkdir(QStringLiteral("clave"));
    EXPECT_EQ(c.forget(), 1) << "no pin";
    ASSERT_TRUE(c.trust->pinFirstUse("10.0.0.7", key));
    c.trust->notePresented("10.0.0.7", adminKey);
    ASSERT_EQ(c.forget(), 0) << c.errors.toStdString();
    EXPECT_TRUE(c.printed.contains(grouped(key))) << c.printed.toStdString();
    EXPECT_FALSE(c.trust->pinned("10.0.0.7"));
    EXPECT_FALSE(c.trust->presented("10.0.0.7")) << "its note goes with it";
    EXPECT_EQ(c.forget(), 1);

    // The administrator's pin stays, and the refusal says where it is.
    ASSERT_TRUE(c.trust->pinFirstUse("10.0.0.7", key));
    c.folder.write(QStringLiteral("users.cfg"),
                   "#clave 10.0.0.7 " + adminKey + "\r\n10.0.0.7 Pepe\r\n");
    EXPECT_EQ(c.forget(), 2);
    EXPECT_TRUE(c.errors.contains(c.folder.path() + QStringLiteral("/users.cfg")))
        << c.errors.toStdString();
    EXPECT_EQ(c.trust->pinned("10.0.0.7"), adminKey);
    c.trust->notePresented("10.0.0.7", key);
    EXPECT_EQ(c.trustKey(QString::fromLatin1(key)), 2) << "nor is it replaced by --trust";
    EXPECT_EQ(c.trust->pinned("10.0.0.7"), adminKey);
}

TEST(TrustStore, PinsAheadComeFromEveryBookAndAlwaysWin) {
    WorkFolder folder;
    const QByteArray office = "SHA256:" + QByteArray(64, 'a');
    const QByteArray user = "SHA256:" + QByteArray(64, 'b');
    const QByteArray met = "SHA256:" + QByteArray(64, 'c');
    folder.write(
        QStringLiteral("office.cfg"),
        "#clave 10.0.0.1 " + office + "\r\n#clave 10.0.0.2 " + office + "\r\n10.0.0.1 Ana\r\n");
    // Comment lines of other kinds, and malformed pins, are no pins.
    folder.write(QStringLiteral("users.cfg"), "#clave 10.0.0.2 " + user.toUpper() +
                                                  "\r\n#clave 10.0.0.3 SHA256:xyz\r\n# 10.0.0.4 " +
                                                  user + "\r\n");
    QDir(folder.path()).mkdir(QStringLiteral("clave"));
    // A key met before the administrator wrote the pin.
    folder.write(QStringLiteral("clave/conocidos.txt"), "10.0.0.1 " + met + "\r\n");
    TrustStore trust(folder.path() + QStringLiteral("/clave"),
                     QStringList{folder.path() + QStringLiteral("/office.cfg"),
                                 folder.path() + QStringLiteral("/users.cfg")});
    EXPECT_EQ(trust.pinned("10.0.0.1"), office) << "the administrator's pin wins";
    EXPECT_TRUE(trust.pin("10.0.0.1")->administrator);
    EXPECT_EQ(trust.pin("10.0.0.1")->file, folder.path() + QStringLiteral("/office.cfg"));
    EXPECT_EQ(trust.pinned("10.0.0.2"), user) << "the user's book is read last";
    EXPECT_FALSE(trust.pinned("10.0.0.3"));
    EXPECT_FALSE(trust.pinned("10.0.0.4"));
    trust.notePresented("10.0.0.1", met);
    EXPECT_EQ(trust.accept("10.0.0.1", met), TrustStore::Change::Administrator);
    EXPECT_EQ(trust.forget("10.0.0.1"), TrustStore::Change::Administrator);
    EXPECT_EQ(trust.pinned("10.0.0.1"), office);
}

TEST(TrustStore, PinsOnFirstUseOnlyWhatTheBookNamesAndWithinItsBounds) {
    WorkFolder folder;
    QDir(folder.path()).mkdir(QStringLiteral("clave"));
    folder.write(QStringLiteral("users.cfg"),
                 "10.0.0.1 Ana\r\n10.0.0.2 Bea\r\n10.0.0.3 Carla\r\n#clave 10.0.0.9 SHA256:" +
                     QByteArray(64, 'f') + "\r\n");
    const QString clave = folder.path() + QStringLiteral("/clave");
    TrustStore trust(
        clave, QStringList{folder.path() + QStringLiteral("/users.cfg")},
        [](const QByteArray& content) {
            QList<QByteArray> named;
            for (const QByteArray& line : content.split('\n'))
                if (!line.startsWith('#') && line.contains(' ')) named << line.split(' ').first();
            return named;
        },
        TrustStore::Limits{.known = 2, .changes = 2});
    const auto key = [](char digit) { return "SHA256:" + QByteArray(64, digit); };
    // Whoever comes from an address of no entry uses the channel unpinned
    // and leaves nothing behind, however many they are.
    for (int host = 10; host < 200; ++host)
        EXPECT_FALSE(trust.pinFirstUse("10.0.0." + QByteArray::number(host), key('1')));
    EXPECT_FALSE(QFileInfo::exists(clave + QStringLiteral("/conocidos.txt")));
    EXPECT_FALSE(trust.pinFirstUse("10.0.0.9", key('1'))) << "pinned ahead";

    EXPECT_TRUE(trust.pinFirstUse("10.0.0.1", key('1')));
    EXPECT_TRUE(trust.pinFirstUse("10.0.0.2", key('2')));
    EXPECT_FALSE(trust.pinFirstUse("10.0.0.3", key('3'))) << "beyond the bound";
    EXPECT_FALSE(trust.pinned("10.0.0.3"));

    // Notes: the oldest gives way.
    trust.notePresented("10.0.0.1", key('a'));
    trust.notePresented("10.0.0.2", key('b'));
    trust.notePresented("10.0.0.9", key('c'));
    EXPECT_FALSE(trust.presented("10.0.0.1"));
    EXPECT_EQ(trust.presented("10.0.0.2"), key('b'));
    EXPECT_EQ(trust.presented("10.0.0.9"), key('c'));

    // What is accepted is the key given, whatever was noted since.
    trust.notePresented("10.0.0.2", key('d'));
    EXPECT_EQ(trust.accept("10.0.0.2", key('b')), TrustStore::Change::Done);
    EXPECT_EQ(trust.pinned("10.0.0.2"), key('b'));
    EXPECT_EQ(trust.presented("10.0.0.2"), key('d')) << "the later key still waits";
    // Forgetting only the pin that was shown.
    EXPECT_EQ(trust.forget("10.0.0.2", key('d')), TrustStore::Change::NotPinned);
    EXPECT_EQ(trust.forget("10.0.0.2", key('b')), TrustStore::Change::Done);
    EXPECT_FALSE(trust.pinned("10.0.0.2"));
    EXPECT_TRUE(trust.pinFirstUse("10.0.0.3", key('3'))) << "room again";

    // A folder without clave/ pins nothing.
    TrustStore none(folder.path() + QStringLiteral("/none"),
                    QStringList{folder.path() + QStringLiteral("/users.cfg")},
                    [](const QByteArray&) { return QList<QByteArray>{"10.0.0.1"}; });
    EXPECT_FALSE(none.pinFirstUse("10.0.0.1", key('1')));
}

// The pins ahead are read as every reader reads a book: its first MiB only,
// and never a pipe, which nobody here writes to (an open that waited for a
// writer would never return).
TEST(TrustStore, ABooksPinsComeFromItsFirstMiBAndNeverFromAPipe) {
    WorkFolder folder;
    QDir(folder.path()).mkdir(QStringLiteral("clave"));
    const QByteArray key = "SHA256:" + QByteArray(64, 'a');
    QByteArray large = "#clave 10.0.0.1 " + key + "\r\n";
    large += QByteArray(book_file::kMaxBytes, '#') + "\r\n#clave 10.0.0.2 " + key + "\r\n";
    folder.write(QStringLiteral("grande.cfg"), large);
    const QString pipe = folder.path() + QStringLiteral("/users.cfg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    TrustStore trust(folder.path() + QStringLiteral("/clave"),
                     QStringList{folder.path() + QStringLiteral("/grande.cfg"), pipe});
    EXPECT_EQ(trust.pinned("10.0.0.1"), key);
    EXPECT_FALSE(trust.pinned("10.0.0.2")) << "past the first MiB";
}

TEST(TrustStore, SeesAtOnceWhatAnotherProgramWroteSinceItLastRead) {
    WorkFolder folder;
    QDir(folder.path()).mkdir(QStringLiteral("clave"));
    folder.write(QStringLiteral("users.cfg"), "10.0.0.1 Ana\r\n10.0.0.2 Bea\r\n");
    const QString clave = folder.path() + QStringLiteral("/clave");
    const QString book = folder.path() + QStringLiteral("/users.cfg");
    const QByteArray first = "SHA256:" + QByteArray(64, 'a');
    const QByteArray second = "SHA256:" + QByteArray(64, 'b');
    const auto running = secure_mail::trustStore(clave, {book});
    EXPECT_FALSE(running->pinned("10.0.0.1"));
    // Another instance, or `--trust`, each with a store of its own.
    const auto other = secure_mail::trustStore(clave, {book});
    ASSERT_TRUE(other->pinFirstUse("10.0.0.1", first));  // an append
    EXPECT_EQ(running->pinned("10.0.0.1"), first);
    ASSERT_TRUE(other->pinFirstUse("10.0.0.2", second));
    EXPECT_EQ(running->pinned("10.0.0.2"), second);
    other->notePresented("10.0.0.1", second);
    EXPECT_EQ(running->presented("10.0.0.1"), second);
    ASSERT_EQ(other->accept("10.0.0.1", second), TrustStore::Change::Done);  // same size
    EXPECT_EQ(running->pinned("10.0.0.1"), second);
    EXPECT_FALSE(running->presented("10.0.0.1"));
    ASSERT_EQ(other->forget("10.0.0.2"), TrustStore::Change::Done);
    EXPECT_FALSE(running->pinned("10.0.0.2"));
    // A book edited by hand while the program runs.
    folder.write(QStringLiteral("users.cfg"), "#clave 10.0.0.3 " + first + "\r\n");
    EXPECT_EQ(running->pinned("10.0.0.3"), first);
    ASSERT_TRUE(QFile::remove(clave + QStringLiteral("/conocidos.txt")));
    EXPECT_FALSE(running->pinned("10.0.0.1"));
}

// A peer met again: the chat's connection was kept open and takes the next
// line; another protocol (a mail) makes a connection of its own but resumes
// the session. The pins hold on each: a client whose pin changed neither
// reuses nor resumes, and a server whose pin for the client changed refuses
// the kept connection and the resumed session alike.
TEST(SecureChat, APeerMetAgainReusesOrResumesAndBothPinsStillHoldOnEach) {
    WorkFolder folder;
    SecurePeer peer(folder.path() + QStringLiteral("/peer"));
    const auto identity = secure_identity::makeIdentity(-60, 3600);
    const auto context = clientContext(identity);
    using Step = secure_client::Outcome::Step;
    const QByteArray otherKey = "SHA256:" + QByteArray(64, 'c');
    const char* chat = secure_channel::kChatProtocol;
    const char* mail = secure_channel::kMailProtocol;
    struct Case {
        const char* what;
        const char* protocol;
        QByteArray expected;  // the client's pin for the peer
        bool serverPinChanged;
        Step step;
        bool reused;
        bool resumed;
    };
    const Case cases[] = {
        {"first contact: a full handshake", chat, peer.identity.fingerprint, false, Step::Done,
         false, false},
        {"the next line: the kept connection", chat, peer.identity.fingerprint, false, Step::Done,
         true, false},
        {"a mail: a connection of its own, resumed", mail, peer.identity.fingerprint, false,
         Step::Done, false, true},
        {"the client's pin changed: neither reused nor resumed", chat, otherKey, false,
         Step::WrongKey, false, false},
        {"the pin back: both went with the refusal", chat, peer.identity.fingerprint, false,
         Step::Done, false, false},
        {"the server's pin changed: the kept connection refused, then the resumed session", chat,
         peer.identity.fingerprint, true, Step::Exchanging, false, true},
    };
    std::size_t chats = 0;
    std::size_t mails = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.serverPinChanged) peer.trust->accept("127.0.0.1", otherKey);
        secure_client::Settings settings;
        settings.host = "127.0.0.1";
        settings.port = peer.port;
        settings.protocol = c.protocol;
        settings.expected = c.expected;
        const auto outcome =
            testing_support::waitedExchange(context, settings, {{"Ana", "hola", false}});
        EXPECT_EQ(outcome.step, c.step);
        EXPECT_EQ(outcome.reused, c.reused);
        EXPECT_EQ(outcome.resumed, c.resumed);
        if (c.step != Step::Done) continue;
        const bool isChat = c.protocol == chat;
        const std::size_t want = isChat ? ++chats : ++mails;
        auto& got = isChat ? peer.chatPairs : peer.mailPairs;
        ASSERT_TRUE(waitUntil([&] { return got.size() == want; }));
        // The server knows the client's key on a kept or resumed one too.
        EXPECT_EQ(got.back(), (Received{"Ana", "hola", identity.fingerprint}));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(peer.chatPairs.size(), chats);
    EXPECT_EQ(peer.mailPairs.size(), mails);
    EXPECT_EQ(peer.trust->presented("127.0.0.1"), identity.fingerprint);
}
