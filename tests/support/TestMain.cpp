#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "platform/ui/Application.h"

// Every test program runs with a real application object on the offscreen
// platform, unless the environment asks for another (Xvfb tests).
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // CTest lists the cases before it runs them; a listing needs no application.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // A message deleted goes to the desktop's trash: the program's own, not the user's.
    const QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    return RUN_ALL_TESTS();
}
