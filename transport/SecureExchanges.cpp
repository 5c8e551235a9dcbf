#include "transport/SecureExchanges.h"

#include <QTimer>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

#include "transport/SecureContext.h"

namespace secure_client {

Exchanges::Exchanges(QObject* parent)
    : QObject(parent), m_cancelFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Exchanges::~Exchanges() {
    if (m_cancelFd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_cancelFd, &one, sizeof one);
    }
    // What the threads hand back meanwhile is posted to this object and
    // dropped with it.
    for (auto& [id, thread] : m_threads) thread.join();
    if (m_cancelFd >= 0) ::close(m_cancelFd);
}

void Exchanges::start(std::shared_ptr<secure_channel::Context> context, Settings settings,
                      QList<Pair> pairs, Ended ended) {
    Q_ASSERT(context);
    if (m_cancelFd < 0) return failLater(std::strerror(errno), std::move(ended));
    const quint64 id = m_nextId++;
    try {
        std::thread thread([this, id, context = std::move(context), settings = std::move(settings),
                            pairs = std::move(pairs), ended = std::move(ended)]() mutable {
            secure_channel::blockBrokenPipe();
            Outcome outcome = run(*context, settings, pairs, m_cancelFd);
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
        // No thread to be had: the exchange did not start. `ended` was not
        // moved into a thread that never ran.
        failLater(error.what(), std::move(ended));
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
    found->second.join();                // it ends right after handing back
    m_threads.erase(found);
}

}  // namespace secure_client
