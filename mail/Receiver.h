#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <deque>
#include <map>
#include <utility>
#include <vector>

// Rebuilding messages from the pairs their senders post, one pair at a time,
// each peer address in a buffer of its own.
namespace receiver {

inline constexpr char kBeginMessage[] = "BeginMessage";
inline constexpr char kEndMessage[] = "EndMessage";
// One entry of three lines joined by lone line feeds.
inline constexpr char kCollisionBanner[] =
    "-------------------------------\n"
    "Colision en la red detectada ]cabecera desordenada o mezclada[\n"
    "-------------------------------";

struct Outcome {
    enum Kind {
        Collected,    // the pair's text went into its peer's buffer
        Discarded,    // a line of a message already dropped: its closing pair fails
        Stored,       // a closing pair: the message is in the inbox as `name`
        StoreFailed,  // a closing pair whose file could not be written
        Dropped,      // a closing pair of a message dropped: past its bounds, or a pair lost
        Refused,      // a closing pair refused for now: its peer's rate
        NoRoom,       // a closing pair refused for now: the disk's free margin
    };
    Kind kind = Collected;
    QByteArray name;  // the bare name the message was stored under
};

// What the buffers may hold. A live transmission never pauses between two
// pairs for longer than its client's waits (well under a minute), and its
// sender retries a broken one whole at the next five-minute pass: a buffer
// idle for ten minutes belongs to nobody and goes.
struct Limits {
    qsizetype messageBytes = qsizetype(64) << 20;  // one message, as stored
    qsizetype totalBytes = qsizetype(256) << 20;   // all open messages together
    int openMessages = 32;                         // peers with a message open
    int droppedMessages = 1024;                    // peers whose message was dropped
    qint64 idleMs = 10 * 60 * 1000;
    // Messages stored per peer in any minute: far more than anyone types or
    // a pass delivers (a week's backlog comes in one pass), far fewer than a
    // flood of bare closing pairs makes.
    int messagesPerMinute = 600;
    // What the inbox's file system must keep free once a message is in it:
    // the smaller of `freeBytes` and `freePercent` of its size, and likewise
    // of its inodes (where it counts them).
    qint64 freeBytes = qint64(64) << 20;
    qint64 freeInodes = 4096;
    int freePercent = 5;
};

// The inbox's file system as statvfs tells it.
struct DiskSpace {
    qint64 unit = 0;             // bytes per block
    qint64 blocks = 0;           // its size, in blocks
    qint64 availableBlocks = 0;  // free to a writer that is not root
    qint64 inodes = 0;           // 0: it counts none
    qint64 availableInodes = 0;
};
// Whether a message of `size` bytes, in a file of its own, leaves the margins
// of `limits` free on `disk`.
bool leavesMargin(const DiskSpace& disk, qsizetype size, const Limits& limits);

// The way a pair came: the plain wire, or the private channel, whose
// messages are kept apart from the plain ones of the same address.
enum class Channel { Plain, Private };

// The main window's `receiveBuffer`: one message in progress per peer
// address and channel. Within one such stream the three rules apply as they
// always have (collision, end of message, any other pair); streams never mix.
class ReceiveBuffers {
public:
    explicit ReceiveBuffers(const Limits& limits = {});

    // One pair (from-name `from`, text `text`) from the connection's address
    // `peer`, which stands for the sender wherever the rules use the address
    // the sender claims (empty: the claim is kept). A first pair that is no
    // opening pair starts a message whose line 0 is `peer`. A closing pair
    // writes the peer's message atomically into `inbox` (a system path with
    // its trailing backslash) under a safe, free name named from `now` when
    // the closing text gives none; the buffer is emptied whether the write
    // succeeded or not, since a failed one is sent again whole. `steadyMs`
    // is a monotonic time in milliseconds, for the idle bound. The pair
    // belongs to the message of `peer` on `channel` only.
    Outcome receivePair(const QByteArray& from, const QByteArray& text, const QByteArray& peer,
                        const QByteArray& inbox, const QDateTime& now, qint64 steadyMs,
                        Channel channel = Channel::Plain);
    // A pair of `peer` on `channel` was turned away or given up on before
    // it was taken. A message of that stream open now misses it: it is
    // dropped, so that its closing pair fails and nothing is stored under
    // its name; the sender's retry starts afresh.
    void pairLost(const QByteArray& peer, Channel channel, qint64 steadyMs);

    // Whether no peer has a message open.
    bool isEmpty() const { return m_open == 0; }
    int openCount() const { return m_open; }
    // The bytes held for a peer, as a closing pair would store them now.
    QByteArray bytesOf(const QByteArray& peer, Channel channel = Channel::Plain) const;
    qsizetype totalBytes() const { return m_totalBytes; }

private:
    // The bytes of one attempt, every entry followed by CR LF as the file
    // holds them: the first few hundred KiB in memory, the rest in a part
    // file of the inbox that only a complete message is renamed from. So
    // a message of tens of megabytes is never held whole, and nothing of
    // it has a message's name until it is stored.
    struct Spool {
        Spool() = default;
        Spool(Spool&& other) noexcept;
        Spool& operator=(Spool&& other) noexcept;
        Spool(const Spool&) = delete;
        Spool& operator=(const Spool&) = delete;
        ~Spool();
        void append(const char* data, qsizetype length, const QByteArray& folder);
        // Writes what memory holds to the part file, made in `folder` at the
        // first such write; `failed` when it cannot be.
        void flush(const QByteArray& folder);
        // `length` bytes from `offset` on; false when they cannot be read.
        bool readAt(qint64 offset, char* to, qsizetype length) const;
        bool startsWith(const Spool& prefix) const;
        QByteArray all() const;
        void discard();  // closes and removes the part file

        QByteArray pending;  // the bytes after those in the file
        QByteArray path;     // the part file's native path; empty while there is none
        int fd = -1;
        qint64 size = 0;      // every byte: in the file and pending
        bool failed = false;  // a write failed: this attempt cannot be stored
    };
    struct Message {
        QByteArray folder;  // the inbox where its part files go
        Spool bytes;        // the attempt now under way
        // Earlier attempts of this peer that an opening pair broke off, in
        // order, and the entries the collision rule puts in front of them.
        std::vector<Spool> aside;
        QByteArray front;
        qsizetype size = 0;  // what the collision rule would store: the bound's measure
        bool dropped = false;
        qint64 lastMs = 0;
    };
    using Stream = std::pair<QByteArray, Channel>;  // a peer address and its channel
    // The bytes a closing pair stores, by the collision rule.
    static Spool assembled(Message& message);
    bool refused(const QByteArray& peer, qint64 steadyMs);
    bool roomFor(const QByteArray& inbox, qsizetype size) const;
    Message& messageOf(const Stream& stream, qint64 steadyMs);
    void forgetIdle(qint64 steadyMs);
    void evictOldestOpen();
    void dropOldestDropped();
    void drop(Message& message);
    // Counts `size` more bytes for a message within its bounds; false when
    // it was dropped instead.
    bool grow(Message& message, qsizetype size);
    bool add(Message& message, const QByteArray& entry);
    static Outcome store(Spool& bytes, const QByteArray& inbox, const QByteArray& name);
    void erase(std::map<Stream, Message>::iterator at);

    Limits m_limits;
    std::map<Stream, Message> m_messages;
    int m_open = 0;
    int m_dropped = 0;
    qsizetype m_totalBytes = 0;
    qint64 m_lastSweepMs = 0;
    // Per peer, when its messages of the last minute were stored.
    std::map<QByteArray, std::deque<qint64>> m_stores;
};

}  // namespace receiver
