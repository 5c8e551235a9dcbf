// Shows the chat view as the program starts in a folder with chat/ and a
// history of today, for a screenshot: the pane holds its four lines only,
// then a line typed with nobody ticked and one received. Taken with
// tests/support/window_shot.sh in a private network. MODE "--window": the
// history window (Ctrl+H) over the main window on today's file, which holds
// an own line that went to nobody, and a line received after it opened in
// the pane behind; "--cut": the same with a planted line of 3 MB, shown cut.
#include <QDate>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/ui/BoxesPage.h"
#include "chat/ui/HistoryWindow.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "tests/support/LogicSupport.h"
#include "tests/support/ShotWindow.h"

using namespace testing_support;

namespace {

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
                     "09.12.58 yo (no enviado)> Vale, a la una\r\n"
                     "09.12.58 >>>> Nadie marcado: la l\xEDnea no se envi\xF3 \r\n"
                     "09.13.02 yo> Vale, a la una\r\n"
                     "09.13.05 >>>> Beto Bravo Desconectado \r\n");
}

}  // namespace

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    g_cut = mode == "--cut";
    const bool window = g_cut || mode == "--window";
    ShotWindow shot(
        {.usersCfg = "127.0.0.2 Ana Alba\n127.0.0.3 Beto Bravo\n", .prepare = writeHistory});
    TBoxes& boxes = shot.b();
    boxes.ActiveImage7Click(nullptr);
    if (window) {
        // As Ctrl+H does; the window reads today's file as it opens, and
        // stands to the right of the pane, over the window.
        boxes.HistoryClick(nullptr);
        if (auto* history = boxes.findChild<HistoryWindow*>()) history->move(330, 30);
    } else {
        BoxesPage(boxes).LineChat()->setText(win1252::toUnicode("\xBFHay alguien?"));
        char enter = 13;
        boxes.LineChatKeyPress(nullptr, enter);
    }
    boxes.InChatMSG(nullptr, "127.0.0.2", "Aqu\xED estoy");
    boxes.FlushChatPane();
    sayReady();
    return app.exec();
}
