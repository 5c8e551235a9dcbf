// One side of the chat end-to-end test: a main window on the fixed ports,
// run inside a network namespace of its own, driven through its widgets.
// Usage: chat_e2e_peer ROLE WORK [PEER_WORK]
//   start   tick the three entries (the peer, a host that is down, the peer
//           again), send a line, then expect the peer's answer to tick the
//           peer's two entries, and send a second line
//   answer  (with PEER_WORK) expect the two copies of the first line, answer, expect the
//           second line twice
//   alone   the peer's host is up but nothing listens: a line fails for both
//           of its entries
//   one     send one line to the peer, which must take it
// Files in WORK: "ready" once listening, "pane.txt" the pane at the end.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <cstdio>
#include <memory>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "chat/ChatFanOut.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "tests/e2e/E2EPeerSupport.h"
#include "tests/support/TestSupport.h"

using namespace e2e;
using testing_support::waitUntil;

namespace {

struct Side : PeerWindow {
    explicit Side(const QString& work) : PeerWindow(work) {
        application::guarded([&] { boxes->ActiveImage7Click(nullptr); });  // the chat view
    }
    ~Side() {
        QFile file(QStringLiteral("pane.txt"));
        if (file.open(QIODevice::WriteOnly)) {
            for (const QByteArray& line : pane()) file.write(line + "\r\n");
        }
    }

    // Through the widgets, as a user would.
    void tick(int i, bool on) {
        userList->UserList->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    bool ticked(int i) const { return userList->UserList->item(i)->checkState() == Qt::Checked; }
    void type(const QString& line) {
        BoxesPage(*boxes).LineChat()->setFocus();
        for (const QChar ch : line) {
            if (ch.unicode() < 0x80) {
                QTest::keyClick(BoxesPage(*boxes).LineChat(), ch.toLatin1());
            } else {
                // A key the keyboard map of the test library does not know.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
                QApplication::sendEvent(BoxesPage(*boxes).LineChat(), &press);
            }
        }
        QTest::keyClick(BoxesPage(*boxes).LineChat(), Qt::Key_Return);
        // Its posts run from the event loop: the line has gone out when the
        // fan-out has ended it.
        const auto* lines = boxes->session().findChild<chat::ChatFanOut*>();
        check(lines != nullptr && waitUntil([lines] { return !lines->Sending(); }, 60000),
              QStringLiteral("the line went out"));
    }

    QByteArrayList pane() const {
        boxes->FlushChatPane();  // what the end of this turn of the loop shows
        QByteArrayList lines;
        for (QTextBlock block = BoxesPage(*boxes).DizeZuzu()->document()->firstBlock();
             block.isValid(); block = block.next())
            lines.push_back(win1252::fromUnicode(block.text()));
        return lines;
    }
    QByteArrayList added() const { return pane().mid(4); }
    bool waitForAdded(const QByteArrayList& lines, int ms = 60000) {
        return waitUntil([&] { return added() == lines; }, ms);
    }
};

QString show(const QByteArrayList& lines) {
    return QString::fromLatin1(lines.join(" | "));
}

// users.cfg of a: 0 Beto (b), 1 Caido (nobody at that address), 2 Beto otra
// vez (b again). Of b: 0 Ana (a).
int start(const QString& work) {
    Side s(work);
    for (int i = 0; i < 3; ++i) s.tick(i, true);
    s.type(QStringLiteral("hola Beto, \u00bfqu\u00e9 tal?"));
    const QByteArrayList first = {"hola Beto, \xbfqu\xe9 tal?", ">>>> Caido Desconectado "};
    check(s.added() == first,
          QStringLiteral("own line, then the note for the host that is down: ") + show(s.added()));
    check(s.ticked(0) && !s.ticked(1) && s.ticked(2),
          QStringLiteral("the host that is down is unticked, the peer's entries stay ticked"));
    check(BoxesPage(*s.boxes).LineChat()->text().isEmpty(),
          QStringLiteral("the chat line is emptied"));

    // Unticked by hand; the peer's answer ticks both of its entries again.
    s.tick(0, false);
    s.tick(2, false);
    touch(QStringLiteral("sent"));
    check(s.waitForAdded(first + QByteArrayList{"Beto> hola Ana"}),
          QStringLiteral("the answer shows under the first entry's name: ") + show(s.added()));
    check(s.ticked(0) && !s.ticked(1) && s.ticked(2),
          QStringLiteral("the answer ticked both entries of its address and nothing else"));

    check(waitForFile(QStringLiteral("answered")),
          QStringLiteral("the peer saw its answer go out"));
    s.type(QStringLiteral("chao"));
    check(s.added() == first + QByteArrayList{"Beto> hola Ana", "chao"},
          QStringLiteral("the second line went out without a note: ") + show(s.added()));
    touch(QStringLiteral("done"));
    return failures();
}

int answer(const QString& work, const QString& peer) {
    Side s(work);
    touch(QStringLiteral("ready"));
    const QByteArray line = "Ana> hola Beto, \xbfqu\xe9 tal?";
    check(s.waitForAdded({line, line}),
          QStringLiteral("the line arrived once per entry of this address: ") + show(s.added()));
    check(s.ticked(0), QStringLiteral("the incoming line ticked its sender"));
    // The peer unticks its entries before it expects the answer.
    check(waitForFile(peer + QStringLiteral("/sent")),
          QStringLiteral("the peer is ready for the answer"));
    s.type(QStringLiteral("hola Ana"));
    check(s.added() == QByteArrayList({line, line, "hola Ana"}),
          QStringLiteral("the answer went out without a note: ") + show(s.added()));
    // The peer's next line waits for this look at the pane: arriving while
    // the answer's post still waits, it would land among the lines above.
    touch(peer + QStringLiteral("/answered"));
    check(s.waitForAdded({line, line, "hola Ana", "Ana> chao", "Ana> chao"}),
          QStringLiteral("the second line arrived twice: ") + show(s.added()));
    return failures();
}

int alone(const QString& work) {
    Side s(work);
    s.tick(0, true);
    s.tick(2, true);
    s.type(QStringLiteral("\u00bfhay alguien?"));
    check(
        s.added() == QByteArrayList({"\xbfhay alguien?", ">>>> Beto Desconectado ",
                                     ">>>> Beto otra vez Desconectado "}),
        QStringLiteral("nobody listening: both entries fail with their notes: ") + show(s.added()));
    check(!s.ticked(0) && !s.ticked(2), QStringLiteral("both are unticked"));
    return failures();
}

int one(const QString& work) {
    Side s(work);
    s.tick(0, true);
    s.type(QStringLiteral("hola programa"));
    check(s.added() == QByteArrayList({"hola programa"}),
          QStringLiteral("the program took the line: ") + show(s.added()));
    check(s.ticked(0), QStringLiteral("its entry stays ticked"));
    return failures();
}

}  // namespace

int main(int argc, char** argv) {
    // The roles close windows and go on.
    QApplication::setQuitOnLastWindowClosed(false);
    return runRoles(argc, argv, "usage: chat_e2e_peer start|answer|alone|one WORK [PEER_WORK]",
                    {{"start", [](const QString& work, const QString&) { return start(work); }},
                     {"answer", answer},
                     {"alone", [](const QString& work, const QString&) { return alone(work); }},
                     {"one", [](const QString& work, const QString&) { return one(work); }}});
}
