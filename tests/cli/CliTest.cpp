#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "chat/ui/DizeZuzuList.h"
#include "cli/CommandLine.h"
#include "cli/LocalChannel.h"
#include "cli/Outgoing.h"
#include "cli/TerminalText.h"
#include "cli/WorkFolder.h"
#include "cli/ui/InstanceService.h"
#include "mail/AddressBook.h"
#include "mail/OfficeBook.h"
#include "mail/OutboxWriter.h"
#include "platform/Clock.h"
#include "platform/Win1252.h"
#include "presence/PresenceMonitor.h"
#include "presence/PresenceState.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using namespace testing_support;
using command_line::Mode;

namespace {

// Puts a program name in front, as argv has it, so that the first real argument is not taken for
// the name.
QStringList args(const QStringList& rest) {
    return QStringList{QStringLiteral("zaravu")} + rest;
}

}  // namespace

// --- The options -------------------------------------------------------------

TEST(CommandLine, ModesAndValues) {
    struct Case {
        QStringList arguments;
        Mode mode;
    };
    const Case cases[] = {
        {{}, Mode::Run},
        {{u"--dir"_s, u"/tmp"_s}, Mode::Run},
        {{u"--user-folder"_s}, Mode::Run},
        {{u"--help"_s}, Mode::Help},
        {{u"-h"_s}, Mode::Help},
        {{u"--send"_s, u"--help"_s}, Mode::Help},
        {{u"--version"_s}, Mode::Version},
        {{u"--send"_s, u"--to"_s, u"Ana"_s, u"--subject"_s, u""_s}, Mode::Send},
        {{u"--send"_s, u"--to"_s, u"Ana"_s, u"--subject"_s, u"s"_s, u"--body-file"_s, u"b.txt"_s},
         Mode::Send},
        {{u"--chat"_s, u"--to"_s, u"Ana,Beto"_s, u"hola"_s, u"a"_s, u"todos"_s}, Mode::Chat},
        {{u"--status"_s, u"--dir"_s, u"/tmp"_s}, Mode::Status},
        {{u"--check"_s, u"10.0.0.1"_s}, Mode::Check},
        {{u"--find"_s, u"hola"_s}, Mode::Find},
        {{u"--find"_s, u""_s, u"--box"_s, u"outbox"_s}, Mode::Find},
        {{u"--trust"_s, u"10.0.0.1"_s}, Mode::Trust},
        {{u"--trust"_s, u"10.0.0.1"_s, u"SHA256:ab"_s}, Mode::Trust},
        {{u"--forget"_s, u"10.0.0.1"_s}, Mode::Forget},
        {{u"--discover"_s}, Mode::Discover},
        {{u"--discover"_s, u"--wait"_s, u"1"_s}, Mode::Discover},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command_line::parse(args(c.arguments)).mode, c.mode)
            << c.arguments.join(u' ').toStdString();
    }
    const command_line::Invocation chat = command_line::parse(
        args({u"--chat"_s, u"--to"_s, u"Ana,Beto"_s, u"hola"_s, u"a"_s, u"todos"_s}));
    EXPECT_EQ(chat.text, QStringLiteral("hola a todos"));
    EXPECT_EQ(chat.to, QStringLiteral("Ana,Beto"));
    const command_line::Invocation send = command_line::parse(
        args({u"--dir"_s, u"/x"_s, u"--send"_s, u"--to"_s, u"Ana"_s, u"--subject"_s, u"s"_s}));
    EXPECT_EQ(send.dir, QStringLiteral("/x"));
    EXPECT_TRUE(send.bodyFile.isEmpty());
    const command_line::Invocation inbox = command_line::parse(args({u"--find"_s, u"Caf\u00e9"_s}));
    EXPECT_EQ(inbox.find, QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(inbox.box, QStringLiteral("inbox"));
    EXPECT_EQ(command_line::parse(args({u"--box"_s, u"outbox"_s, u"--find"_s, u"x"_s})).box,
              QStringLiteral("outbox"));
    EXPECT_EQ(command_line::parse(args({u"--find"_s, u"x"_s, u"--box"_s, u"enviados"_s})).box,
              QStringLiteral("enviados"));
    // --trust takes the fingerprint the user compared after the address.
    const command_line::Invocation trust =
        command_line::parse(args({u"--trust"_s, u"10.0.0.1"_s, u"SHA256:ab"_s}));
    EXPECT_EQ(trust.target, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(trust.fingerprint, QStringLiteral("SHA256:ab"));
    EXPECT_EQ(command_line::parse(args({u"--forget"_s, u"10.0.0.1"_s})).target,
              QStringLiteral("10.0.0.1"));
    EXPECT_EQ(command_line::parse(args({u"--discover"_s})).waitSeconds, 3);
    EXPECT_EQ(command_line::parse(args({u"--discover"_s, u"--wait"_s, u"12"_s})).waitSeconds, 12);
}

TEST(CommandLine, ArgumentsThatMakeNoSenseAreRefusedWithAReason) {
    const QStringList cases[] = {
        {u"--bogus"_s},
        {u"--dir"_s},
        {u"--dir"_s, u""_s},
        {u"--dir"_s, u"/tmp"_s, u"--user-folder"_s},
        {u"--send"_s, u"--chat"_s, u"--to"_s, u"Ana"_s, u"--subject"_s, u"s"_s},
        {u"--status"_s, u"--check"_s, u"x"_s},
        {u"--send"_s, u"--subject"_s, u"s"_s},
        {u"--send"_s, u"--to"_s, u"Ana"_s},
        {u"--send"_s, u"--to"_s, u"Ana"_s, u"--subject"_s, u"s"_s, u"de"_s, u"mas"_s},
        {u"--chat"_s, u"--to"_s, u"Ana"_s},
        {u"--chat"_s, u"hola"_s},
        {u"--status"_s, u"--to"_s, u"Ana"_s},
        {u"--subject"_s, u"s"_s},
        {u"--body-file"_s, u"b"_s},
        {u"palabra"_s},
        {u"--find"_s},
        {u"--find"_s, u"x"_s, u"--box"_s, u"papelera"_s},
        {u"--box"_s, u"outbox"_s},
        {u"--find"_s, u"x"_s, u"--status"_s},
        {u"--find"_s, u"hola"_s, u"mundo"_s},
        {u"--trust"_s, u"10.0.0.1"_s, u"SHA256:ab"_s, u"mas"_s},
        {u"--forget"_s, u"10.0.0.1"_s, u"SHA256:ab"_s},
        {u"--forget"_s, u"10.0.0.1"_s, u"--trust"_s, u"10.0.0.1"_s},
        {u"--wait"_s, u"3"_s},
        {u"--discover"_s, u"--wait"_s, u"0"_s},
        {u"--discover"_s, u"--wait"_s, u"tres"_s},
        {u"--discover"_s, u"--status"_s},
    };
    for (const QStringList& c : cases) {
        const command_line::Invocation invocation = command_line::parse(args(c));
        EXPECT_EQ(invocation.mode, Mode::Invalid) << c.join(u' ').toStdString();
        EXPECT_TRUE(invocation.error.contains(QStringLiteral("zaravu --help")));
    }
}

TEST(CommandLine, HelpIsSpanishAndNamesEveryAgreedOption) {
    command_line::installSpanishTexts();
    const QString help = command_line::helpText(args({u"--help"_s}));
    EXPECT_TRUE(help.startsWith(QStringLiteral("Uso: zaravu [opciones]"))) << help.toStdString();
    for (const char* option :
         {"--help", "--version", "--dir <CARPETA>", "--user-folder", "--send", "--chat",
          "--to <NOMBRE|DIRECCION>", "--subject <TEXTO>", "--body-file <FICHERO>", "--status",
          "--check <DIRECCION|NOMBRE>", "--find <TEXTO>", "--box <inbox|outbox|enviados>",
          "--trust <DIRECCION>", "--forget <DIRECCION>", "Códigos de salida de --forget",
          "--discover", "--wait <SEGUNDOS>"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(option))) << option;
    EXPECT_TRUE(help.contains(QStringLiteral("Opciones:")));
    EXPECT_EQ(command_line::versionText(), QStringLiteral("zaravu 0.1"));
}

// --- What a script hands over -------------------------------------------------

namespace {

// Each entry is an address and then a name. Two oddities are on purpose: "Ana Alba" stands twice,
// and the last entry's address equals the second entry's name, which makes the order of the lookup
// visible.
const std::vector<address_book::Entry> kBook = {
    {"10.0.0.1", "Ana Alba"}, {"10.0.0.2", "Beto"}, {"10.0.0.3", "Ana Alba"}, {"Beto", "Caja"}};

}  // namespace

TEST(Outgoing, TheRecipientIsANameFirstThenAnAddress) {
    const std::pair<const char*, int> cases[] = {{"Ana Alba", 0}, {"10.0.0.3", 2},  {"Beto", 1},
                                                 {"Caja", 3},     {"ana alba", -1}, {"", -1}};
    // "Beto" gives 1, the entry of that name, although entry 3 has it as its address. "Ana Alba"
    // gives the first of the two, 0, so the second can be reached only by its address. The
    // comparison minds upper and lower case, and an empty text matches nobody: both give -1.
    for (const auto& [who, entry] : cases) EXPECT_EQ(outgoing::findEntry(kBook, who), entry) << who;
}

TEST(Outgoing, AMailBecomesTheComposersWindows1252Parts) {
    // The body mixes CR LF, a lone CR and a lone LF; all three must come out as one LF. The euro
    // sign and the curly quotes are in Windows-1252 but not in Latin-1, so a plain Latin-1
    // conversion would fail here.
    const outgoing::MailCheck check =
        outgoing::checkMail(kBook, QStringLiteral("Ana Alba"), QStringLiteral("Caf\u00e9 5 \u20ac"),
                            QStringLiteral("uno\r\ndos\rtres\n\u201ccuatro\u201d\n"));
    ASSERT_TRUE(check.mail) << check.refusal.toStdString();
    EXPECT_EQ(check.mail->address, QByteArray("10.0.0.1"));
    EXPECT_EQ(check.mail->subject, QByteArray("Caf\xE9 5 \x80"));
    // The literal is split after \x93 because a hex escape takes every hex digit that follows, and
    // the "c" of "cuatro" is one.
    EXPECT_EQ(check.mail->body, QByteArray("uno\ndos\ntres\n\x93"
                                           "cuatro\x94\n"));
}

TEST(Outgoing, CharactersBeyondTheCodePageGoAsReferences) {
    const outgoing::MailCheck check = outgoing::checkMail(
        kBook, QStringLiteral("Ana Alba"), QStringLiteral("Reunión 😀 Łódź"), u"Привет ✓"_s);
    ASSERT_TRUE(check.mail) << check.refusal.toStdString();
    EXPECT_EQ(check.mail->subject, QByteArray("Reuni\xF3n &#128512; &#321;\xF3"
                                              "d&#378;"));
    EXPECT_EQ(check.mail->body, QByteArray("&#1055;&#1088;&#1080;&#1074;&#1077;&#1090; &#10003;"));
    const outgoing::ChatCheck chat =
        outgoing::checkChat(kBook, QStringLiteral("Beto"), u"\U0001F600 &#321;"_s);
    EXPECT_TRUE(chat.refusal.isEmpty()) << chat.refusal.toStdString();
    EXPECT_EQ(chat.line, QByteArray("&#128512; &amp;#321;"));
    // 1111 of them fill a chat line to its last byte.
    EXPECT_TRUE(outgoing::checkChat(kBook, QStringLiteral("Beto"), u"\U0001F600"_s.repeated(1111))
                    .refusal.isEmpty());
}

namespace {

// A body whose message, as "10.0.0.1" and subject "s" with it, is stored
// in exactly `stored` bytes: lines of 9998 bytes, each stored with CR LF.
QString bodyStoredIn(qsizetype stored) {
    // Takes off the address line, 8 bytes and CR LF, and the subject line, 1 byte and CR LF. For a
    // total of 64 MiB, 67108864 bytes, that leaves 67108851 for the body.
    qsizetype left = stored - (8 + 2) - (1 + 2);
    QString body;
    body.reserve(left);
    // Each round uses up 10000 stored bytes, 9998 characters and a CR LF, which keeps lines under
    // the 9999 limit. From 67108851 it runs 6710 times and leaves 8851.
    while (left > 10000) {
        body += QString(9998, QLatin1Char('x')) + QLatin1Char('\n');
        left -= 10000;
    }
    // The last line has no "\n" here but is still stored with CR LF, hence the 2 taken off: 8851
    // bytes left make 8849 characters.
    return body + QString(left - 2, QLatin1Char('y'));
}

}  // namespace

TEST(Outgoing, RefusalsSayWhy) {
    const QString longLine(10000, QLatin1Char('x'));
    const QString fits(9999, QLatin1Char('x'));
    const QString emoji = QStringLiteral("\U0001F600");
    struct Case {
        QString to, subject, body;
        const char* says;  // empty: accepted
    };
    const Case cases[] = {
        {u"Nadie"_s, u"s"_s, u"b"_s, "no está en la libreta"},
        {u"Ana Alba"_s, u"s"_s, longLine, "más de 9999"},
        {u"Ana Alba"_s, longLine, u"b"_s, "más de 9999"},
        {u"Ana Alba"_s, u"s"_s, u"a\n"_s + longLine + u"\nb"_s, "más de 9999"},
        {u"Ana Alba"_s, u"s"_s, u"a\n"_s + fits + u"\nb"_s, ""},
        // A character beyond the code page is the nine bytes of its
        // reference, and the bound counts bytes: 1111 emoji fill a line.
        {u"Ana Alba"_s, u"s"_s, emoji.repeated(1111), ""},
        {u"Ana Alba"_s, u"s"_s, emoji.repeated(1111) + u"x"_s, "más de 9999"},
        {u"Ana Alba"_s, emoji.repeated(1110) + u"123456789"_s, u"b"_s, ""},
        {u"Ana Alba"_s, emoji.repeated(1110) + u"1234567890"_s, u"b"_s, "más de 9999"},
        {u"Ana Alba"_s, u"s"_s, QString(QChar(0xD83D)), "U+D83D"},  // half a character
        {u"Ana Alba"_s, u"uno\ndos"_s, u"b"_s, "saltos de línea"},
        {u"Ana Alba"_s, u"s"_s, QStringLiteral("antes") + QChar(0) + u"después"_s, "NUL"},
        {u"Ana Alba"_s, QStringLiteral("a") + QChar(0), u"b"_s, "NUL"},
        {u"Ana Alba"_s, u"s"_s, bodyStoredIn(outbox_writer::kMaxMessage), ""},
        {u"Ana Alba"_s, u"s"_s, bodyStoredIn(outbox_writer::kMaxMessage + 1), "64 MiB"},
    };
    for (const Case& c : cases) {
        const outgoing::MailCheck check = outgoing::checkMail(kBook, c.to, c.subject, c.body);
        if (*c.says == '\0') {
            EXPECT_TRUE(check.mail) << check.refusal.toStdString();
        } else {
            EXPECT_FALSE(check.mail) << c.says;
            EXPECT_TRUE(check.refusal.contains(QString::fromUtf8(c.says)))
                << check.refusal.toStdString();
        }
    }
    EXPECT_FALSE(outgoing::decodeUtf8("bien \xC3\xA9"
                                      " mal \xC3")
                     .has_value());
}

TEST(Outgoing, ABodyIsReadUpToTheBoundAndOneByteMore) {
    // A device that never ends.
    QFile endless(QStringLiteral("/dev/zero"));
    ASSERT_TRUE(endless.open(QIODevice::ReadOnly));
    QString error;
    const std::optional<QByteArray> read = outgoing::readBounded(endless, &error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), outbox_writer::kMaxMessage + 1);
    QBuffer small;
    small.setData("corto");
    small.open(QIODevice::ReadOnly);
    EXPECT_EQ(outgoing::readBounded(small, &error), QByteArray("corto"));
}

TEST(Outgoing, AChatLineGoesToEachNamedUserOnceInListOrder) {
    const outgoing::ChatCheck check = outgoing::checkChat(
        kBook, QStringLiteral("Caja, Ana Alba,10.0.0.1"), QStringLiteral("hola"));
    EXPECT_TRUE(check.refusal.isEmpty()) << check.refusal.toStdString();
    EXPECT_EQ(check.recipients, (std::vector<int>{0, 3}));
    EXPECT_EQ(check.line, QByteArray("hola"));
    for (const auto& [to, text] :
         std::vector<std::pair<QString, QString>>{{u"Ana Alba,Nadie"_s, u"hola"_s},
                                                  {u"Ana Alba,"_s, u"hola"_s},
                                                  {u"Beto"_s, u""_s},
                                                  {u"Beto"_s, u"dos\nlineas"_s},
                                                  {u"Beto"_s, QString(QChar(0xD83D))},
                                                  {u"Beto"_s, u"\U0001F600"_s.repeated(1112)}}) {
        EXPECT_FALSE(outgoing::checkChat(kBook, to, text).refusal.isEmpty()) << to.toStdString();
    }
}

// --- The user folder ------------------------------------------------------------

TEST(UserFolder, FirstStartPreparesItAndLaterStartsReplaceNothing) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // No office book, whatever this machine's /etc holds.
    qputenv(office_book::kPathVariable, (data.path() + QStringLiteral("/none")).toUtf8());
    const QString folder = work_folder::userFolderPath();
    EXPECT_EQ(folder, data.path() + QStringLiteral("/zaravu"));
    QString error;
    ASSERT_TRUE(work_folder::prepareUserFolder(folder, &error)) << error.toStdString();
    QDir dir(folder);
    for (const char* sound : {"inbox/newmsg.wav", "outbox/msgout.wav", "outbox/msgfail.wav"}) {
        QFile copy(dir.filePath(QLatin1String(sound)));
        QFile asset(QStringLiteral(ZARAVU_SOURCE_DIR "/assets/sounds/") +
                    QFileInfo(QLatin1String(sound)).fileName());
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << sound;
        ASSERT_TRUE(asset.open(QIODevice::ReadOnly)) << sound;
        EXPECT_EQ(copy.readAll(), asset.readAll()) << sound;
    }
    // And chat/, where the chat keeps its history by day, and enviados/,
    // where delivered messages are kept.
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("chat"))).isDir());
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("enviados"))).isDir());
    // And estado/, where the inbox's unread marks are kept.
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("estado"))).isDir());
    // The example names nobody until the user writes a line, and says how.
    EXPECT_TRUE(address_book::LoadUsers(dir.filePath(QStringLiteral("users.cfg"))).empty());
    QFile users(dir.filePath(QStringLiteral("users.cfg")));
    ASSERT_TRUE(users.open(QIODevice::ReadWrite));
    EXPECT_TRUE(users.readAll().startsWith('#'));
    users.write("10.0.0.9 Mio\n");
    users.close();
    QFile::remove(dir.filePath(QStringLiteral("outbox/msgfail.wav")));
    ASSERT_TRUE(work_folder::prepareUserFolder(folder, &error));
    EXPECT_EQ(address_book::LoadUsers(dir.filePath(QStringLiteral("users.cfg"))).size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("outbox/msgfail.wav"))));
    EXPECT_TRUE(work_folder::startupNotes(folder).isEmpty());
    qunsetenv("XDG_DATA_HOME");
    qunsetenv(office_book::kPathVariable);
}

TEST(UserFolder, AnOfficeBookMakesTheNewUsersCfgAndCountsForTheUsersFolderOnly) {
    QTemporaryDir data;
    const QString office = data.path() + QStringLiteral("/office.cfg");
    QFile file(office);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Saved by the administrator's editor in UTF-8 ("Almacén").
    file.write("10.0.0.1 Sala Norte\r\n10.0.0.2 Almac\xC3\xA9n\r\n");
    file.close();
    qputenv(office_book::kPathVariable, office.toUtf8());
    const QString folder = data.path() + QStringLiteral("/zaravu");
    QString error;
    ASSERT_TRUE(work_folder::prepareUserFolder(folder, &error)) << error.toStdString();
    const QString users = QDir(folder).filePath(QStringLiteral("users.cfg"));
    EXPECT_TRUE(address_book::LoadUsers(users).empty());
    QFile made(users);
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    const QByteArray text = made.readAll();
    // In UTF-8 too, as the user's editor shows it.
    EXPECT_TRUE(text.contains("\n# 10.0.0.1 Sala Norte\n# 10.0.0.2 Almac\xC3\xA9n\n"));
    EXPECT_FALSE(text.contains("192.168.1.10")) << "not the example";
    // The office names somebody: nothing to say in the user's folder; a
    // plain folder with the same file has an empty book.
    EXPECT_TRUE(work_folder::startupNotes(folder, true).isEmpty());
    EXPECT_EQ(work_folder::startupNotes(folder, false).size(), 1);
    qunsetenv(office_book::kPathVariable);
}

TEST(UserFolder, WhatIsMissingIsNamedWithItsFolderAndWhatToDo) {
    QTemporaryDir folder;
    const QStringList notes = work_folder::startupNotes(folder.path());
    // An empty folder lacks three things, and the notes come in a fixed order: inbox, outbox,
    // users.cfg. Checked fatally, because the lines below index the list.
    ASSERT_EQ(notes.size(), 3);
    EXPECT_TRUE(notes[0].contains(folder.path() + QStringLiteral("/inbox")));
    EXPECT_TRUE(notes[0].contains(QStringLiteral("mkdir")));
    EXPECT_TRUE(notes[1].contains(folder.path() + QStringLiteral("/outbox")));
    EXPECT_TRUE(notes[2].contains(folder.path() + QStringLiteral("/users.cfg")));
    EXPECT_TRUE(notes[2].contains(QStringLiteral("un espacio y su nombre")));
}

// --- The local socket's bounds ---------------------------------------------------

namespace {

// A server on a socket of a temporary folder, answering what it was asked.
struct Channel {
    Channel() {
        QString error;
        // Not an ASSERT: gtest's fatal assertions return from the function, which does not compile
        // in a constructor. The same holds for exchange below, which returns a value.
        EXPECT_TRUE(server.listen(dir.filePath(QStringLiteral("s")), &error))
            << error.toStdString();
    }
    // Writes the chunks, one event round apart, and waits for the reply line.
    QJsonObject exchange(const QByteArrayList& chunks) {
        // The client lives in the server's thread, so every wait here must let events run; a
        // blocking wait would also stop the server that has to answer.
        QLocalSocket socket;
        socket.connectToServer(server.fullServerName());
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }));
        QByteArray reply;
        for (const QByteArray& chunk : chunks) {
            socket.write(chunk);
            // Sends the chunk out completely and gives the server a turn, so that the chunks are
            // not gathered into one write and the request really comes in pieces.
            waitUntil([&] { return socket.bytesToWrite() == 0; });
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(waitUntil([&] {
            // The reply may come in pieces as well, so it is gathered until its "\n" arrives.
            reply += socket.readAll();
            return reply.contains('\n');
        }));
        return QJsonDocument::fromJson(reply.left(reply.indexOf('\n'))).object();
    }
    // The order of these members matters: dir is built from tmp, and since members are destroyed
    // in reverse, the server is gone before its folder is removed.
    QTemporaryDir tmp;
    QDir dir{tmp.path()};
    int handled = 0;
    QByteArray payload;
    // Counts the requests and keeps the last payload, so a test can tell a request refused by the
    // server itself, which leaves handled as it was, from one that reached the handler.
    local_channel::Server server{[this](const QJsonObject& request, const QByteArray& bytes) {
        ++handled;
        payload = bytes;
        return QJsonObject{{u"ok"_s, true}, {u"echo"_s, request.value(u"op"_s)}};
    }};
};

}  // namespace

TEST(LocalChannel, ARequestInPiecesIsAnsweredWhole) {
    Channel channel;
    // The cuts fall inside the object and inside a string, so no piece is valid JSON by itself;
    // the "\n" is what ends the request.
    const QJsonObject reply = channel.exchange({"{\"op\":", "\"st", "atus\"}\n"});
    EXPECT_EQ(reply.value(u"echo"_s).toString(), QStringLiteral("status"));
    EXPECT_EQ(channel.handled, 1);
}

TEST(LocalChannel, OversizedAndMalformedRequestsAreRefusedAndTheServerGoesOn) {
    Channel channel;
    // The value alone is as long as the bound, so the whole line is past it. Below it is sent in
    // two parts, the first still under the bound, so the refusal has to come from the total and
    // not from one piece.
    const QByteArray big = "{\"op\":\"" + QByteArray(local_channel::kMaxRequest, 'x') + "\"}\n";
    // One byte over the bound, its "\n" included.
    QByteArray over = "{\"op\":\"show\",\"pad\":\"\"}";
    // Two before the end is between the empty quotes of "pad". The object is 22 bytes long, so
    // kMaxRequest - 22 bytes of padding make it exactly kMaxRequest, and the "\n" added below is
    // the one byte over.
    over.insert(over.size() - 2, QByteArray(local_channel::kMaxRequest - over.size(), 'p'));
    // payloadBytes must be a whole number that is not negative, given as a number and not as text,
    // and at most 64 MiB: 67108865 is one byte more. The request must be an object, and its op a
    // string.
    const std::pair<QByteArrayList, const char*> cases[] = {
        {{big.left(600000), big.mid(600000)}, "1 MiB"},
        {{over + '\n'}, "1 MiB"},
        {{"{\"op\":\"send\",\"payloadBytes\":-1}\n"}, "mal formada"},
        {{"{\"op\":\"send\",\"payloadBytes\":2.5}\n"}, "mal formada"},
        {{"{\"op\":\"send\",\"payloadBytes\":\"3\"}\n"}, "mal formada"},
        {{"{\"op\":\"send\",\"payloadBytes\":67108865}\n"}, "64 MiB"},
        {{"no es json\n"}, "mal formada"},
        {{"[1,2]\n"}, "mal formada"},
        {{"{\"op\":7}\n"}, "mal formada"},
    };
    for (const auto& [chunks, says] : cases) {
        // Each case opens a new connection to the same server, so a refusal that left the server
        // unusable would show in the next case.
        const QJsonObject reply = channel.exchange(chunks);
        EXPECT_FALSE(reply.value(u"ok"_s).toBool()) << says;
        EXPECT_TRUE(reply.value(u"error"_s).toString().contains(QLatin1String(says)))
            << reply.value(u"error"_s).toString().toStdString();
    }
    // None of the refused requests got as far as the handler.
    EXPECT_EQ(channel.handled, 0);
    EXPECT_TRUE(channel.exchange({"{\"op\":\"show\"}\n"}).value(u"ok"_s).toBool());
    // Exactly at the bound, the "\n" included, a request is still read.
    QByteArray fits = "{\"op\":\"show\",\"pad\":\"\"}";
    // One byte of padding less than above, which leaves room for the "\n": the line is now exactly
    // kMaxRequest long.
    fits.insert(fits.size() - 2, QByteArray(local_channel::kMaxRequest - fits.size() - 1, 'p'));
    EXPECT_TRUE(channel.exchange({fits + '\n'}).value(u"ok"_s).toBool());
}

TEST(LocalChannel, APayloadPastTheRequestBoundReachesTheHandlerWhole) {
    Channel channel;
    // Three times the request's bound, in pieces, right after its line.
    QByteArray body(3 * local_channel::kMaxRequest, 'b');
    // Different first and last bytes, so that a payload shifted by one or cut at either end does
    // not compare equal.
    body[0] = 'a';
    body[body.size() - 1] = 'z';
    // payloadBytes counts just the bytes after the line's "\n", not the line itself.
    const QByteArray head =
        "{\"op\":\"send\",\"payloadBytes\":" + QByteArray::number(body.size()) + "}\n";
    // The first chunk carries the line and the payload's first 10 bytes, so the server must keep
    // what follows the "\n" in the same read. The other two bring 2000000 bytes and the rest.
    const QJsonObject reply =
        channel.exchange({head + body.left(10), body.mid(10, 2000000), body.mid(2000010)});
    EXPECT_TRUE(reply.value(u"ok"_s).toBool()) << reply.value(u"error"_s).toString().toStdString();
    EXPECT_EQ(channel.payload, body);
    // The client's side sends it so too; it blocks, so it runs beside
    // the server's event loop.
    local_channel::CallResult called;
    std::atomic<bool> done = false;
    std::thread client([&] {
        // Nothing here gives payloadBytes; call adds what the server needs to take the three bytes
        // after the request.
        called = local_channel::call(channel.server.fullServerName(),
                                     QJsonObject{{u"op"_s, u"send"_s}}, QByteArray("dos"));
        done = true;
    });
    // Joining straight away would hang: this thread's event loop has to run for the server to
    // answer the client. Once done is set the join is short, and called may be read, since the
    // thread that wrote it has ended.
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
    client.join();
    EXPECT_EQ(called.kind, local_channel::CallResult::Answered);
    EXPECT_EQ(channel.payload, QByteArray("dos"));
    // One request from each half of the test.
    EXPECT_EQ(channel.handled, 2);
}

TEST(LocalChannel, TheSocketIsReadableAndWritableByItsUserOnly) {
    Channel channel;
    const QFileInfo socket(channel.server.fullServerName());
    // Qt reports the owner's rights twice, as Owner and as User when the file belongs to the
    // current user. Together this is mode 0600: nothing for the group or others.
    EXPECT_EQ(socket.permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // Different work folders give different sockets, so an instance in one folder does not answer
    // for another.
    EXPECT_TRUE(local_channel::socketName(QStringLiteral("/a")) !=
                local_channel::socketName(QStringLiteral("/b")));
}

namespace {

// XDG_RUNTIME_DIR and TMPDIR set for the test's life.
struct Environment {
    Environment(const QString& runtime, const QString& temporary)
        : oldRuntime(qgetenv("XDG_RUNTIME_DIR")), oldTemporary(qgetenv("TMPDIR")) {
        // An empty runtime path stands for having no XDG_RUNTIME_DIR; the cases below rely on
        // that.
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        qputenv("TMPDIR", temporary.toUtf8());
    }
    // The variables belong to the whole process, so the tests that follow need the old values
    // back.
    ~Environment() {
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qputenv("TMPDIR", oldTemporary);
    }
    QByteArray oldRuntime, oldTemporary;
};

QFile::Permissions modeOf(const QString& path) {
    return QFileInfo(path).permissions();
}

// Mode 0700 as Qt reports it for a folder of the current user, with the Owner and the User flags
// both set.
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

}  // namespace

TEST(LocalChannel, TheSocketFolderIsThisUsersOwnWithMode0700OrNone) {
    struct Case {
        const char* what;
        QFile::Permissions runtimeMode;  // empty: no XDG_RUNTIME_DIR
        std::function<void(const QString& fallback)> prepare;
        // At most one of the two is true. Both false means that no folder is acceptable, and then
        // socketName must give an empty name and a reason.
        bool runtimeUsed;
        bool fallbackUsed;
    };
    // The effective user's id is part of the fallback folder's name, so users sharing one
    // temporary folder do not share the socket's.
    const QString uid = QString::number(geteuid());
    // A runtime folder that others may enter is passed over for the fallback. A fallback that
    // already exists is taken as found or not at all: one open to others, a link, even to a
    // private folder, and a plain file all end in a refusal, and none is repaired.
    const Case cases[] = {
        {"a private XDG_RUNTIME_DIR", kOwnerOnly, [](const QString&) {}, true, false},
        {"no XDG_RUNTIME_DIR: the fallback is made", {}, [](const QString&) {}, false, true},
        {"an XDG_RUNTIME_DIR others may enter", kOwnerOnly | QFile::ReadOther | QFile::ExeOther,
         [](const QString&) {}, false, true},
        {"the fallback made by someone else's rules (0755)",
         {},
         [](const QString& fallback) {
             QDir().mkpath(fallback);
             QFile::setPermissions(fallback, kOwnerOnly | QFile::ReadOther | QFile::ExeOther);
         },
         false,
         false},
        {"the fallback a link to a private folder",
         {},
         [](const QString& fallback) {
             // The link's target is a private folder of this user, so it is the link itself that
             // must be refused.
             QDir().mkpath(fallback + QStringLiteral("-real"));
             QFile::setPermissions(fallback + QStringLiteral("-real"), kOwnerOnly);
             QFile::link(fallback + QStringLiteral("-real"), fallback);
         },
         false,
         false},
        {"the fallback a plain file",
         {},
         [](const QString& fallback) {
             QFile file(fallback);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         false,
         false},
    };
    for (const Case& c : cases) {
        QTemporaryDir tmp;
        const QString runtime = tmp.filePath(QStringLiteral("run"));
        const QString temporary = tmp.filePath(QStringLiteral("tmp"));
        QDir().mkpath(temporary);
        // Only cases with a mode get a runtime folder. The mode is set after mkpath, because the
        // mode of a new folder also depends on the process's umask.
        if (c.runtimeMode != QFile::Permissions()) {
            QDir().mkpath(runtime);
            QFile::setPermissions(runtime, c.runtimeMode);
        }
        // Has to be the path that socketName itself builds under TMPDIR; otherwise what prepare
        // plants would not be in its way.
        const QString fallback = QDir(temporary).filePath(QStringLiteral("zaravu-") + uid);
        c.prepare(fallback);
        // Lives until the end of the round, so each case starts from the process's own
        // environment.
        const Environment environment(c.runtimeMode != QFile::Permissions() ? runtime : QString(),
                                      temporary);
        QString error;
        const QString name = local_channel::socketName(QStringLiteral("/w"), &error);
        if (c.runtimeUsed) {
            EXPECT_EQ(QFileInfo(name).path(), runtime) << c.what;
        } else if (c.fallbackUsed) {
            EXPECT_EQ(QFileInfo(name).path(), fallback) << c.what;
            // A fallback made by socketName must be private from the start, since it lies where
            // other users can write too.
            EXPECT_EQ(modeOf(fallback), kOwnerOnly) << c.what;
        } else {
            EXPECT_TRUE(name.isEmpty()) << c.what << ": " << name.toStdString();
            // The reason names the folder, so the user can see which one to put right.
            EXPECT_TRUE(error.contains(fallback)) << c.what << ": " << error.toStdString();
        }
    }
}

TEST(LocalChannel, AFileThatIsNoSocketOfThisUserIsNeitherUsedNorRemoved) {
    QTemporaryDir tmp;
    const QString path = QDir(tmp.path()).filePath(QStringLiteral("s"));
    {
        // The inner block closes the file, so its content is on disk before the socket code meets
        // it.
        QFile planted(path);
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write("planted");
    }
    const local_channel::CallResult called =
        local_channel::call(path, QJsonObject{{u"op"_s, u"status"_s}});
    // To the caller a plain file at the socket's path is the same as no running instance, but a
    // warning naming the path says why.
    EXPECT_EQ(called.kind, local_channel::CallResult::NoInstance);
    EXPECT_TRUE(called.warning.contains(path)) << called.warning.toStdString();
    local_channel::Server server{
        [](const QJsonObject&, const QByteArray&) { return QJsonObject(); }};
    QString error;
    // The server does not clear the path to make room for itself: listening fails, and the content
    // read below shows that the file was left alone.
    EXPECT_FALSE(server.listen(path, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    QFile planted(path);
    ASSERT_TRUE(planted.open(QIODevice::ReadOnly));
    EXPECT_EQ(planted.readAll(), QByteArray("planted"));
}

// --- The instance's side: as a click on "&Enviar" ---------------------------------

namespace {

// The main window posting mail to its own server, and its service.
struct Instance : BoxesHarness {
    explicit Instance(const QByteArray& users = "127.0.0.1 Yo mismo\n", quint16 peerMailPort = 0)
        : BoxesHarness({.usersCfg = users, .peerMailPort = peerMailPort, .fixedClock = true}),
          service(std::make_unique<InstanceService>(boxes->session())) {}
    ~Instance() override {
        service.reset();
        boxes.reset();
    }
    QByteArray onlyFile(const QString& box) {
        const QStringList names = folder.files(box);
        return names.size() == 1 ? folder.read(box + u"/"_s + names.first()) : QByteArray();
    }
    std::vector<QByteArray> tips() const {
        std::vector<QByteArray> seen;
        for (const auto& call : icon.calls) seen.push_back(call.tip);
        return seen;
    }

    std::unique_ptr<InstanceService> service;
};

}  // namespace

TEST(InstanceService, ASentMessageGoesAsAClickOnEnviarWouldSendIt) {
    const QString subject = QStringLiteral("Caf\u00e9 \u20ac");
    const QString body = QStringLiteral("l\u00ednea 1\n\nl\u00ednea 3\n");
    QByteArray clicked, clickedInbox;
    std::vector<QByteArray> clickedTips;
    QByteArrayList clickedSounds;
    {
        Instance by;
        by.boxes->ActiveImage1Click(nullptr);
        BoxesPage(*by.boxes).para()->setCurrentIndex(0);
        BoxesPage(*by.boxes).asunto()->setText(subject);
        BoxesPage(*by.boxes).Mensaje()->setPlainText(body);
        QTest::mouseClick(BoxesPage(*by.boxes).Enviar(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return by.folder.files(u"inbox"_s).size() == 1; }));
        ASSERT_TRUE(waitUntil([&] { return by.folder.files(u"outbox"_s).isEmpty(); }));
        clickedInbox = by.onlyFile(u"inbox"_s);
        clickedTips = by.tips();
        clickedSounds = by.sound.played;
    }
    Instance by;
    // Held at the moment of saving: the file the click would have written.
    const QJsonObject reply = by.service->handle({{u"op"_s, u"send"_s},
                                                  {u"to"_s, u"Yo mismo"_s},
                                                  {u"subject"_s, subject},
                                                  {u"body"_s, body}});
    ASSERT_TRUE(reply.value(u"ok"_s).toBool()) << reply.value(u"error"_s).toString().toStdString();
    EXPECT_TRUE(
        reply.value(u"message"_s).toString().contains(u"outbox/2002-05-12 @ 14.30'457.txt"_s));
    clicked = by.folder.read(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"));
    EXPECT_EQ(clicked, QByteArray("127.0.0.1\r\nCaf\xE9 \x80\r\nl\xEDnea 1\r\n\r\nl\xEDnea 3\r\n"));
    ASSERT_TRUE(waitUntil([&] { return by.folder.files(u"inbox"_s).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return by.folder.files(u"outbox"_s).isEmpty(); }));
    EXPECT_EQ(by.onlyFile(u"inbox"_s), clickedInbox);
    EXPECT_EQ(by.tips(), clickedTips);
    EXPECT_EQ(by.sound.played, clickedSounds);
}

TEST(InstanceService, RefusalsWriteNothingAndCarryCodeTwo) {
    Instance by;
    const QJsonObject requests[] = {
        {{u"op"_s, u"send"_s}, {u"to"_s, u"Nadie"_s}, {u"subject"_s, u"s"_s}, {u"body"_s, u"b"_s}},
        {{u"op"_s, u"send"_s},
         {u"to"_s, u"Yo mismo"_s},
         {u"subject"_s, u"\U0001F600"_s.repeated(1112)},  // 10008 bytes
         {u"body"_s, u"b"_s}},
        {{u"op"_s, u"send"_s},
         {u"to"_s, u"Yo mismo"_s},
         {u"subject"_s, u"s"_s},
         {u"body"_s, QString(10000, u'x')}},
        {{u"op"_s, u"chat"_s}, {u"to"_s, u"Nadie"_s}, {u"text"_s, u"hola"_s}},
    };
    for (const QJsonObject& request : requests) {
        const QJsonObject reply = by.service->handle(request);
        EXPECT_FALSE(reply.value(u"ok"_s).toBool());
        EXPECT_EQ(reply.value(u"code"_s).toInt(), outgoing::kRefused);
    }
    for (const QJsonObject& request : {QJsonObject{{u"op"_s, u"send"_s}, {u"to"_s, u"Yo mismo"_s}},
                                       QJsonObject{{u"op"_s, u"fly"_s}}}) {
        const QJsonObject reply = by.service->handle(request);
        EXPECT_FALSE(reply.value(u"ok"_s).toBool());
        EXPECT_EQ(reply.value(u"code"_s).toInt(), 1);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(by.folder.files(u"outbox"_s).isEmpty());
    EXPECT_TRUE(by.sound.played.isEmpty());
}

TEST(InstanceService, ABodyPastTheRequestBoundGoesAsPayloadAndRefusalsReadAsText) {
    Instance by;
    QByteArray body;
    // 300 lines of 9001 bytes make 2700300, well past the request's bound, while each line stays
    // under the 9999 limit. The letter changes from line to line, so lines lost or swapped would
    // show.
    for (int i = 0; i < 300; ++i) body += QByteArray(9000, 'a' + i % 26) + '\n';
    ASSERT_GT(body.size(), local_channel::kMaxRequest);
    // payloadBytes takes the place of "body": the text comes as the second argument, in UTF-8.
    const QJsonObject reply = by.service->handle({{u"op"_s, u"send"_s},
                                                  {u"to"_s, u"Yo mismo"_s},
                                                  {u"subject"_s, u"grande"_s},
                                                  {u"payloadBytes"_s, body.size()}},
                                                 body);
    ASSERT_TRUE(reply.value(u"ok"_s).toBool()) << reply.value(u"error"_s).toString().toStdString();
    QByteArray stored = by.folder.read(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"));
    // Works on a copy, because replace changes the array it is called on.
    EXPECT_EQ(stored, "127.0.0.1\r\ngrande\r\n" + QByteArray(body).replace("\n", "\r\n"));
    // This byte is "é" in Windows-1252, but in UTF-8 it opens a sequence that is not there. The
    // payload is refused, not read in the other encoding.
    const QJsonObject notUtf8 = by.service->handle({{u"op"_s, u"send"_s},
                                                    {u"to"_s, u"Yo mismo"_s},
                                                    {u"subject"_s, u"s"_s},
                                                    {u"payloadBytes"_s, 1}},
                                                   "\xE9");
    EXPECT_EQ(notUtf8.value(u"code"_s).toInt(), outgoing::kRefused);
    EXPECT_TRUE(notUtf8.value(u"error"_s).toString().contains(QStringLiteral("UTF-8")));
    // The refusal's own text is encoded once.
    const QString missing = by.service->handle({{u"op"_s, u"chat"_s}, {u"to"_s, u"Yo mismo"_s}})
                                .value(u"error"_s)
                                .toString();
    // The angle quotes are outside ASCII, so encoding the text twice would garble them and the
    // comparison would fail.
    EXPECT_TRUE(missing.contains(QStringLiteral("faltan \u00ABto\u00BB y \u00ABtext\u00BB")))
        << missing.toStdString();
}

TEST(InstanceService, ShowBringsTheHiddenWindowUp) {
    Instance by;
    ASSERT_FALSE(by.boxes->isVisible());
    EXPECT_TRUE(by.service->handle({{u"op"_s, u"show"_s}}).value(u"ok"_s).toBool());
    EXPECT_TRUE(by.boxes->isVisible());
}

TEST(InstanceService, AChatLineGoesToTheNamedUserNotToTheTickedOnes) {
    Instance by("127.0.0.1 Yo mismo\n127.0.0.1 Otra vez\n");
    by.userList->UserList->item(1)->setCheckState(Qt::Checked);
    const QJsonObject reply = by.service->handle(
        {{u"op"_s, u"chat"_s}, {u"to"_s, u"Yo mismo"_s}, {u"text"_s, u"hola"_s}});
    ASSERT_TRUE(reply.value(u"ok"_s).toBool()) << reply.value(u"error"_s).toString().toStdString();
    // The line comes back from our own chat server under the first name.
    ASSERT_TRUE(waitUntil([&] {
        return BoxesPage(*by.boxes).DizeZuzu()->toPlainText().contains(
            QStringLiteral("Yo mismo> hola"));
    }));
    EXPECT_EQ(BoxesPage(*by.boxes).DizeZuzu()->toPlainText().count(QStringLiteral("> hola")), 1);
}

TEST(InstanceService, AnEmptyAddressBookIsExplainedBesideTheFixedText) {
    Instance by("");
    MessageBoxCatcher boxes;
    by.boxes->ActiveImage1Click(nullptr);
    QTest::mouseClick(BoxesPage(*by.boxes).Enviar(), Qt::LeftButton);
    boxes.closeOpen();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("Debe indicar el destinatario...")));
    EXPECT_TRUE(boxes.texts[0].contains(by.folder.path() + QStringLiteral("/users.cfg")));
}

TEST(InstanceService, StatusGivesEachEntrysPresenceAndTheOutbox) {
    Instance by("127.0.0.1 Yo mismo\n10.0.0.2 Maria Pia\n");
    by.folder.write(QStringLiteral("outbox/2002-05-12 @ 09.00'001.txt"),
                    "10.0.0.2\r\nPendiente\r\n");
    // A line received from an entry marks it reachable at once.
    by.boxes->ChatTo("hola", {0});
    ASSERT_TRUE(waitUntil([&] {
        return by.boxes->session().Presence().state(0).state == presence::State::Reachable;
    }));
    const QJsonObject status = by.service->handle({{u"op"_s, u"status"_s}});
    ASSERT_TRUE(status.value(u"ok"_s).toBool());
    const QJsonArray users = status.value(u"users"_s).toArray();
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0].toObject().value(u"name"_s).toString(), QStringLiteral("Yo mismo"));
    EXPECT_TRUE(users[0]
                    .toObject()
                    .value(u"presence"_s)
                    .toString()
                    .startsWith(presence::stateText(presence::State::Reachable)));
    EXPECT_FALSE(users[0].toObject().value(u"since"_s).toString().isEmpty());
    EXPECT_EQ(users[1].toObject().value(u"presence"_s).toString(),
              presence::stateText(presence::State::Unknown));
    const QJsonArray outbox = status.value(u"outbox"_s).toArray();
    ASSERT_EQ(outbox.size(), 1);
    EXPECT_EQ(outbox[0].toObject().value(u"to"_s).toString(), QStringLiteral("Maria Pia"));
    EXPECT_EQ(outbox[0].toObject().value(u"subject"_s).toString(), QStringLiteral("Pendiente"));
    EXPECT_TRUE(outbox[0]
                    .toObject()
                    .value(u"attempt"_s)
                    .toString()
                    .startsWith(QStringLiteral("A\u00fan sin intentar")));
}

TEST(InstanceService, StatusGivesAFailedMessagesLastAttempt) {
    // Made before the window, which needs its port at construction.
    RefusingPort refusing;
    Instance by("127.0.0.1 Yo mismo\n", refusing.port);
    // The answer is good although the delivery will fail: it says that the message was accepted,
    // not that it arrived.
    ASSERT_TRUE(by.service
                    ->handle({{u"op"_s, u"send"_s},
                              {u"to"_s, u"Yo mismo"_s},
                              {u"subject"_s, u"s"_s},
                              {u"body"_s, u"b"_s}})
                    .value(u"ok"_s)
                    .toBool());
    // The failure sound marks the end of the attempt; asked any earlier, status might still show
    // the message as not tried.
    ASSERT_TRUE(waitUntil([&] { return by.sound.played.contains("outbox\\msgfail.wav"); }));
    const QJsonArray outbox =
        by.service->handle({{u"op"_s, u"status"_s}}).value(u"outbox"_s).toArray();
    // A message that failed stays in the outbox, now with the reason and the time of its last
    // attempt.
    ASSERT_EQ(outbox.size(), 1);
    const QJsonObject mail = outbox[0].toObject();
    EXPECT_TRUE(
        mail.value(u"attempt"_s).toString().startsWith(QStringLiteral("\u00daltimo intento")))
        << mail.value(u"attempt"_s).toString().toStdString();
    EXPECT_FALSE(mail.value(u"lastAttempt"_s).toObject().value(u"reason"_s).toString().isEmpty());
    EXPECT_FALSE(mail.value(u"lastAttempt"_s).toObject().value(u"when"_s).toString().isEmpty());
}

TEST(TerminalText, EveryControlShowsAndEveryOtherByteStays) {
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"Caf\xE9 \x80 \x9B \xFF ~", "Caf\xE9 \x80 \x9B \xFF ~"},  // text of the code page
        {QByteArray("a\0b", 3), "a^@b"},
        {"\x1B]0;t\x07", "^[]0;t^G"},
        {"uno\r\ndos\ttres", "uno^M^Jdos^Itres"},
        {"\x1F\x7F", "^_^?"},
        {"\x81\x8D\x8F\x90\x9D", "M-^AM-^MM-^OM-^PM-^]"},  // C1 controls once in UTF-8
    };
    for (const auto& [field, shown] : cases)
        EXPECT_EQ(terminal_text::visible(field), shown) << field.toHex().constData();
    EXPECT_EQ(terminal_text::row({"a\tb", "", "c\n"}), "a^Ib\t\tc^J");
}
