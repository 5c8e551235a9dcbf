#include <gtest/gtest.h>

#include <QCoreApplication>

// Tests of the logic run with a core application only: were the logic to
// reach for a widget or a window, the test would not link or would fail.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // CTest lists the cases before it runs them; a listing needs no application.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
