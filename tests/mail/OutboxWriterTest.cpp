#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mail/AttachedOutbox.h"
#include "mail/Attachment.h"
#include "mail/FolderAdvice.h"
#include "mail/MessageFile.h"
#include "mail/OutboxWriter.h"
#include "tests/support/LogicSupport.h"

using namespace Qt::StringLiterals;
using namespace testing_support;

TEST(OutboxWriter, SavesAtTheSameMillisecondEachTakeTheirOwnName) {
    // Programs saving at once into one outbox, as scripts do while no
    // instance runs, with and without attachments: each message keeps a
    // file of its own, whole.
    const QDateTime now(QDate(2002, 5, 12), QTime(14, 30, 5, 457));
    const struct {
        std::function<void(const outbox_writer::Mail&)> save;
        std::size_t blocks;
    } savers[] = {
        {[&](const outbox_writer::Mail& mail) { outbox_writer::saveToOutbox(mail, now); }, 0},
        {[&](const outbox_writer::Mail& mail) {
             attached_outbox::saveToOutbox(mail, attachment::sourcesOf({QStringLiteral("a.bin")}),
                                           now);
         },
         1},
    };
    for (const auto& saver : savers) {
        const WorkFolder folder;
        folder.write(QStringLiteral("a.bin"), QByteArray(100000, 'a'));
        constexpr int kWriters = 8, kEach = 25;
        std::vector<std::thread> writers;
        std::atomic<int> failures = 0;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([w, &saver, &failures] {
                for (int i = 0; i < kEach; ++i) {
                    try {
                        saver.save(
                            {"10.0.0.1", QByteArray::number(w) + '/' + QByteArray::number(i), "b"});
                    } catch (const std::runtime_error&) {
                        ++failures;
                    }
                }
            });
        }
        for (std::thread& writer : writers) writer.join();
        EXPECT_EQ(failures, 0);
        QSet<QByteArray> subjects;
        const QStringList names = folder.files(QStringLiteral("outbox"));
        for (const QString& name : names) {
            QByteArrayList lines = message_file::splitLines(folder.read(u"outbox/"_s + name));
            subjects.insert(lines.value(1));
            lines.remove(0, 2);
            const attachment::Reading reading = attachment::read(lines);
            EXPECT_EQ(reading.blocks.size(), saver.blocks) << name.toStdString();
            EXPECT_FALSE(reading.anyDamaged()) << name.toStdString();
        }
        EXPECT_EQ(names.size(), kWriters * kEach) << names.join(u' ').toStdString();
        EXPECT_EQ(subjects.size(), kWriters * kEach);
    }
}

// A save that cannot be written says what went wrong and what to look at:
// the outbox that is missing, or, where it is there, what may have failed.
TEST(OutboxWriter, AFailedSaveSaysWhatToDo) {
    const QDateTime now(QDate(2002, 5, 12), QTime(14, 30, 5, 457));
    const outbox_writer::Mail mail{"10.0.0.2", "s", "cuerpo"};
    struct Case {
        const char* what;
        const char* outbox;  // "": none; else the folder it links to
        bool withGoneFile;
        QString advice;  // "%1": the working folder
    } cases[] = {
        {"no outbox", "", false, {}},
        {"no outbox, with a file", "", true, {}},
        // Nobody may make a file there, not even root.
        {"an outbox that takes no file", "/proc/self", false,
         QStringLiteral("Compruebe que puede escribir en %1/outbox y que el disco no está lleno.")},
        {"a file gone since it was chosen", nullptr, true,
         QStringLiteral("Compruebe que los adjuntos se pueden leer, que puede escribir en "
                        "%1/outbox y que el disco no está lleno.")},
    };
    for (const Case& c : cases) {
        const WorkFolder folder(c.outbox == nullptr);
        if (c.outbox != nullptr && *c.outbox != '\0') {
            ASSERT_TRUE(QFile::link(QString::fromLatin1(c.outbox),
                                    QDir(folder.path()).filePath(QStringLiteral("outbox"))));
        }
        const QString advice = c.advice.isEmpty() ? folder_advice::outboxAdvice(QDir::currentPath())
                                                  : c.advice.arg(QDir::currentPath());
        std::string error;
        try {
            if (c.withGoneFile)
                attached_outbox::saveToOutbox(
                    mail, {{QDir(folder.path()).filePath(QStringLiteral("ido.bin")), "ido.bin", 3}},
                    now);
            else
                outbox_writer::saveToOutbox(mail, now);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_TRUE(QString::fromStdString(error).endsWith(QStringLiteral("\n\n") + advice))
            << c.what << ": " << error;
    }
}
