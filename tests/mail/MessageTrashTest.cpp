#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include "mail/MessageTrash.h"
#include "tests/support/LogicSupport.h"

using namespace testing_support;

namespace {

constexpr char kName[] = "2002-05-12 @ 14.30'457.txt";
const QByteArray kBytes = "10.0.0.9\r\nReuni\xF3n\r\ncuerpo\r\n";

// A desktop of the test's own: $HOME and $XDG_DATA_HOME in a temporary
// folder on the working folder's file system, so the trash used is the
// home trash there, $XDG_DATA_HOME/Trash.
class Desktop {
public:
    explicit Desktop(bool dataFolder = true)
        : m_home(qEnvironmentVariable("HOME")), m_data(qEnvironmentVariable("XDG_DATA_HOME")) {
        QDir(m_dir.path()).mkpath(QStringLiteral("home/data"));
        qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
        qputenv("XDG_DATA_HOME",
                QFile::encodeName(m_dir.filePath(dataFolder ? QStringLiteral("home/data")
                                                            : QStringLiteral("home/missing"))));
    }
    ~Desktop() {
        qputenv("HOME", QFile::encodeName(m_home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data));
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    QString trash(const QString& inside) const {
        return m_dir.filePath(QStringLiteral("home/data/Trash/") + inside);
    }
    QString root() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_home;
    QString m_data;
};

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(MessageTrash, ADeletedMessageGoesToTheTrashAndAnUndoBringsItBack) {
    const Desktop desktop;
    const WorkFolder work;
    work.write(QStringLiteral("inbox/") + QString::fromLatin1(kName), kBytes);
    const QString original =
        QFileInfo(work.path() + QStringLiteral("/inbox/") + QString::fromLatin1(kName))
            .absoluteFilePath();

    MessageTrash trash;
    ASSERT_TRUE(trash.remove("inbox\\", kName));
    EXPECT_TRUE(work.files(QStringLiteral("inbox")).isEmpty());
    // Where a file manager finds it: the file under files/, its record
    // under info/ naming where it was.
    EXPECT_EQ(readFile(desktop.trash(QStringLiteral("files/") + QString::fromLatin1(kName))),
              kBytes);
    const QByteArray info = readFile(desktop.trash(
        QStringLiteral("info/") + QString::fromLatin1(kName) + QStringLiteral(".trashinfo")));
    EXPECT_TRUE(info.startsWith("[Trash Info]\n")) << info.constData();
    // The path as it was, percent-encoded or not.
    const qsizetype at = info.indexOf("\nPath=");
    ASSERT_GE(at, 0) << info.constData();
    const QByteArray named = info.mid(at + 6, info.indexOf('\n', at + 1) - at - 6);
    EXPECT_EQ(QFile::decodeName(QByteArray::fromPercentEncoding(named)), original);
    EXPECT_TRUE(trash.canUndo());

    EXPECT_EQ(trash.undo(), (MessageTrash::Restored{"inbox\\", kName}));
    EXPECT_EQ(work.read(QStringLiteral("inbox/") + QString::fromLatin1(kName)), kBytes);
    EXPECT_TRUE(QDir(desktop.trash(QStringLiteral("files"))).isEmpty());
    EXPECT_TRUE(QDir(desktop.trash(QStringLiteral("info"))).isEmpty());
    // Only once.
    EXPECT_FALSE(trash.canUndo());
    EXPECT_EQ(trash.undo(), std::nullopt);
    EXPECT_EQ(work.read(QStringLiteral("inbox/") + QString::fromLatin1(kName)), kBytes);
}

TEST(MessageTrash, AnUndoIntoATakenNameTakesAFreeVariantAndReplacesNothing) {
    const Desktop desktop;
    const WorkFolder work;
    const QString name = QStringLiteral("outbox/") + QString::fromLatin1(kName);
    work.write(name, kBytes);
    MessageTrash trash;
    ASSERT_TRUE(trash.remove("outbox\\", kName));
    // A message of the same name came meanwhile.
    work.write(name, "otro\r\n");

    EXPECT_EQ(trash.undo(), (MessageTrash::Restored{"outbox\\", "2002-05-12 @ 14.30'457-2.txt"}));
    EXPECT_EQ(work.read(name), QByteArray("otro\r\n"));
    EXPECT_EQ(work.read(QStringLiteral("outbox/2002-05-12 @ 14.30'457-2.txt")), kBytes);
    EXPECT_TRUE(QDir(desktop.trash(QStringLiteral("info"))).isEmpty());
}

TEST(MessageTrash, WhatTheTrashNoLongerHoldsIsNotBroughtBack) {
    const Desktop desktop;
    const WorkFolder work;
    work.write(QStringLiteral("inbox/") + QString::fromLatin1(kName), kBytes);
    MessageTrash trash;
    ASSERT_TRUE(trash.remove("inbox\\", kName));
    // The user emptied the trash.
    ASSERT_TRUE(QDir(desktop.trash(QString())).removeRecursively());
    EXPECT_EQ(trash.undo(), std::nullopt);
    EXPECT_TRUE(work.files(QStringLiteral("inbox")).isEmpty());
}

TEST(MessageTrash, WithoutAUsableTrashTheMessageIsDeletedAndNothingCanBeUndone) {
    // The data folder the home trash belongs in does not exist, so no
    // trash can be made for the working folder's file system.
    const Desktop desktop(false);
    const WorkFolder work;
    work.write(QStringLiteral("inbox/") + QString::fromLatin1(kName), kBytes);
    work.write(QStringLiteral("inbox/otro.txt"), "otro\r\n");

    MessageTrash trash;
    EXPECT_TRUE(trash.remove("inbox\\", kName));
    EXPECT_EQ(work.files(QStringLiteral("inbox")), QStringList{QStringLiteral("otro.txt")});
    EXPECT_FALSE(trash.canUndo());
    EXPECT_EQ(trash.undo(), std::nullopt);
    EXPECT_EQ(work.files(QStringLiteral("inbox")), QStringList{QStringLiteral("otro.txt")});
    EXPECT_FALSE(QFileInfo::exists(desktop.root() + QStringLiteral("/home/missing")));
    // Nothing made in the trash's place beside the boxes.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("inbox"), QStringLiteral("outbox")}));
    // A message that is not there leaves nothing.
    EXPECT_FALSE(trash.remove("inbox\\", "nada.txt"));
}
