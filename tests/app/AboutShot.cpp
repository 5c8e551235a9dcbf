// Shows the main window with its about box open, as "Acerca de..." opens it,
// for a screenshot (docs/about-box.png), taken with
// tests/support/window_shot.sh build/tests/app/about_shot docs/about-box.png
#include <QTimer>

#include "app/ui/BoxesPage.h"
#include "platform/ui/Application.h"
#include "tests/support/ShotWindow.h"

using namespace testing_support;

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    ShotWindow shot({.usersCfg = "127.0.0.1 Este equipo\n"});
    QTimer::singleShot(300, &shot.b(), [&] {
        sayReady();
        BoxesPage(shot.b()).Acercade1()->trigger();  // opens the box over the window and returns
    });
    return app.exec();
}
