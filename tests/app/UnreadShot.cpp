// Shows the inbox with two messages still unread, on a pale band with a dot
// before their time, listed in the order they arrived, for a screenshot. Taken with
// tests/support/window_shot.sh build/tests/app/unread_shot OUT.png
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTimer>

#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "mail/UnreadMarks.h"
#include "platform/ui/Application.h"
#include "tests/support/ShotWindow.h"

using namespace testing_support;

namespace {

const struct {
    const char* name;
    const char* bytes;
    int secondsAgo;
} kMessages[] = {
    {"2002-05-12 @ 09.20'902.txt", "127.0.0.4\r\nReuni\xF3n de ventas\r\n", 600},
    {"2002-05-12 @ 09.20'101.txt", "127.0.0.2\r\nVisitas del martes\r\n", 560},
    {"2002-05-12 @ 11.05'103.txt", "127.0.0.3\r\nInventario\r\n", 400},
    {"2002-05-12 @ 13.01'104.txt", "127.0.0.2\r\nPresupuesto\r\n", 200},
    {"2002-05-12 @ 14.30'105.txt", "127.0.0.3\r\nFacturas\r\n", 100},
};

void writeInbox(const WorkFolder& folder) {
    for (const auto& message : kMessages) {
        const QString path = QStringLiteral("inbox/") + QString::fromLatin1(message.name);
        folder.write(path, message.bytes);
        // Stored in this order, whatever their names say.
        const timespec at[2] = {{1000000000 - message.secondsAgo, 0},
                                {1000000000 - message.secondsAgo, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(folder.path() + u'/' + path).constData(), at, 0);
    }
    QDir(folder.path()).mkpath(QStringLiteral("estado"));
    // Two of them still unread when the program starts.
    UnreadMarks marks(folder.path());
    marks.markUnread("2002-05-12 @ 09.20'101.txt");
    marks.markUnread("2002-05-12 @ 13.01'104.txt");
}

}  // namespace

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    ShotWindow shot({.usersCfg = "127.0.0.2 Recepcion\n127.0.0.3 Almacen\n127.0.0.4 Mar\xED"
                                 "a Jos\xE9\n",
                     .prepare = writeInbox});
    TBoxes& boxes = shot.b();
    boxes.ActiveImage2Click(nullptr);
    shot.waitListed();
    QTimer::singleShot(300, [] { sayReady(); });
    return app.exec();
}
