// Shows the chat view as the program starts in a folder with chat/ and a
// history of today, after a line typed with nobody ticked and one received,
// for a screenshot. Taken with tests/support/window_shot.sh --screen 720x470
// in a private network (MODE "--cut": with a planted line of 3 MB; MODE
// "--unsent": today's history through Page Up, with an own line that went
// to nobody).
#include <QDate>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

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
bool g_unsent = false;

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
                     (g_unsent ? QByteArray("09.12.58 yo (no enviado)> Vale, a la una\r\n"
                                            "09.12.58 >>>> Nadie marcado: la l\xEDnea no se "
                                            "envi\xF3 \r\n")
                               : QByteArray()) +
                     "09.13.02 yo> Vale, a la una\r\n"
                     "09.13.05 >>>> Beto Bravo Desconectado \r\n");
}

}  // namespace

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    g_cut = argc > 1 && QByteArray(argv[1]) == "--cut";
    g_unsent = argc > 1 && QByteArray(argv[1]) == "--unsent";
    ShotWindow shot(
        {.usersCfg = "127.0.0.2 Ana Alba\n127.0.0.3 Beto Bravo\n", .prepare = writeHistory});
    TBoxes& boxes = shot.b();
    boxes.ActiveImage7Click(nullptr);
    if (!g_unsent) {
        BoxesPage(boxes).LineChat()->setText(win1252::toUnicode("\xBFHay alguien?"));
        char enter = 13;
        boxes.LineChatKeyPress(nullptr, enter);
    }
    boxes.InChatMSG(nullptr, "127.0.0.2", "Aqu\xED estoy");
    // The day's history comes back beside the window; the lines above follow it.
    waitUntil([&] { return !boxes.ChatPaneRestoring(); });
    boxes.FlushChatPane();
    if (g_unsent) {
        // Page Up at the top of the pane: today's file whole.
        BoxesPage(boxes).DizeZuzu()->setFocus();
        QKeyEvent pageUp(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
        QCoreApplication::sendEvent(BoxesPage(boxes).DizeZuzu(), &pageUp);
    }
    sayReady();
    return app.exec();
}
