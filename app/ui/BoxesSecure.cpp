// The main window's part of the private channel: the outbox menu's
// acceptance or forgetting of a key, and the marks of mail that came
// encrypted or, from a pinned address, plain (the session keeps the key,
// the listener and the records).
#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <algorithm>

#include "app/ui/Boxes.h"
#include "app/ui/ListingView.h"
#include "app/ui/Questions.h"
#include "mail/DeliveryState.h"
#include "mail/FolderListing.h"
#include "mail/MessageFile.h"
#include "mail/SecureMarks.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "transport/SecureIdentity.h"
#include "transport/TrustStore.h"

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
            keyProblem ? m_session->Trust()->pin(attempt->host) : std::nullopt;
        const bool own = pin && !pin->administrator;
        AcceptKey1->setVisible(changed && own);
        ForgetKey1->setVisible(own);
    });
}

void TBoxes::AcceptKey1Click(QObject* /*Sender*/) {
    TrustStore* trust = m_session->Trust();
    if (trust == nullptr) return;
    const QByteArray path = CurrentOutboxPath();
    if (path.isEmpty()) return;
    const QByteArray address = folder_listing::readHead(path).address;
    const std::optional<QByteArray> presented = trust->presented(address);
    if (!presented) return;
    const std::optional<QByteArray> old = trust->pinned(address);
    const QByteArray question =
        "\xBF"
        "Aceptar la clave nueva de " +
        NameOfAddress(address) +
        "?\n\nCompare la huella con la que le den por tel\xE9"
        "fono:\n" +
        secure_identity::grouped(*presented) +
        (old ? "\n\nHuella anterior:\n" + secure_identity::grouped(*old) : QByteArray());
    // The key shown is the key pinned, whatever connection comes meanwhile.
    questions::askThenDo(
        this, win1252::toUnicode(question), QStringLiteral("Aceptar"), QStringLiteral("Volver"),
        [this, path, address, fingerprint = *presented] {
            if (m_session->Trust()->accept(address, fingerprint) == TrustStore::Change::Done)
                m_session->RetryFile(path);
        });
}

void TBoxes::ForgetKey1Click(QObject* /*Sender*/) {
    TrustStore* trust = m_session->Trust();
    if (trust == nullptr) return;
    const QByteArray path = CurrentOutboxPath();
    if (path.isEmpty()) return;
    const QByteArray address = folder_listing::readHead(path).address;
    const std::optional<TrustStore::Pin> pin = trust->pin(address);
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
    questions::askThenDo(
        this, win1252::toUnicode(question), QStringLiteral("Olvidar"), QStringLiteral("Volver"),
        [this, path, address, fingerprint = pin->fingerprint] {
            if (m_session->Trust()->forget(address, fingerprint) == TrustStore::Change::Done)
                m_session->RetryFile(path);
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

QByteArray TBoxes::SecureMark(const QByteArray& inboxName) const {
    return m_session->SecureMark(inboxName);
}
