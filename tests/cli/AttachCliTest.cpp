#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTextStream>

#include "cli/AttachedMail.h"
#include "cli/CommandLine.h"
#include "cli/ui/InstanceService.h"
#include "mail/Attachment.h"
#include "mail/MessageFile.h"
#include "platform/Win1252.h"
#include "tests/support/AttachmentBlock.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using namespace testing_support;
using command_line::Mode;

namespace {

// The first user has this machine's own loopback address, so the window can post a message to
// itself. The second has a space in the name, which must stay one argument.
const QByteArray kUsers = "127.0.0.1 Yo mismo\n10.0.0.2 Maria Pia\n";

// The parser expects the program's name in front, as in argv, and would otherwise take the first
// option for it.
QStringList args(const QStringList& rest) {
    return QStringList{QStringLiteral("zaravu")} + rest;
}

// What one run of a command printed and returned.
struct Outcome {
    // Stays at -1 until a command returns, so a result that was never set cannot pass for success.
    int code = -1;
    QString out;
    QString err;
};

Outcome extract(const QString& message, const QString& folder) {
    Outcome run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.code = attached_mail::extract(message, folder, out, err);
    return run;
}

Outcome send(const WorkFolder& folder, const QStringList& arguments, const QString& body) {
    Outcome run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    // Goes through the real parser, so the command gets the same invocation as from a shell. The
    // check after it stops a mistyped case from passing as a refusal by the command itself.
    const command_line::Invocation invocation = command_line::parse(args(arguments));
    EXPECT_EQ(invocation.mode, Mode::Send);
    run.code = attached_mail::send(folder.path(), invocation, body, out, err);
    return run;
}

}  // namespace

TEST(AttachCommandLine, OptionsAreCheckedBeforeAnythingRuns) {
    // The attach option is valid only with a send, and extract takes a message and at most one
    // folder, with no option of another mode beside it. Each Invalid case breaks one of these
    // rules.
    struct Case {
        QStringList arguments;
        Mode mode;
    } cases[] = {
        {{u"--send"_s, u"--to"_s, u"Ana"_s, u"--subject"_s, u"s"_s, u"--attach"_s, u"a"_s,
          u"--attach"_s, u"b"_s},
         Mode::Send},
        {{u"--attach"_s, u"a"_s}, Mode::Invalid},
        {{u"--chat"_s, u"--to"_s, u"Ana"_s, u"--attach"_s, u"a"_s, u"hola"_s}, Mode::Invalid},
        {{u"--extract"_s, u"m.txt"_s}, Mode::Extract},
        {{u"--extract"_s, u"m.txt"_s, u"destino"_s}, Mode::Extract},
        {{u"--extract"_s}, Mode::Invalid},
        {{u"--extract"_s, u"a"_s, u"b"_s, u"c"_s}, Mode::Invalid},
        {{u"--extract"_s, u"m.txt"_s, u"--to"_s, u"Ana"_s}, Mode::Invalid},
        {{u"--extract"_s, u"m.txt"_s, u"--status"_s}, Mode::Invalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(command_line::parse(args(c.arguments)).mode, c.mode)
            << c.arguments.join(QLatin1Char(' ')).toStdString();
    const command_line::Invocation both =
        command_line::parse(args({u"--send"_s, u"--to"_s, u"Ana"_s, u"--subject"_s, u"s"_s,
                                  u"--attach"_s, u"a"_s, u"--attach"_s, u"b"_s}));
    // A repeated option adds to the list in the order given; it does not replace the earlier file.
    EXPECT_EQ(both.attachments, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    const command_line::Invocation into =
        command_line::parse(args({u"--extract"_s, u"m"_s, u"d"_s}));
    EXPECT_EQ(into.extractFile, QStringLiteral("m"));
    EXPECT_EQ(into.extractFolder, QStringLiteral("d"));
    // The bound is stated where the options are.
    EXPECT_TRUE(command_line::helpText(args({u"--help"_s})).contains(QStringLiteral("45 MiB")));
}

TEST(AttachCommandLine, ExtractWritesEachIntactFileOnce) {
    WorkFolder folder;
    QDir(folder.path()).mkpath(QStringLiteral("destino"));
    // The second name climbs out of the destination. Only its last part may be used, so the file
    // has to end up as destino/fuera.txt.
    folder.write(QStringLiteral("m.txt"), "10.0.0.2\r\nS\r\ntexto\r\n" +
                                              attachmentBlock("uno.txt", "1", "1") +
                                              attachmentBlock("../../fuera.txt", "2", "1"));
    const QString into = QDir(folder.path()).filePath(QStringLiteral("destino"));
    const Outcome first = extract(QDir(folder.path()).filePath(QStringLiteral("m.txt")), into);
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    // One line is printed for each file written.
    EXPECT_EQ(first.out.count(QLatin1Char('\n')), 2);
    EXPECT_EQ(folder.read(QStringLiteral("destino/uno.txt")), QByteArray("1"));
    EXPECT_EQ(folder.read(QStringLiteral("destino/fuera.txt")), QByteArray("2"));
    EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("fuera.txt"))));
    // Again: nothing is replaced.
    folder.write(QStringLiteral("destino/uno.txt"), "mio");
    // Both names are taken now. The run reports 1 and the user's own content, "mio", stays as it
    // was.
    const Outcome again = extract(QDir(folder.path()).filePath(QStringLiteral("m.txt")), into);
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(folder.read(QStringLiteral("destino/uno.txt")), QByteArray("mio"));
}

// One message gives at most kMaxBlocks files; the blocks past them stay
// text, and --extract says so with the code of a damaged block.
TEST(AttachCommandLine, ExtractWritesAtMostTheBoundOfFiles) {
    WorkFolder folder;
    QDir(folder.path()).mkpath(QStringLiteral("destino"));
    QByteArray message = "10.0.0.2\r\nS\r\n";
    for (qsizetype n = 0; n < attachment::kMaxBlocks + 3; ++n)
        message += attachmentBlock(QByteArray::number(n), "x", "1");
    folder.write(QStringLiteral("m.txt"), message);
    const QString into = QDir(folder.path()).filePath(QStringLiteral("destino"));
    const Outcome run = extract(QDir(folder.path()).filePath(QStringLiteral("m.txt")), into);
    EXPECT_EQ(run.code, attached_mail::kDamaged);
    EXPECT_EQ(run.out.count(QLatin1Char('\n')), attachment::kMaxBlocks);
    EXPECT_EQ(QDir(into).entryList(QDir::Files).size(), attachment::kMaxBlocks);
    EXPECT_TRUE(QFile::exists(QDir(into).filePath(QStringLiteral("999"))));
    EXPECT_FALSE(QFile::exists(QDir(into).filePath(QStringLiteral("1000"))));
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("3 bloques más quedan como texto: un mensaje lleva hasta 1.000 adjuntos. "
                       "No se extraen.")))
        << run.err.toStdString();
}

TEST(AttachCommandLine, ExtractSaysTwoForADamagedBlock) {
    WorkFolder folder;
    // The last argument has to agree with the content's length: "ok" goes with 2, while the single
    // byte "x" goes with 3 and makes that block damaged.
    folder.write(QStringLiteral("m.txt"), "10.0.0.2\r\nS\r\n" +
                                              attachmentBlock("bien.txt", "ok", "2") +
                                              attachmentBlock("mal.txt", "x", "3"));
    const Outcome run =
        extract(QDir(folder.path()).filePath(QStringLiteral("m.txt")), folder.path());
    EXPECT_EQ(run.code, attached_mail::kDamaged);
    EXPECT_TRUE(run.err.contains(QStringLiteral("mal.txt")));
    // A damaged block does not hold back the intact one before it, and nothing is written under
    // the damaged one's name, not even the part that came.
    EXPECT_EQ(folder.read(QStringLiteral("bien.txt")), QByteArray("ok"));
    EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("mal.txt"))));
    // A message that cannot be read gives 1, so a script can tell it from the 2 of a damaged
    // block.
    EXPECT_EQ(extract(QDir(folder.path()).filePath(QStringLiteral("nada.txt")), folder.path()).code,
              1);
}

TEST(AttachCommandLine, SendSavesTheMessageWithItsFilesOrNothing) {
    WorkFolder folder;
    // The recipient is given by name, and this list is where the name turns into an address.
    folder.write(QStringLiteral("users.cfg"), kUsers);
    folder.write(QStringLiteral("a.bin"), "AAA");
    const QString file = QDir(folder.path()).filePath(QStringLiteral("a.bin"));
    struct Case {
        QStringList arguments;
        int code;
        int saved;
    } cases[] = {
        {{u"--send"_s, u"--to"_s, u"Maria Pia"_s, u"--subject"_s, u"s"_s, u"--attach"_s, file},
         0,
         1},
        {{u"--send"_s, u"--to"_s, u"Nadie"_s, u"--subject"_s, u"s"_s, u"--attach"_s, file}, 2, 0},
        {{u"--send"_s, u"--to"_s, u"Maria Pia"_s, u"--subject"_s, u"s"_s, u"--attach"_s,
          file + u"x"_s},
         2,
         0},
    };
    // The second case names a recipient who is not in the list and the third a file, a.binx, that
    // does not exist. Both must return 2 and leave the outbox empty, with no message saved without
    // its file.
    for (const Case& c : cases) {
        const Outcome run = send(folder, c.arguments, QStringLiteral("cuerpo"));
        EXPECT_EQ(run.code, c.code) << run.err.toStdString();
        const QStringList saved = folder.files(QStringLiteral("outbox"));
        ASSERT_EQ(saved.size(), c.saved) << c.arguments.join(QLatin1Char(' ')).toStdString();
        if (saved.isEmpty()) continue;
        QByteArrayList lines = message_file::readLines("outbox\\" + win1252::fromUnicode(saved[0]));
        // The message is stored with the recipient's address in its first line, not the name that
        // was typed.
        EXPECT_EQ(lines.value(0), QByteArray("10.0.0.2"));
        // Takes off the address and the subject, since the attachment reader expects the body
        // alone.
        lines.remove(0, 2);
        const attachment::Reading reading = attachment::read(lines);
        EXPECT_EQ(reading.text, QByteArrayList{"cuerpo"});
        ASSERT_EQ(reading.blocks.size(), 1u);
        EXPECT_TRUE(reading.blocks[0].intact);
        // Empties the outbox again, because the next cases count its files and expect none.
        QFile::remove(QDir(folder.path()).filePath(QStringLiteral("outbox/") + saved[0]));
    }
}

// The running instance takes a message the command line saved, by its bare
// outbox name only.
TEST(AttachCommandLine, TheInstanceQueuesOnlyOutboxMessages) {
    BoxesHarness p({.usersCfg = kUsers, .fixedClock = true});
    InstanceService service(p.b().session());
    p.folder.write(QStringLiteral("outbox/m.txt"),
                   "127.0.0.1\r\nS\r\n" + attachmentBlock("a", "a", "1"));
    p.folder.write(QStringLiteral("outbox/msgout.wav"), "RIFF");
    for (const char* name : {"../users.cfg", "msgout.wav", "nada.txt", "outbox/m.txt", ""}) {
        const QJsonObject reply = service.handle({{QStringLiteral("op"), QStringLiteral("queue")},
                                                  {QStringLiteral("file"), QLatin1String(name)}});
        EXPECT_FALSE(reply.value(QStringLiteral("ok")).toBool()) << name;
    }
    const QJsonObject reply = service.handle({{QStringLiteral("op"), QStringLiteral("queue")},
                                              {QStringLiteral("file"), QStringLiteral("m.txt")}});
    EXPECT_TRUE(reply.value(QStringLiteral("ok")).toBool());
    // Posted to the window's own server: it arrives whole.
    ASSERT_TRUE(waitUntil([&] { return p.folder.files(QStringLiteral("inbox")).size() == 1; }));
    ASSERT_TRUE(p.waitSent());
    EXPECT_TRUE(p.folder.files(QStringLiteral("outbox")) ==
                QStringList{QStringLiteral("msgout.wav")});
    QByteArrayList lines = message_file::readLines(
        "inbox\\" + win1252::fromUnicode(p.folder.files(QStringLiteral("inbox"))[0]));
    lines.remove(0, 2);
    ASSERT_EQ(attachment::read(lines).blocks.size(), 1u);
    EXPECT_TRUE(attachment::read(lines).blocks[0].intact);
}
