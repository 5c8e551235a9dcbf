// Shows the main window with its about box open, as "Acerca de..." opens it,
// for a screenshot (docs/about-box.png). Run under Xvfb by outbox_shot.sh's
// way: tests/app/outbox_shot.sh build/tests/app/about_shot docs/about-box.png
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "app/ui/Boxes.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/ui/Application.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    testing_support::WorkFolder folder;
    folder.write(QStringLiteral("users.cfg"), "127.0.0.1 Este equipo\n");
    testing_support::FakeNotifyIcon icon;
    BoxesEnvironment environment;
    environment.mailPort = 0;  // free ports
    environment.chatPort = 0;
    environment.notifyIcon = &icon;
    TDizeZuzuList list;
    TBoxes boxes(&list, environment);
    boxes.move(20, 20);
    boxes.show();
    QTimer::singleShot(300, &boxes, [&] {
        std::printf("ready\n");
        std::fflush(stdout);
        boxes.Acercade1->trigger();  // modal: returns when the box is closed
    });
    return app.exec();
}
