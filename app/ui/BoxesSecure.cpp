// The main window's part of the private channel: its key and listener at
// start, the outbox menu's acceptance or forgetting of a key, and the marks of
// mail that came encrypted or, from a pinned address, plain.
#include <QAction>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include <arpa/inet.h>

#include "app/ui/Boxes.h"
#include "app/ui/ListingView.h"
#include "app/ui/Questions.h"
#include "chat/ChatFanOut.h"
#include "mail/DeliveryState.h"
#include "mail/FolderListing.h"
#include "mail/MessageFile.h"
#include "mail/SecureMailSender.h"
#include "mail/SecureMarks.h"
#include "mail/TransmissionQueue.h"
#include "platform/DesktopNotifier.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "transport/NMMSGServ.h"
#include "transport/SecureContext.h"
#include "transport/SecureExchanges.h"
#include "transport/SecureIdentity.h"
#include "transport/SecureListener.h"
#include "transport/TrustStore.h"

namespace {

const QString kClave = QLatin1String(secure_identity::kFolder);
// A chat line's bounds on the private channel: the chat's 250 ms for the
// connection, as on the plain wire; the handshake's two round trips and
// signatures get a second; the reply the chat's three seconds.
constexpr int kChatConnectMs = 250;
constexpr int kChatHandshakeMs = 1000;
constexpr int kChatReplyMs = 3000;

}  // namespace

void TBoxes::CreateSecureChannel() {
    // An administrator's "#clave" lines count in every book the window
    // reads, even in a folder without clave/: such an address gets no plain
    // mail.
    m_trust = secure_mail::trustStore(kClave, m_environment.addressBooks);
    m_secureMail = std::make_shared<secure_mail::Channel>();
    m_secureMail->trust = m_trust;
    m_secureMail->port = m_environment.peerSecurePort;
    // Else a folder without clave/ runs as it always has.
    if (!QFileInfo(kClave).isDir()) {
        m_secureMail->keyFolder = false;
        return;
    }
    m_secureMarks = std::make_unique<secure_marks::Record>(kClave);
    CreateKeyActions();
    QString error;
    const std::optional<secure_identity::Identity> identity =
        secure_identity::loadOrCreate(kClave, &error);
    if (!identity) {
        // Pinned peers then wait in the outbox rather than get plain text.
        std::fprintf(stderr, "zaravu: sin canal cifrado: %s\n", error.toLocal8Bit().constData());
        return;
    }
    m_ownFingerprint = identity->fingerprint;
    auto client =
        std::make_shared<secure_channel::Context>(*identity, secure_channel::Context::Side::Client);
    auto server =
        std::make_shared<secure_channel::Context>(*identity, secure_channel::Context::Side::Server);
    if (!client->valid() || !server->valid()) return;
    m_secureMail->context = client;
    m_secureListener = std::make_shared<transport::SecureListener>(
        server, m_trust, std::array{InBox->SecureRoute(), InChat->SecureRoute()}, InBox->TimeOut(),
        transport::ServerLimits{});
    const quint16 port = m_secureListener->listen(m_environment.securePort);
    if (port == 0) {
        // Only our own kind listens there; without it the plain ports still serve.
        std::fprintf(stderr,
                     "zaravu: no se puede escuchar en el puerto %u: sin canal cifrado de entrada\n",
                     static_cast<unsigned>(m_environment.securePort));
        m_secureListener.reset();
    } else {
        m_environment.securePort = port;
        InBox->AttachSecure(m_secureListener);
        InChat->AttachSecure(m_secureListener);
    }
    if (m_environment.peerSecurePort == 0) m_secureMail->port = port;
}

void TBoxes::CreateKeyActions() {
    AcceptKey1 = OutboxMenu->addAction(QStringLiteral("Aceptar la clave nueva"));
    AcceptKey1->setObjectName(QStringLiteral("AcceptKey1"));
    AcceptKey1->setVisible(false);
    application::connectGuarded(AcceptKey1, &QAction::triggered, this,
                                [this] { AcceptKey1Click(AcceptKey1); });
    ForgetKey1 = OutboxMenu->addAction(win1252::toUnicode("Olvidar la clave\x85"));
    ForgetKey1->setObjectName(QStringLiteral("ForgetKey1"));
    ForgetKey1->setVisible(false);
    application::connectGuarded(ForgetKey1, &QAction::triggered, this,
                                [this] { ForgetKey1Click(ForgetKey1); });
    // Offered only on a row held back by a key that this user pinned: the
    // administrator's pins change only in their book.
    connect(OutboxMenu, &QMenu::aboutToShow, this, [this] {
        const QByteArray name = AllBox->currentFileName();
        const std::optional<delivery::Attempt> attempt =
            !name.isEmpty() ? Delivery().lastAttempt(name) : std::nullopt;
        const bool changed = attempt && attempt->outcome == mail_sender::Outcome::KeyChanged;
        const bool keyProblem =
            changed || (attempt && attempt->outcome == mail_sender::Outcome::SecureUnavailable);
        const std::optional<TrustStore::Pin> pin =
            keyProblem ? m_trust->pin(attempt->host) : std::nullopt;
        const bool own = pin && !pin->administrator;
        AcceptKey1->setVisible(changed && own);
        ForgetKey1->setVisible(own);
    });
}

void TBoxes::AcceptKey1Click(QObject* /*Sender*/) {
    if (!m_trust) return;
    const QByteArray path = CurrentOutboxPath();
    if (path.isEmpty()) return;
    const QByteArray address = folder_listing::readHead(path).address;
    const std::optional<QByteArray> presented = m_trust->presented(address);
    if (!presented) return;
    const std::optional<QByteArray> old = m_trust->pinned(address);
    const QByteArray question =
        "\xBF"
        "Aceptar la clave nueva de " +
        NameOfAddress(address) +
        "?\n\nCompare la huella con la que le den por tel\xE9"
        "fono:\n" +
        secure_identity::grouped(*presented) +
        (old ? "\n\nHuella anterior:\n" + secure_identity::grouped(*old) : QByteArray());
    // The key shown is the key pinned, whatever connection comes meanwhile.
    questions::askThenDo(this, win1252::toUnicode(question), QStringLiteral("Aceptar"),
                         QStringLiteral("Volver"), [this, path, address, fingerprint = *presented] {
                             if (m_trust->accept(address, fingerprint) == TrustStore::Change::Done)
                                 Transmissions().retryFile(path);
                         });
}

void TBoxes::ForgetKey1Click(QObject* /*Sender*/) {
    if (!m_trust) return;
    const QByteArray path = CurrentOutboxPath();
    if (path.isEmpty()) return;
    const QByteArray address = folder_listing::readHead(path).address;
    const std::optional<TrustStore::Pin> pin = m_trust->pin(address);
    if (!pin || pin->administrator) return;
    const QByteArray name = NameOfAddress(address);
    const QByteArray question =
        "\xBF"
        "Olvidar la clave de " +
        name + "?\n\nHuella que se olvida:\n" + secure_identity::grouped(pin->fingerprint) +
        "\n\nH\xE1galo solo si " + name +
        " ya no tiene el canal cifrado: su correo volver\xE1 a probarlo y, si no lo hay, "
        "saldr\xE1 sin cifrar.";
    // Only the pin shown goes: one accepted meanwhile stays.
    questions::askThenDo(this, win1252::toUnicode(question), QStringLiteral("Olvidar"),
                         QStringLiteral("Volver"),
                         [this, path, address, fingerprint = pin->fingerprint] {
                             if (m_trust->forget(address, fingerprint) == TrustStore::Change::Done)
                                 Transmissions().retryFile(path);
                         });
}

namespace {

// A closed padlock, drawn: no font of the desktop is sure to have one.
QIcon lockIcon() {
    static const QIcon icon = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(60, 60, 60), 2));
        painter.drawArc(QRectF(4, 1.5, 8, 9), 0, 180 * 16);
        painter.drawLine(QPointF(4, 6), QPointF(4, 8));
        painter.drawLine(QPointF(12, 6), QPointF(12, 8));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(200, 150, 30));
        painter.drawRoundedRect(QRectF(2, 7, 12, 8), 1.5, 1.5);
        return QIcon(pixmap);
    }();
    return icon;
}

}  // namespace

ListingModel::RowMark TBoxes::SecureRowMark(const QByteArray& name) const {
    const QByteArray mark = SecureMark(name);
    if (mark.isEmpty()) return {};
    const bool encrypted = mark != secure_marks::kUnverified;
    return {mark, encrypted ? lockIcon() : style()->standardIcon(QStyle::SP_MessageBoxWarning)};
}

namespace {

constexpr int kMarkSide = 16;  // the listing's icon size, and the label's height

// The picture of the reading view's mark, made at its first use. A child of
// the "De:" label, so that the listing and the chat pane, which lie above
// that label, cover it as they cover the words.
QLabel* readingMarkIcon(QLabel* label, bool make) {
    const QString name = QStringLiteral("SecureMark1");
    auto* icon = label->findChild<QLabel*>(name, Qt::FindDirectChildrenOnly);
    if (icon != nullptr || !make) return icon;
    icon = new QLabel(label);
    icon->setObjectName(name);
    icon->resize(kMarkSide, kMarkSide);
    icon->hide();
    return icon;
}

}  // namespace

void TBoxes::ShowSecureReadingMark(const QByteArray& name) {
    Label1->setToolTip(QString());
    Label1->setAccessibleName(QString());  // the text itself
    if (QLabel* icon = readingMarkIcon(Label1, false)) icon->hide();
    const ListingModel::RowMark mark =
        name.isEmpty() ? ListingModel::RowMark{} : SecureRowMark(name);
    if (mark.tip.isEmpty()) return;
    const QString text = win1252::toUnicode(mark.tip);
    const bool encrypted = mark.tip != secure_marks::kUnverified;
    // After "De:" and the name, the picture the listing shows, then the
    // words up to the button beside them; the tooltip holds them whole.
    const QFontMetrics metrics = Label1->fontMetrics();
    const int room = Enviar->geometry().left() - Label1->geometry().left() - 8;
    const QString space = QStringLiteral("   ");
    const int spaceWidth = std::max(metrics.horizontalAdvance(QLatin1Char(' ')), 1);
    const QString underIcon((kMarkSide + 6 + spaceWidth - 1) / spaceWidth, QLatin1Char(' '));
    // A name too long for the picture beside it gives way.
    const QString sender =
        metrics.elidedText(Label1->text(), Qt::ElideRight,
                           std::max(room - metrics.horizontalAdvance(space) - kMarkSide, 0));
    // A screen reader gets the whole text, not what the eye has room for.
    Label1->setAccessibleName(Label1->text() + QStringLiteral(", ") + text);
    const QString before = sender + space;
    const int words = room - metrics.horizontalAdvance(before + underIcon);
    Label1->setText(before + underIcon +
                    metrics.elidedText(text, Qt::ElideRight, std::max(words, 0)));
    Label1->setToolTip(text);

    QLabel* icon = readingMarkIcon(Label1, true);
    icon->setPixmap(mark.icon.pixmap(kMarkSide, kMarkSide));
    icon->move(metrics.horizontalAdvance(before), (Label1->height() - kMarkSide) / 2);
    icon->setToolTip(text);
    icon->setAccessibleName(encrypted ? QStringLiteral("Mensaje cifrado")
                                      : QStringLiteral("Mensaje sin cifrar"));
    icon->setAccessibleDescription(text);
    icon->show();
}

namespace {

// What a chat line's exchange on the private channel comes to; nothing
// when the peer has no channel and is not pinned, so the plain wire is the way.
std::optional<chat::PostOutcome> chatOutcome(TrustStore& trust, const QByteArray& address,
                                             const std::optional<QByteArray>& pin,
                                             const secure_client::Outcome& outcome) {
    using Step = secure_client::Outcome::Step;
    switch (outcome.step) {
        case Step::Aborted:
            return chat::PostOutcome::Unwound;
        case Step::Done:
            if (!pin) trust.pinFirstUse(address, outcome.fingerprint);
            return chat::PostOutcome::Sent;
        case Step::WrongKey:
            trust.notePresented(address, outcome.fingerprint);
            return chat::PostOutcome::Failed;
        case Step::Exchanging:
            // It speaks the channel: the line is not sent again in the clear.
            return chat::PostOutcome::Failed;
        case Step::Connecting:
            // Silent on both ports within the plain wire's own bound: the
            // plain post would end the same way, one bound later.
            if (outcome.plainSilent) return chat::PostOutcome::Failed;
            break;
        case Step::Handshaking:
            break;
    }
    if (pin) return chat::PostOutcome::Failed;
    return std::nullopt;
}

}  // namespace

bool TBoxes::SecureChatPost(const QByteArray& address, const QByteArray& from,
                            const QByteArray& line, SecureChatEnded ended,
                            presence::State lastSeen) {
    if (!m_secureMail) return false;
    in_addr dotted{};
    if (::inet_pton(AF_INET, address.constData(), &dotted) != 1) return false;
    std::optional<QByteArray> pin = m_trust->pinned(address);
    // A machine whose chat port did not answer when last asked is most
    // likely off: an unpinned one gets the plain wire's bound alone, not the
    // channel's first. A pinned one is tried on the channel only, as always.
    if (!pin && lastSeen == presence::State::Silent) return false;
    if (!m_secureMail->context) {
        if (!pin) return false;
        QTimer::singleShot(0, this,
                           [ended = std::move(ended)] { ended(chat::PostOutcome::Failed); });
        return true;
    }
    secure_client::Settings settings;
    settings.host = address;
    settings.port = m_secureMail->port;
    settings.protocol = secure_channel::kChatProtocol;
    settings.connectMs = kChatConnectMs;
    settings.handshakeMs = kChatHandshakeMs;
    settings.replyMs = kChatReplyMs;
    settings.deferredReplyMs = kChatReplyMs;
    settings.expected = pin;
    // Not asked yet (the window has just opened): the plain port is asked
    // beside, so that a machine that is off costs one bound, not two.
    if (!pin && lastSeen == presence::State::Unknown)
        settings.plainProbePort = m_environment.peerChatPort;
    if (m_secureChats == nullptr) m_secureChats = new secure_client::Exchanges(this);
    m_secureChats->start(m_secureMail->context, std::move(settings), {{from, line, false}},
                         [trust = m_trust, address, pin = std::move(pin),
                          ended = std::move(ended)](const secure_client::Outcome& outcome) {
                             ended(chatOutcome(*trust, address, pin, outcome));
                         });
    return true;
}

QByteArray TBoxes::SecureMark(const QByteArray& inboxName) const {
    if (!m_secureMarks) return {};
    return m_secureMarks->describe(inboxName);
}

void TBoxes::NoteArrival(const QByteArray& name, const QByteArray& peer,
                         const QByteArray& fingerprint) {
    if (!m_secureMarks) return;
    if (!fingerprint.isEmpty()) {
        m_secureMarks->record(name, fingerprint);
        return;
    }
    // Plain from an address whose key is known: stored, as any peer's mail
    // is, but nothing proves who sent it.
    if (!m_trust->pinned(peer)) return;
    m_secureMarks->record(name, {});
    DesktopNotifier* notifier = m_environment.notifier;
    if (notifier == nullptr || !notifier->available()) return;
    notifier->notify(QStringLiteral("Correo sin cifrar"),
                     win1252::decodeText("El correo de " + NameOfAddress(peer) + " lleg\xF3 " +
                                         secure_marks::kUnverified + "."),
                     [] {});
}
