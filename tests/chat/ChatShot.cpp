// Shows the chat view as the program starts in a folder with chat/ and a
// history of today, after a line typed with nobody ticked and one received,
// for a screenshot. Run by chat_shot.sh in a private network.
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QLineEdit>
#include <cstdio>

#include "app/ui/Boxes.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    testing_support::WorkFolder folder;
    folder.write(QStringLiteral("users.cfg"), "127.0.0.2 Ana Alba\n127.0.0.3 Beto Bravo\n");
    QDir(folder.path()).mkdir(QStringLiteral("chat"));
    folder.write(QStringLiteral("chat/") +
                     QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                     QStringLiteral(".txt"),
                 "09.12.40 Ana Alba> \xBF"
                 "Comemos a la una?\r\n"
                 "09.13.02 yo> Vale, a la una\r\n"
                 "09.13.05 >>>> Beto Bravo Desconectado \r\n");
    testing_support::FakeNotifyIcon icon;
    BoxesEnvironment environment;
    environment.mailPort = 0;  // free ports
    environment.chatPort = 0;
    environment.notifyIcon = &icon;
    TDizeZuzuList list;
    TBoxes boxes(&list, environment);
    boxes.move(20, 20);
    boxes.show();
    boxes.ActiveImage7Click(nullptr);
    boxes.LineChat->setText(win1252::toUnicode("\xBFHay alguien?"));
    char enter = 13;
    boxes.LineChatKeyPress(nullptr, enter);
    boxes.InChatMSG(nullptr, "127.0.0.2", "Aqu\xED estoy");
    boxes.FlushChatPane();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
