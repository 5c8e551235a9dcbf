#include "cli/AppLoop.h"

#include <QCoreApplication>
#include <QTimer>

namespace app_loop {

int run(const std::function<void(const Finish& finish)>& start) {
    // Started from the loop: a finish that comes at once still finds the
    // loop running, so it ends it.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [&start] { start([](int code) { QCoreApplication::exit(code); }); });
    return QCoreApplication::exec();
}

}  // namespace app_loop
