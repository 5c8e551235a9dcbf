#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// Transmissions take turns on the one mail client. A transmission is a job
// that runs beside the event loop, so a click or the retry timer can ask for
// a transmission while another runs: the request waits in this queue, in
// order, and starts when the one before it has ended. Never two at once.
class TransmissionQueue {
public:
    // Told once that a transmission has ended; false when nothing more
    // should be sent (the program is ending).
    using Ended = std::function<void(bool goOn)>;
    // Starts transmitting one outbox file (a system path) and calls `ended`
    // when it has ended, later from the event loop or before returning.
    using StartTransmit = std::function<void(const QByteArray& path, Ended ended)>;
    // The system paths of the outbox files, in the order a pass takes them.
    using ListFiles = std::function<QByteArrayList()>;
    // Run as a retry pass starts and as it ends; `wholeOutbox` is false for
    // a pass over one file.
    using PassEdge = std::function<void(bool wholeOutbox)>;

    TransmissionQueue(StartTransmit transmit, ListFiles listFiles, PassEdge passBegins,
                      PassEdge passEnds);
    ~TransmissionQueue();
    TransmissionQueue(const TransmissionQueue&) = delete;
    TransmissionQueue& operator=(const TransmissionQueue&) = delete;

    // Queues one file and, when nothing runs, starts its transmission.
    void sendFile(const QByteArray& path);
    // Queues a retry pass over every outbox file, listed when the pass starts;
    // it skips files queued on their own or in transmission. A pass already
    // waiting makes a second one needless.
    void retryPass();
    // Queues a pass over one file, as the user asks from the outbox: it
    // remembers and puts back the status as a pass does. Nothing is queued
    // for a file already waiting or in transmission.
    void retryFile(const QByteArray& path);

    // While a hold is kept, no transmission starts; what is asked meanwhile,
    // and the rest of a pass under way, waits and runs when the last hold
    // goes (from the releasing call). The chat holds the queue while its
    // line goes out: a message begun while the line's posts wait would keep
    // the chat's next post waiting until the whole message was out.
    [[nodiscard]] std::shared_ptr<void> hold();

    // Whether a transmission runs, or the queue is taking its next one.
    bool busy() const { return m_running; }
    // Whether the file waits in the queue or is being transmitted.
    bool holds(const QByteArray& path) const;

private:
    struct Job {
        bool pass = false;
        QByteArray path;  // a pass's only file; empty: every outbox file
    };
    // A pass under way: its files, and the next one to take.
    struct Pass {
        bool wholeOutbox = true;
        QByteArrayList files;
        qsizetype next = 0;
    };
    void run();
    std::optional<QByteArray> nextFile();
    void transmitted(quint64 id, bool goOn);
    bool isQueuedFile(const QByteArray& path) const;

    StartTransmit m_transmit;
    ListFiles m_listFiles;
    PassEdge m_passBegins;
    PassEdge m_passEnds;
    std::deque<Job> m_jobs;
    std::optional<Pass> m_pass;
    QByteArray m_current;         // the file in transmission
    quint64 m_transmission = 0;   // counts the transmissions started
    bool m_transmitting = false;  // one started has not ended yet
    bool m_starting = false;      // inside the call that starts it
    bool m_running = false;       // a transmission runs, or the next is being taken
    int m_holds = 0;
    // Cleared by the destructor: a transmission may outlive the queue's owner.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
