#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QSet>
#include <QString>

// Which inbox messages have not been read yet: estado/noleidos.txt of the
// working folder, which only this instance reads or writes. Only the unread
// names are kept, so a message the file does not name has been read: an
// inbox that was there before the state began reads as read, and the cost
// follows the unread messages, not the box. Without estado/ nothing is ever
// unread and nothing is written.
//
// The file: a first line that says what it is (kHeader), then one name a
// line, each ended by CR LF, oldest mark first. A name's bytes below 0x20,
// 0x7F and "%" are written as "%" and two upper-case hex digits, so that a
// name holding a line end stays one line. Anything else in the file (no
// header, a line that is no name, the half line a cut left) is skipped: at
// worst a message then reads as read.
class UnreadMarks {
public:
    static constexpr char kFolder[] = "estado";
    static constexpr char kFile[] = "noleidos.txt";
    static constexpr char kHeader[] = "# Zaravu: mensajes de inbox/ sin leer";
    // A file name is at most 255 bytes; a longer one is never marked.
    static constexpr qsizetype kMaxName = 255;
    // Names kept at most: past them the oldest mark goes (that message then
    // reads as read), so the file stays under some 7.7 MB however it was
    // filled.
    static constexpr qsizetype kMaxNames = 10000;
    // The most of the file that is read: the header and kMaxNames names of
    // kMaxName bytes, every byte escaped.
    static constexpr qint64 kMaxBytes =
        qint64{sizeof kHeader} + 2 + qint64{kMaxNames} * (qint64{kMaxName} * 3 + 2);

    // `workFolder`: the working folder's root, holding inbox/ and, where the
    // state is kept, estado/. The file is read here, once.
    explicit UnreadMarks(const QString& workFolder, qsizetype maxNames = kMaxNames);

    // Whether the working folder keeps the state (it has estado/).
    bool isKept() const { return m_kept; }
    bool isUnread(const QByteArray& name) const { return m_unread.contains(name); }
    qsizetype count() const { return m_unread.size(); }
    // The unread names, oldest mark first.
    const QByteArrayList& names() const { return m_order; }

    // A message stored by the receiver, or marked unread again by the user.
    // False when the file could not be written (the mark holds until the
    // program ends) or the folder keeps no state.
    bool markUnread(const QByteArray& name);
    // A message opened in the reading view.
    bool markRead(const QByteArray& name);
    // A message that left the box (deleted, moved away).
    bool forget(const QByteArray& name);
    // Forgets every name whose file is no longer in inbox/: one look per
    // unread name, none per message of the box.
    bool forgetGone();

    // The file's path, for the tests and the docs.
    QString path() const;

private:
    void load();
    bool save() const;
    bool drop(const QByteArray& name);

    QString m_root;
    qsizetype m_maxNames;
    bool m_kept = false;
    QByteArrayList m_order;  // oldest first
    QSet<QByteArray> m_unread;
};
