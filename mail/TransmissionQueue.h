#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <deque>
#include <functional>
#include <memory>

// Transmissions take turns on the one mail client. A post keeps the event
// loop running, so a click or the retry timer can ask for a transmission
// while another runs: the request waits in this queue, in order, and runs
// when the one before it has ended. Never two at once.
class TransmissionQueue {
public:
    // Transmits one outbox file (a system path); false when nothing more
    // should be sent (the program is ending).
    using Transmit = std::function<bool(const QByteArray& path)>;
    // The system paths of the outbox files, in the order a pass takes them.
    using ListFiles = std::function<QByteArrayList()>;
    // Run as a retry pass starts and as it ends; `wholeOutbox` is false for
    // a pass over one file.
    using PassEdge = std::function<void(bool wholeOutbox)>;

    TransmissionQueue(Transmit transmit, ListFiles listFiles, PassEdge passBegins,
                      PassEdge passEnds);
    ~TransmissionQueue();
    TransmissionQueue(const TransmissionQueue&) = delete;
    TransmissionQueue& operator=(const TransmissionQueue&) = delete;

    // Queues one file and, when nothing runs, transmits it before returning.
    void sendFile(const QByteArray& path);
    // Queues a retry pass over every outbox file, listed when the pass starts;
    // it skips files queued on their own or in transmission. A pass already
    // waiting makes a second one needless.
    void retryPass();
    // Queues a pass over one file, as the user asks from the outbox: it
    // remembers and puts back the status as a pass does. Nothing is queued
    // for a file already waiting or in transmission.
    void retryFile(const QByteArray& path);

    // While a hold is kept, no transmission starts; what is asked meanwhile
    // waits and runs when the last hold goes (from the releasing call). The
    // chat holds the queue while its line goes out: a message begun while
    // the line's posts wait would keep the chat's next post waiting until
    // the whole message was out.
    [[nodiscard]] std::shared_ptr<void> hold();

    bool busy() const { return m_running; }
    // Whether the file waits in the queue or is being transmitted.
    bool holds(const QByteArray& path) const;

private:
    struct Job {
        bool pass = false;
        QByteArray path;  // a pass's only file; empty: every outbox file
    };
    void run();
    bool transmitOne(const QByteArray& path);
    bool isQueuedFile(const QByteArray& path) const;

    Transmit m_transmit;
    ListFiles m_listFiles;
    PassEdge m_passBegins;
    PassEdge m_passEnds;
    std::deque<Job> m_jobs;
    QByteArray m_current;
    bool m_running = false;
    int m_holds = 0;
    // Cleared by the destructor: a transmission may outlive the queue's owner.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
