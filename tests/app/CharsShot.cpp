// Shows text beyond Windows-1252 as a Zaravu reader shows it, for the
// screenshots docs/chars-reading.png (the reading view of a message with
// emoji, Polish and Cyrillic) and docs/chars-chat.png (--chat: the chat
// pane with such lines both ways). Taken with
// tests/support/window_shot.sh build/tests/app/chars_shot OUT.png [--chat]
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/ui/Application.h"
#include "tests/support/ShotWindow.h"

using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

void writeInbox(const WorkFolder& folder) {
    folder.write(u"inbox/2027-01-04 @ 09.30'101.txt"_s,
                 "127.0.0.2\r\nReuni\xF3n &#128512; &#321;\xF3"
                 "d&#378;\r\n"
                 "&#1055;&#1088;&#1080;&#1074;&#1077;&#1090;, &#1082;&#1086;&#1083;&#1083;&#1077;"
                 "&#1075;&#1080;!\r\n"
                 "&#1042;&#1089;&#1090;&#1088;&#1077;&#1095;&#1072; &#1074; 10:00 &#10003;\r\n"
                 "\r\n"
                 "Caf\xE9 y pastas &#9749;&#127856; para todos &#127881;\r\n"
                 "Escrito a mano: &amp;#128512; y &#233;\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    ShotWindow shot({.usersCfg = "127.0.0.2 &#321;ucja &#379;ak\n127.0.0.3 Beto Bravo\n",
                     .prepare = writeInbox});
    TBoxes& boxes = shot.b();
    if (app.arguments().contains(u"--chat"_s)) {
        boxes.ActiveImage7Click(nullptr);
        boxes.InChatMSG(nullptr, "127.0.0.2",
                        "&#1055;&#1088;&#1080;&#1074;&#1077;&#1090; &#128512; \xBF"
                        "caf\xE9?");
        boxes.InChatMSG(nullptr, "127.0.0.2", "&#10003; &#127881; tal cual: &amp;#128512;");
        BoxesPage(boxes).LineChat()->setText(u"¡Voy! ☕ 👍 Łódź"_s);
        // Nobody ticked: the line shows as typed and goes nowhere.
        for (int i = 0; i < shot.userList->UserList->count(); ++i)
            shot.userList->UserList->item(i)->setCheckState(Qt::Unchecked);
        char enter = 13;
        boxes.LineChatKeyPress(nullptr, enter);
        boxes.FlushChatPane();
        sayReady();
        return app.exec();
    }
    boxes.ActiveImage2Click(nullptr);
    shot.waitListed();
    QTimer::singleShot(300, [&] {
        BoxesPage(boxes).AllBox()->setCurrentCell(0, 0);
        boxes.AllBoxDblClick(nullptr);
        sayReady();
    });
    return app.exec();
}
