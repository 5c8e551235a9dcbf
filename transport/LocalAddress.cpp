#include "transport/LocalAddress.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QMutex>
#include <QNetworkInterface>
#include <optional>

#include "transport/Wire.h"

namespace transport {

namespace {

std::optional<QHostAddress> firstIPv4(const QList<QHostAddress>& addresses, bool skipLoopback) {
    for (const QHostAddress& address : addresses) {
        if (dottedIPv4(address).isEmpty()) continue;
        if (skipLoopback && address.isLoopback()) continue;
        return address;
    }
    return std::nullopt;
}

// The address the host name gives, unless that is loopback or nothing: then
// one that others can reach, from the interfaces.
QByteArray localIPOf(const QHostInfo& own) {
    const std::optional<QHostAddress> named = firstIPv4(own.addresses(), false);
    if (named && !named->isLoopback()) return dottedIPv4(*named);
    const std::optional<QHostAddress> other = firstIPv4(QNetworkInterface::allAddresses(), true);
    if (other) return dottedIPv4(*other);
    if (named) return dottedIPv4(*named);
    return "127.0.0.1";
}

// Mail asks for the own address once per message and the chat once per
// post, on the user-interface thread, and the name service behind the host
// name may take seconds (a dead server). So the name is looked up off that
// thread and its answer kept for a few seconds; until the first one comes,
// and while a later one runs, the last answer stands, the first of all from
// the interfaces alone.
constexpr qint64 kLocalIPMaxAgeMs = 10000;

struct LocalIP {
    QMutex mutex;
    QByteArray answer;
    QElapsedTimer age;  // since the last lookup ended
    bool lookingUp = false;
};

LocalIP& localIP() {
    static LocalIP state;
    return state;
}

void tookUp(const QHostInfo& own) {
    LocalIP& state = localIP();
    const QByteArray answer = localIPOf(own);
    const QMutexLocker lock(&state.mutex);
    state.answer = answer;
    state.age.start();
    state.lookingUp = false;
}

}  // namespace

QByteArray localIPv4() {
    LocalIP& state = localIP();
    QMutexLocker lock(&state.mutex);
    if (state.answer.isEmpty()) state.answer = localIPOf(QHostInfo());
    if (!state.lookingUp && (!state.age.isValid() || state.age.elapsed() >= kLocalIPMaxAgeMs)) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            // No event loop to hear an answer: nothing to keep waiting, either.
            lock.unlock();
            tookUp(QHostInfo::fromName(QHostInfo::localHostName()));
            lock.relock();
        } else {
            state.lookingUp = true;
            // Qt runs the lookup on a thread of its own and calls back on the
            // application's thread.
            QHostInfo::lookupHost(QHostInfo::localHostName(), app, &tookUp);
        }
    }
    return state.answer;
}

}  // namespace transport
