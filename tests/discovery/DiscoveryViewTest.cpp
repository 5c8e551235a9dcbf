// "Equipos en la red" without avahi: Ctrl+D opens it beside the main window,
// not modal, and it says why nothing can be found.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "discovery/ui/DiscoveryWindow.h"
#include "tests/support/BoxesHarness.h"

TEST(DiscoveryView, CtrlDOpensItAndItSaysWhyDiscoveryIsOff) {
    testing_support::BoxesHarness harness;
    TBoxes& boxes = harness.b();
    boxes.show();
    boxes.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&boxes));
    ASSERT_EQ(boxes.Discovery(), nullptr);
    QTest::keyClick(&boxes, Qt::Key_D, Qt::ControlModifier);
    DiscoveryWindow* window = boxes.Discovery();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Equipos en la red"));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return window->Estado->text() ==
               QStringLiteral("Descubrimiento no disponible: no hay bus del sistema (D-Bus).");
    }));
    EXPECT_EQ(window->Equipos->topLevelItemCount(), 0);
    EXPECT_FALSE(window->Escribir->isEnabled());
    EXPECT_FALSE(window->Anadir->isEnabled());
    // The main window still answers: the view waits on nothing.
    QTest::keyClick(&boxes, Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(boxes.isVisible());
}
