#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "mail/SentFolder.h"
#include "tests/support/LogicSupport.h"

using namespace testing_support;

namespace {

constexpr char kName[] = "2002-05-12 @ 14.30'457.txt";
const QByteArray kBytes = "10.0.0.9\r\nReuni\xF3n\r\ncuerpo";
const QString kOutboxFile = QStringLiteral("outbox/") + QString::fromLatin1(kName);

}  // namespace

TEST(SentFolder, ADeliveredMessageMovesIntoEnviadosUnderItsOwnName) {
    const WorkFolder work;
    ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("enviados")));
    work.write(kOutboxFile, kBytes);
    work.write(QStringLiteral("outbox/msgout.wav"), "RIFF");

    const sent_folder::Retired retired = sent_folder::retire(QByteArray("outbox\\") + kName);
    EXPECT_TRUE(retired.left);
    EXPECT_EQ(retired.keptAs, QByteArray(kName));
    EXPECT_EQ(work.files(QStringLiteral("outbox")), QStringList{QStringLiteral("msgout.wav")});
    EXPECT_EQ(work.read(QStringLiteral("enviados/") + QString::fromLatin1(kName)), kBytes);
}

TEST(SentFolder, ATakenNameInEnviadosGivesAFreeVariantAndReplacesNothing) {
    const WorkFolder work;
    ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("enviados")));
    work.write(QStringLiteral("enviados/") + QString::fromLatin1(kName), "antes");
    work.write(QStringLiteral("enviados/2002-05-12 @ 14.30'457-2.txt"), "antes 2");
    work.write(kOutboxFile, kBytes);

    const sent_folder::Retired retired = sent_folder::retire(QByteArray("outbox\\") + kName);
    EXPECT_TRUE(retired.left);
    EXPECT_EQ(retired.keptAs, QByteArray("2002-05-12 @ 14.30'457-3.txt"));
    EXPECT_TRUE(work.files(QStringLiteral("outbox")).isEmpty());
    EXPECT_EQ(work.read(QStringLiteral("enviados/") + QString::fromLatin1(kName)),
              QByteArray("antes"));
    EXPECT_EQ(work.read(QStringLiteral("enviados/2002-05-12 @ 14.30'457-2.txt")),
              QByteArray("antes 2"));
    EXPECT_EQ(work.read(QStringLiteral("enviados/2002-05-12 @ 14.30'457-3.txt")), kBytes);
}

// Wherever the file cannot be kept, it is deleted: the outbox never keeps a
// delivered message, which the next pass would send again.
TEST(SentFolder, WhereItCannotBeKeptTheMessageIsDeleted) {
    // A folder on another file system than the working folder's.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/zaravu-sent-XXXXXX"));
    struct stat here {};
    struct stat there {};
    const bool otherDevice = elsewhere.isValid() && ::stat("/tmp", &here) == 0 &&
                             ::stat(QFile::encodeName(elsewhere.path()).constData(), &there) == 0 &&
                             here.st_dev != there.st_dev;
    struct Case {
        const char* what;
        std::function<void(const WorkFolder&)> prepare;
        QStringList enviados;  // what is under the name enviados afterwards
    } cases[] = {
        {"no enviados/", [](const WorkFolder&) {}, {}},
        {"enviados a file, not a folder",
         [](const WorkFolder& work) { work.write(QStringLiteral("enviados"), "no"); },
         {}},
        {"enviados/ on another file system: the rename fails",
         [&](const WorkFolder& work) {
             ASSERT_TRUE(otherDevice) << "no other file system at /dev/shm";
             ASSERT_TRUE(QFile::link(elsewhere.path(), work.path() + QStringLiteral("/enviados")));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WorkFolder work;
        c.prepare(work);
        work.write(kOutboxFile, kBytes);
        const QByteArray before = work.read(QStringLiteral("enviados"));

        const sent_folder::Retired retired = sent_folder::retire(QByteArray("outbox\\") + kName);
        EXPECT_TRUE(retired.left);
        EXPECT_TRUE(retired.keptAs.isEmpty());
        EXPECT_TRUE(work.files(QStringLiteral("outbox")).isEmpty());
        EXPECT_EQ(work.files(QStringLiteral("enviados")), c.enviados);
        EXPECT_EQ(work.read(QStringLiteral("enviados")), before);
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("enviados")));
}
