#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "platform/ui/Application.h"
#include "tests/support/TestSupport.h"

using testing_support::MessageBoxCatcher;

namespace {

// A handler connected guarded runs with the signal's arguments or none, and
// what it throws is reported in a box instead of leaving the event loop.
TEST(ConnectGuarded, TheHandlerGetsTheArgumentsItTakesAndItsErrorIsReported) {
    struct Case {
        const char* what;
        bool takesTheName;
        bool throws;
    } const cases[] = {
        {"with the argument", true, false},
        {"without it", false, false},
        {"with the argument, throwing", true, true},
        {"without it, throwing", false, true},
    };
    for (const Case& c : cases) {
        MessageBoxCatcher boxes;
        QObject sender;
        QObject context;
        QStringList seen;
        if (c.takesTheName) {
            application::connectGuarded(&sender, &QObject::objectNameChanged, &context,
                                        [&](const QString& name) {
                                            seen << name;
                                            if (c.throws) throw std::runtime_error("roto");
                                        });
        } else {
            application::connectGuarded(&sender, &QObject::objectNameChanged, &context, [&] {
                seen << QStringLiteral("called");
                if (c.throws) throw std::runtime_error("roto");
            });
        }
        sender.setObjectName(QStringLiteral("nuevo"));
        EXPECT_EQ(seen,
                  QStringList{c.takesTheName ? QStringLiteral("nuevo") : QStringLiteral("called")})
            << c.what;
        boxes.closeOpen();
        EXPECT_EQ(boxes.texts, c.throws ? QStringList{QStringLiteral("roto")} : QStringList{})
            << c.what;
    }
}

TEST(ConnectGuarded, ATimersHandlerRunsAndItsErrorIsReported) {
    MessageBoxCatcher boxes;
    QTimer timer;
    QObject context;
    int calls = 0;
    application::connectGuarded(&timer, &QTimer::timeout, &context, [&] {
        ++calls;
        throw std::runtime_error("del reloj");
    });
    timer.setSingleShot(true);
    timer.start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }));
    boxes.closeOpen();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("del reloj")});
}

TEST(ConnectGuarded, TheConnectionEndsWithItsContext) {
    QObject sender;
    auto context = std::make_unique<QObject>();
    int calls = 0;
    application::connectGuarded(&sender, &QObject::objectNameChanged, context.get(),
                                [&] { ++calls; });
    sender.setObjectName(QStringLiteral("uno"));
    context.reset();
    // A different name on purpose: setting the same one again emits nothing, and the count would
    // stay at 1 even with the connection alive.
    sender.setObjectName(QStringLiteral("dos"));
    EXPECT_EQ(calls, 1);
}

}  // namespace
