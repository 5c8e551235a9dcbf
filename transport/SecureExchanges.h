#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/WorkerThread.h"
#include "transport/SecureClient.h"

// Private-channel exchanges that run beside each other, each on a worker
// thread of its own, their outcomes handed back through the event loop of
// the thread that owns them: a chat line reaches every user at once, and a
// silent one holds only its own post.
namespace secure_client {

class Exchanges : public QObject {
    Q_OBJECT
public:
    using Ended = std::function<void(Outcome)>;

    explicit Exchanges(QObject* parent = nullptr);
    // Ends every exchange still under way and waits for its thread; their
    // `ended` are not called.
    ~Exchanges() override;
    Exchanges(const Exchanges&) = delete;
    Exchanges& operator=(const Exchanges&) = delete;

    // Starts the exchange and returns at once. `ended` is called once with
    // how it went, from this object's event loop, never inside this call.
    void start(std::shared_ptr<secure_channel::Context> context, Settings settings,
               QList<Pair> pairs, Ended ended);

    // Exchanges whose outcome has not been handed back yet.
    qsizetype running() const { return static_cast<qsizetype>(m_threads.size()); }

private:
    void failLater(std::string error, Ended ended);
    void finish(quint64 id);

    quint64 m_nextId = 0;
    // Each exchange's thread; its stop, asked for as this object goes,
    // unwinds the exchange.
    std::unordered_map<quint64, std::unique_ptr<WorkerThread>> m_threads;
};

}  // namespace secure_client
