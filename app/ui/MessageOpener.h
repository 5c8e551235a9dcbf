#pragma once

#include <QByteArray>
#include <QObject>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "mail/Attachment.h"

class BackgroundWorker;

// Reads a message file and checks its attachment blocks for the reading
// view. A large one is read on a thread of its own, so that the window goes
// on painting and taking keys while some 40 MiB are read and decoded; the
// outcome comes back on this object's thread. Only the latest request is
// answered: a newer one, or cancel(), drops what an older one found.
class MessageOpener : public QObject {
    Q_OBJECT
public:
    // The body (the lines after the address and the subject) as the reading
    // view shows it, or why the file could not be read.
    struct Opened {
        QByteArray address;  // lines 0 and 1 of the file
        QByteArray subject;
        attachment::Reading reading;
        std::string error;  // empty when read
        // The file as it was when read (size, time, inode; all -1 without
        // one): a later look at it knows whether this still holds.
        std::array<qint64, 3> identity{-1, -1, -1};
    };
    using Done = std::function<void(const Opened&)>;

    // Up to this size a message is read at once: its blocks take a few
    // milliseconds to check.
    static constexpr qint64 kReadAtOnceBytes = qint64(1) << 20;

    explicit MessageOpener(QObject* parent = nullptr);
    ~MessageOpener() override;  // waits for a read under way; its answer is dropped

    // The message at `systemPath`, in this thread.
    static Opened read(const QByteArray& systemPath);
    // The same on the opener's thread; `done` is called later, from this
    // object's event loop, unless another request or cancel() came first.
    void open(const QByteArray& systemPath, Done done);
    void cancel();
    // What the reading view shows, kept for answering and forwarding it; it
    // stands for the file while the file's size, time and inode stay as
    // they were.
    void remember(const QByteArray& systemPath, const Opened& opened);
    const Opened* remembered(const QByteArray& systemPath) const;
    // A request whose answer (given or dropped) has not come back yet.
    bool busy() const { return m_outstanding > 0; }

private:
    std::unique_ptr<BackgroundWorker> m_worker;  // made on the first request
    QByteArray m_shownPath;
    Opened m_shown;
    quint64 m_latest = 0;
    int m_outstanding = 0;
};
