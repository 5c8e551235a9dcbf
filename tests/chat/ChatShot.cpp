// Shows the chat view as the program starts in a folder with chat/ and a
// history of today, after a line typed with nobody ticked and one received,
// for a screenshot. Taken with tests/support/window_shot.sh --screen 720x470
// in a private network (MODE "--cut": with a planted line of 3 MB).
#include <QDate>
#include <QDir>
#include <QLineEdit>

#include "app/ui/BoxesPage.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "tests/support/LogicSupport.h"
#include "tests/support/ShotWindow.h"

using namespace testing_support;

namespace {

// With "--cut", the day's file also holds a line of 3 MB that no chat
// wrote, as the pane shows it cut.
bool g_cut = false;

void writeHistory(const WorkFolder& folder) {
    QDir(folder.path()).mkdir(QStringLiteral("chat"));
    const QByteArray planted =
        g_cut ? "09.12.50 Ana Alba> " + QByteArray(3 * 1000 * 1000, 'x') + "\r\n" : QByteArray();
    folder.write(QStringLiteral("chat/") +
                     QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                     QStringLiteral(".txt"),
                 "09.12.40 Ana Alba> \xBF"
                 "Comemos a la una?\r\n" +
                     planted +
                     "09.13.02 yo> Vale, a la una\r\n"
                     "09.13.05 >>>> Beto Bravo Desconectado \r\n");
}

}  // namespace

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    g_cut = argc > 1 && QByteArray(argv[1]) == "--cut";
    ShotWindow shot(
        {.usersCfg = "127.0.0.2 Ana Alba\n127.0.0.3 Beto Bravo\n", .prepare = writeHistory});
    TBoxes& boxes = shot.b();
    boxes.ActiveImage7Click(nullptr);
    BoxesPage(boxes).LineChat()->setText(win1252::toUnicode("\xBFHay alguien?"));
    char enter = 13;
    boxes.LineChatKeyPress(nullptr, enter);
    boxes.InChatMSG(nullptr, "127.0.0.2", "Aqu\xED estoy");
    // The day's history comes back beside the window; the lines above follow it.
    waitUntil([&] { return !boxes.ChatPaneRestoring(); });
    boxes.FlushChatPane();
    sayReady();
    return app.exec();
}
