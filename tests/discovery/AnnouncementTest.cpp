// What a workstation announces, what is kept of another's announcement, and
// the book's one write: checked on the bytes, with small files.
#include <gtest/gtest.h>

#include <QFile>

#include "discovery/Announcement.h"
#include "tests/support/LogicSupport.h"

using testing_support::WorkFolder;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

}  // namespace

TEST(InstanceName, IsThePersonAndTheHost) {
    const struct {
        const char* fullName;
        const char* login;
        const char* host;
        QString expected;
    } cases[] = {
        {"Ana Alba,,,", "ana", "sala-norte", QStringLiteral("Ana Alba en sala-norte")},
        {"", "ana", "sala-norte.oficina.example", QStringLiteral("ana en sala-norte")},
        {"  ", "ana", "", QStringLiteral("ana")},
        {"Ana\tAlba\n", "ana", "caja", QStringLiteral("AnaAlba en caja")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(announcement::instanceName(QString::fromUtf8(c.fullName),
                                             QString::fromUtf8(c.login), QString::fromUtf8(c.host)),
                  c.expected)
            << c.fullName;
}

TEST(InstanceName, IsCutTo63BytesAtACharacterEnd) {
    // "ñ" is two bytes of UTF-8: 40 of them cannot all stay.
    const QString name =
        announcement::instanceName(QString(40, QChar(0xF1)), {}, QStringLiteral("h"));
    EXPECT_LE(name.toUtf8().size(), 63);
    EXPECT_EQ(name, QString(31, QChar(0xF1)));
}

TEST(TxtRecords, HoldTheVersionAndTheFingerprintWhereThereIsOne) {
    const QByteArray fingerprint = "SHA256:" + QByteArray(64, 'a');
    EXPECT_EQ(announcement::txtRecords({}), QByteArrayList{"version=0.1"});
    EXPECT_EQ(announcement::txtRecords(fingerprint),
              (QByteArrayList{"version=0.1", "huella=" + fingerprint}));
}

TEST(OptOut, IsTheCommentLineInAnyOfTheBooks) {
    WorkFolder folder;
    folder.write(QStringLiteral("office.cfg"), "10.0.0.1 Caja\r\n#anunciar no\r\n");
    folder.write(QStringLiteral("own.cfg"), "10.0.0.2 Almacen\n# anunciar no\n#anunciar nunca\n");
    folder.write(QStringLiteral("quoted.cfg"), "10.0.0.3 #anunciar no\n");
    const QString office = folder.path() + QStringLiteral("/office.cfg");
    const QString own = folder.path() + QStringLiteral("/own.cfg");
    const QString quoted = folder.path() + QStringLiteral("/quoted.cfg");
    EXPECT_TRUE(announcement::optedOut({office, own}));
    EXPECT_TRUE(announcement::optedOut({own, office}));
    EXPECT_FALSE(announcement::optedOut({own}));
    EXPECT_FALSE(announcement::optedOut({quoted}));
    EXPECT_FALSE(announcement::optedOut({folder.path() + QStringLiteral("/missing.cfg")}));
}

TEST(PeerOf, KeepsOnlyWhatIsCheckedAndCut) {
    const QByteArray good = "SHA256:" + QByteArray(64, 'A');
    const auto peer = announcement::peerOf(QStringLiteral("Ana\nAlba\x01 en sala-norte"),
                                           QStringLiteral("10.0.0.7"),
                                           {"huella=" + good, "huella=SHA256:00",
                                            "version=0.1 \x7F" + QByteArray(40, 'x'), "version=9"});
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->address, "10.0.0.7");
    EXPECT_EQ(peer->name, QStringLiteral("AnaAlba en sala-norte"));
    EXPECT_EQ(peer->fingerprint, "SHA256:" + QByteArray(64, 'a'));  // the first, lower-cased
    EXPECT_EQ(peer->version, "0.1??xxxxxxxxxxx");                   // cut to 16, unprintables out

    const auto bad = announcement::peerOf(QStringLiteral("x"), QStringLiteral("10.0.0.8"),
                                          {"huella=SHA256:" + QByteArray(63, 'a')});
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->fingerprint.isEmpty());
    EXPECT_EQ(announcement::peerOf(QString(200, QLatin1Char('n')), QStringLiteral("10.0.0.9"), {})
                  ->name.size(),
              63);
    for (const char* address : {"fe80::1", "", "sala-norte.local", "10.0.0.256"})
        EXPECT_FALSE(announcement::peerOf(QStringLiteral("x"), QLatin1String(address), {}))
            << address;
}

TEST(AddToBook, IsRefusedForAnAddressItHasOrAFullBook) {
    std::vector<address_book::Entry> book{{"10.0.0.1", "Caja"}};
    EXPECT_TRUE(announcement::refusalToAdd(book, "10.0.0.2").isEmpty());
    EXPECT_FALSE(announcement::refusalToAdd(book, "10.0.0.1").isEmpty());
    while (book.size() < 45) book.push_back({"10.1.0." + QByteArray::number(book.size()), "X"});
    EXPECT_EQ(announcement::refusalToAdd(book, "10.0.0.2"),
              QStringLiteral("La libreta ya tiene 45 equipos, los que caben."));
}

TEST(AddToBook, WritesOneLineTheBookReadsBack) {
    const struct {
        QString name;
        QByteArray line;
    } cases[] = {
        {QStringLiteral("Ana en sala-norte"), "10.0.0.7 Ana en sala-norte"},
        // No line end, no control byte can make a second line.
        {QStringLiteral("Ana\r\n10.6.6.6 Falso"), "10.0.0.7 Ana10.6.6.6 Falso"},
        {QStringLiteral("Se\u00F1or \u4E2D"), "10.0.0.7 Se\xF1or ?"},
        {QString(), "10.0.0.7 10.0.0.7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(announcement::bookLine("10.0.0.7", c.name), c.line) << c.line.constData();
    EXPECT_EQ(announcement::bookLine("10.0.0.7", QString(300, QLatin1Char('n'))).size(), 9 + 63);
}

TEST(AddToBook, AppendsAfterTheLastLineInTheFilesLineEnds) {
    WorkFolder folder;
    const struct {
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"10.0.0.1 Caja\r\n", "10.0.0.1 Caja\r\n10.0.0.7 Ana\r\n"},
        {"10.0.0.1 Caja\r\n10.0.0.2 Sin fin",
         "10.0.0.1 Caja\r\n10.0.0.2 Sin fin\r\n10.0.0.7 Ana\r\n"},
        {"10.0.0.1 Caja", "10.0.0.1 Caja\n10.0.0.7 Ana\n"},
        {"", "10.0.0.7 Ana\n"},
    };
    for (const auto& c : cases) {
        folder.write(QStringLiteral("users.cfg"), c.before);
        const QString path = folder.path() + QStringLiteral("/users.cfg");
        QString error;
        ASSERT_TRUE(announcement::appendToBook(path, "10.0.0.7 Ana", &error))
            << error.toStdString();
        EXPECT_EQ(readAll(path), c.after);
        const auto entries = address_book::LoadUsers(path);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().address, "10.0.0.7");
        EXPECT_EQ(entries.back().name, "Ana");
    }
    QString error;
    EXPECT_FALSE(announcement::appendToBook(folder.path() + QStringLiteral("/no/users.cfg"),
                                            "10.0.0.7 Ana", &error));
    EXPECT_FALSE(error.isEmpty());
}
