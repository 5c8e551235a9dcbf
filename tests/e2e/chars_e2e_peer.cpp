// One side of the end-to-end test of characters beyond Windows-1252: a main
// window on the fixed ports, run inside a network namespace of its own,
// driven through its widgets.
// Usage: chars_e2e_peer ROLE WORK
//   send     compose the message through the compose view; it must be delivered
//   receive  expect two such messages and a chat line, show them whole in
//            the listing, the reading view, an answer, the window's find and
//            the chat pane, then answer the chat line
// Files in WORK: "ready" once listening, "chatted" once the answer went out.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/ListingFind.h"
#include "app/ui/ListingView.h"
#include "chat/ChatFanOut.h"
#include "chat/ui/DizeZuzuList.h"
#include "mail/ListingModel.h"
#include "platform/ui/Application.h"
#include "tests/e2e/E2EPeerSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitTransmitted.h"

using namespace e2e;
using namespace Qt::StringLiterals;
using testing_support::waitUntil;

namespace {

const QString kSubject = u"Reunión 😀 Łódź"_s;
const QString kBody = u"Привет, коллеги!\nВстреча в 10:00 ✓"_s;
const QString kSender = u"Łucja Żak"_s;  // b's users.cfg, saved as UTF-8
const QString kChatIn = u"Привет 😀"_s;
const QString kChatOut = u"Спасибо ✓ 👍"_s;

QStringList messages(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files);
}

int send(const QString& work) {
    PeerWindow s(work);
    TBoxes& b = *s.boxes;
    application::guarded([&] { b.ActiveImage1Click(nullptr); });
    BoxesPage(b).para()->setCurrentIndex(0);
    // Typed as an input method hands over what the keyboard cannot.
    BoxesPage(b).asunto()->setFocus();
    BoxesPage(b).asunto()->insert(kSubject);
    BoxesPage(b).Mensaje()->setFocus();
    BoxesPage(b).Mensaje()->insertPlainText(kBody);
    QTest::mouseClick(BoxesPage(b).Enviar(), Qt::LeftButton);
    testing_support::waitTransmitted(b.session(), 60000);
    check(messages(QStringLiteral("outbox")).isEmpty(), QStringLiteral("the window delivered it"));
    check(s.sound.played == QByteArrayList{"outbox\\msgout.wav"},
          QStringLiteral("the sent sound played"));
    return failures();
}

QStringList pane(TBoxes& b) {
    b.FlushChatPane();
    QStringList lines;
    for (QTextBlock block = BoxesPage(b).DizeZuzu()->document()->firstBlock(); block.isValid();
         block = block.next())
        lines.append(block.text());
    return lines;
}

int receive(const QString& work) {
    PeerWindow s(work);
    TBoxes& b = *s.boxes;
    touch(QStringLiteral("ready"));
    check(waitUntil([] { return messages(QStringLiteral("inbox")).size() == 2; }, 60000),
          QStringLiteral("two messages arrive"));

    // The listing: the sender's name from users.cfg and the subject, whole.
    application::guarded([&] { b.ActiveImage2Click(nullptr); });
    ListingView* grid = BoxesPage(b).AllBox();
    check(waitUntil([grid] { return !grid->listing()->isReading(); }),
          QStringLiteral("the inbox is read"));
    const auto shown = [grid](int row, int column) {
        return grid->listing()->index(row, column).data(Qt::DisplayRole).toString();
    };
    for (int row = 0; row < 2; ++row) {
        check(grid->rowCount() == 2 && shown(row, 1) == kSender && shown(row, 2) == kSubject,
              QStringLiteral("row %1 lists «%2» from «%3»")
                  .arg(row)
                  .arg(shown(row, 2), shown(row, 1)));
    }

    // The window's find narrows the box by a character beyond the code page.
    ListingFind& find = *b.Find();
    find.open();
    const auto findText = [&](const QString& text) {
        const quint64 before = find.answered();
        find.field()->selectAll();
        find.field()->insert(text);
        return waitUntil([&] { return find.answered() > before; });
    };
    // Each search after one that found nothing, so that every one is seen
    // to narrow the box anew.
    const auto none = [&](const QString& text) {
        return findText(text) && grid->rowCount() == 1 && shown(0, 2).isEmpty();
    };
    const auto both = [&](const QString& text) {
        return findText(text) && grid->rowCount() == 2 && shown(0, 2) == kSubject &&
               shown(1, 2) == kSubject;
    };
    check(none(u"&#128512;"_s), QStringLiteral("the typed reference is not the character"));
    check(both(u"😀"_s), QStringLiteral("the window's find finds 😀 in both"));
    check(none(u"&#128512;"_s), QStringLiteral("the typed reference again finds nothing"));
    check(both(u"ВСТРЕЧА"_s), QStringLiteral("the body's Cyrillic is found in any letter case"));
    find.close();

    // The reading view and an answer show the text as it was typed.
    check(waitUntil([grid] { return grid->rowCount() == 2; }), QStringLiteral("the box again"));
    grid->setFocus();
    grid->selectRow(0);
    QTest::keyClick(grid, Qt::Key_Return);
    check(waitUntil([&] { return BoxesPage(b).Mensaje()->toPlainText() == kBody; }),
          QStringLiteral("the reading view shows the body: ") +
              BoxesPage(b).Mensaje()->toPlainText());
    check(BoxesPage(b).Label2()->text() == QStringLiteral("Asunto:  ") + kSubject,
          QStringLiteral("and the subject: ") + BoxesPage(b).Label2()->text());
    check(BoxesPage(b).Label1()->text().endsWith(kSender),
          QStringLiteral("and the sender: ") + BoxesPage(b).Label1()->text());
    application::guarded([&] { b.ResponderClick(nullptr); });
    check(BoxesPage(b).asunto()->text().endsWith(kSubject) &&
              BoxesPage(b).asunto()->text() != kSubject,
          QStringLiteral("the answer's subject: ") + BoxesPage(b).asunto()->text());
    check(BoxesPage(b).Mensaje()->toPlainText().contains(kSender) &&
              BoxesPage(b).Mensaje()->toPlainText().contains(u"> Встреча в 10:00 ✓"_s),
          QStringLiteral("the answer quotes the body: ") + BoxesPage(b).Mensaje()->toPlainText());

    // The chat, both ways.
    application::guarded([&] { b.ActiveImage7Click(nullptr); });
    check(waitUntil([&] { return pane(b).contains(kSender + u"> "_s + kChatIn); }, 60000),
          QStringLiteral("the chat line shows whole: ") + pane(b).join(u" | "_s));
    s.userList->UserList->item(0)->setCheckState(Qt::Checked);
    BoxesPage(b).LineChat()->setFocus();
    BoxesPage(b).LineChat()->insert(kChatOut);
    QTest::keyClick(BoxesPage(b).LineChat(), Qt::Key_Return);
    const auto* lines = b.session().findChild<chat::ChatFanOut*>();
    check(lines != nullptr && waitUntil([lines] { return !lines->Sending(); }, 60000),
          QStringLiteral("the chat line has gone out"));
    check(pane(b).endsWith(kChatOut),
          QStringLiteral("the answer went out as typed: ") + pane(b).join(u" | "_s));
    touch(QStringLiteral("chatted"));
    return failures();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);
    return runRoles(
        argc, argv, "usage: chars_e2e_peer send|receive WORK",
        {{"send", [](const QString& work, const QString&) { return send(work); }},
         {"receive", [](const QString& work, const QString&) { return receive(work); }}});
}
