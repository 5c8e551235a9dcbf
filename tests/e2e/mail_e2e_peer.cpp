// One side of the mail end-to-end test: a main window on the fixed ports,
// run inside a network namespace of its own, driven through its widgets.
// Usage: mail_e2e_peer ROLE WORK PEER_WORK
//   exchange     send to the peer and read what the peer sent
//   send         send one message, which must be delivered
//   send-later   send while the peer is down (the file stays), then, once
//                the peer is up, deliver it with a retry pass
//   serve        receive until WORK/stop appears
//   unreachable  retry passes over files that never go out
// Files in WORK: "ready" once listening, "waiting", "done"; the peer's in PEER_WORK.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "tests/e2e/E2EPeerSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitTransmitted.h"

using namespace e2e;
using testing_support::waitUntil;

namespace {

QStringList messages(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files);
}

// The side's letter is the last character of its work folder's name.
QString side(const QString& work) {
    return work.right(1);
}

QString subjectOf(const QString& work) {
    return QStringLiteral("Saludo desde ") + side(work);
}

// Windows-1252 beyond ASCII, an empty line and a final line end.
QString bodyOf(const QString& work) {
    return QStringLiteral("Primera l\u00EDnea de ") + side(work) +
           QStringLiteral("\n\n\u00DAltima: 5 \u20AC\n");
}

struct Side : PeerWindow {
    using PeerWindow::PeerWindow;
    TBoxes& b() { return *boxes; }

    // Through the widgets, as a user would.
    void compose(const QString& subject, const QString& body) {
        application::guarded([&] { b().ActiveImage1Click(nullptr); });
        BoxesPage(b()).para()->setCurrentIndex(0);
        QTest::keyClicks(BoxesPage(b()).asunto(), subject);
        BoxesPage(b()).Mensaje()->setFocus();
        BoxesPage(b()).Mensaje()->setPlainText(body);
        QTest::mouseClick(BoxesPage(b()).Enviar(), Qt::LeftButton);
        testing_support::waitTransmitted(b().session(), 60000);
    }
};

void readTheInbox(Side& s, const QString& peerWork) {
    check(waitUntil([] { return messages(QStringLiteral("inbox")).size() == 1; }, 60000),
          QStringLiteral("one message arrives"));
    application::guarded([&] { s.b().ActiveImage2Click(nullptr); });
    ListingView* grid = BoxesPage(s.b()).AllBox();
    check(waitUntil([grid] { return !grid->listing()->isReading(); }),
          QStringLiteral("the inbox is read"));
    const QString name = BoxesPage(s.b()).para()->itemText(0);
    const auto cell = [grid](int column) { return win1252::toUnicode(grid->cellText(0, column)); };
    check(grid->rowCount() == 1 && cell(1) == name && cell(2) == subjectOf(peerWork),
          QStringLiteral("the inbox lists it from ") + name);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Return);
    check(BoxesPage(s.b()).Mensaje()->toPlainText() + QLatin1Char('\n') == bodyOf(peerWork),
          QStringLiteral("the reading view shows its body: ") +
              BoxesPage(s.b()).Mensaje()->toPlainText());
    check(BoxesPage(s.b()).Label1()->text() == QStringLiteral("De:     ") + name,
          QStringLiteral("the reading view names its sender"));
}

int exchange(const QString& work, const QString& peer) {
    Side s(work);
    touch(QStringLiteral("ready"));
    check(waitForFile(peer + QStringLiteral("/ready")), QStringLiteral("the peer is up"));
    s.compose(subjectOf(work), bodyOf(work));
    check(messages(QStringLiteral("outbox")).isEmpty(), QStringLiteral("the outbox is empty"));
    check(s.sound.played.contains("outbox\\msgout.wav"), QStringLiteral("the sent sound played"));
    readTheInbox(s, peer);
    touch(QStringLiteral("done"));
    check(waitForFile(peer + QStringLiteral("/done")), QStringLiteral("the peer is done"));
    return failures();
}

int send(const QString& work) {
    Side s(work);
    s.compose(subjectOf(work), bodyOf(work));
    check(messages(QStringLiteral("outbox")).isEmpty(), QStringLiteral("delivered"));
    check(s.sound.played == QByteArrayList{"outbox\\msgout.wav"},
          QStringLiteral("the sent sound played"));
    return failures();
}

int sendLater(const QString& work, const QString& peer) {
    Side s(work);
    s.compose(subjectOf(work), bodyOf(work));
    check(messages(QStringLiteral("outbox")).size() == 1,
          QStringLiteral("the peer is down: the file stays"));
    check(s.sound.played == QByteArrayList{"outbox\\msgfail.wav"},
          QStringLiteral("the failure sound played"));
    touch(QStringLiteral("waiting"));
    check(waitForFile(peer + QStringLiteral("/ready")), QStringLiteral("the peer is up"));
    application::guarded([&] { s.b().SendNowTimer(nullptr); });
    testing_support::waitTransmitted(s.b().session());
    check(messages(QStringLiteral("outbox")).isEmpty(), QStringLiteral("the retry delivered it"));
    check(s.sound.played.endsWith("outbox\\msgout.wav"), QStringLiteral("the sent sound played"));
    return failures();
}

int serve(const QString& work) {
    Side s(work);
    touch(QStringLiteral("ready"));
    check(waitForFile(QStringLiteral("stop"), 120000), QStringLiteral("told to stop"));
    return failures();
}

// Files that never go out: no lines, a name that does not resolve, a host
// that is down. Every pass fails each of them with the failure sound and
// leaves them; the window answers while a pass waits.
int unreachable(const QString& work, const QString& absentHost) {
    Side s(work);
    QFile(QStringLiteral("outbox/1 sin lineas.txt")).open(QIODevice::WriteOnly);
    auto write = [](const char* name, const QByteArray& bytes) {
        QFile file(QString::fromLatin1(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    };
    write("outbox/2 sin nombre.txt", "nohost.invalid\r\nnadie\r\n");
    write("outbox/3 apagado.txt", absentHost.toLatin1() + "\r\napagado\r\nlinea\r\n");
    for (int pass = 1; pass <= 2; ++pass) {
        s.sound.played.clear();
        bool answered = false;
        // While the pass waits for the absent host, the views still switch.
        QTimer::singleShot(500, s.boxes.get(), [&] {
            application::guarded([&] { s.b().ActiveImage3Click(nullptr); });
            waitUntil([&] { return !BoxesPage(s.b()).AllBox()->listing()->isReading(); });
            answered = BoxesPage(s.b()).AllBox()->isVisible() &&
                       BoxesPage(s.b()).AllBox()->rowCount() == 3 &&
                       s.b().session().status() == status::kSending;
            application::guarded([&] { s.b().ActiveImage1Click(nullptr); });
        });
        application::guarded([&] { s.b().SendNowTimer(nullptr); });
        testing_support::waitTransmitted(s.b().session());
        check(answered, QStringLiteral("pass %1: the window answered during the pass").arg(pass));
        check(s.sound.played == QByteArrayList(3, "outbox\\msgfail.wav"),
              QStringLiteral("pass %1: three failure sounds").arg(pass));
        check(messages(QStringLiteral("outbox")).size() == 3,
              QStringLiteral("pass %1: all three stay").arg(pass));
        check(s.b().session().status() == status::kListening,
              QStringLiteral("pass %1: the status is put back").arg(pass));
    }
    return failures();
}

}  // namespace

int main(int argc, char** argv) {
    // The peer's folder is made absolute; a host name is left as it is.
    const auto withPeer = [](int (*role)(const QString&, const QString&)) {
        return [role](const QString& work, const QString& other) {
            return role(work,
                        other.contains(QLatin1Char('/')) ? QDir(other).absolutePath() : other);
        };
    };
    return runRoles(argc, argv,
                    "usage: mail_e2e_peer exchange|send|send-later|serve|unreachable WORK "
                    "[PEER_WORK|HOST]",
                    {{"exchange", withPeer(exchange)},
                     {"send", [](const QString& work, const QString&) { return send(work); }},
                     {"send-later", withPeer(sendLater)},
                     {"serve", [](const QString& work, const QString&) { return serve(work); }},
                     {"unreachable", withPeer(unreachable)}});
}
