#include "transport/SecureExchanges.h"

#include <QTimer>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "transport/SecureContext.h"

namespace secure_client {

Exchanges::Exchanges(QObject* parent) : QObject(parent) {}

Exchanges::~Exchanges() {
    // Every exchange unwinds at once, then each is waited for. What the
    // threads hand back meanwhile is posted to this object and dropped
    // with it.
    for (auto& [id, thread] : m_threads) thread->requestStop();
    m_threads.clear();
}

void Exchanges::start(std::shared_ptr<secure_channel::Context> context, Settings settings,
                      QList<Pair> pairs, Ended ended) {
    Q_ASSERT(context);
    const quint64 id = m_nextId++;
    auto thread = std::make_unique<WorkerThread>();
    // Once the thread runs, `ended` is its own; until then it stays here.
    auto pending = std::make_shared<Ended>(std::move(ended));
    try {
        thread->start([this, id, context = std::move(context), settings = std::move(settings),
                       pairs = std::move(pairs), pending](const std::stop_token& token) mutable {
            secure_channel::blockBrokenPipe();
            const StopFd stop(token);
            Outcome outcome;
            if (stop.fd() < 0) {
                // No way to unwind it: the exchange does not start.
                outcome.step = Outcome::Step::Connecting;
                outcome.kind = SockErrorKind::Other;
                outcome.error = std::strerror(errno);
            } else {
                outcome = run(*context, settings, pairs, stop.fd());
            }
            Ended ended = std::move(*pending);
            QMetaObject::invokeMethod(
                this,
                [this, id, outcome = std::move(outcome), ended = std::move(ended)]() mutable {
                    finish(id);
                    ended(std::move(outcome));
                },
                Qt::QueuedConnection);
        });
        // The outcome is taken from the event loop, after this: the thread is
        // in the table by then.
        m_threads.emplace(id, std::move(thread));
    } catch (const std::system_error& error) {
        // No thread to be had: the exchange did not start, and `ended` was
        // never taken by it.
        failLater(error.what(), std::move(*pending));
    }
}

void Exchanges::failLater(std::string error, Ended ended) {
    Outcome outcome;
    outcome.step = Outcome::Step::Connecting;
    outcome.kind = SockErrorKind::Other;
    outcome.error = std::move(error);
    QTimer::singleShot(0, this, [outcome = std::move(outcome), ended = std::move(ended)]() mutable {
        ended(std::move(outcome));
    });
}

void Exchanges::finish(quint64 id) {
    const auto found = m_threads.find(id);
    Q_ASSERT(found != m_threads.end());  // handed back once, by its own thread
    m_threads.erase(found);              // it ends right after handing back: joined here
}

}  // namespace secure_client
