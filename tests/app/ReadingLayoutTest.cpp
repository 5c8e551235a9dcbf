// What the reading view adds to the form covers nothing the form places,
// and nothing of the skin outside the work area.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/ui/Boxes.h"
#include "tests/support/BoxesHarness.h"

using namespace testing_support;

namespace {

const QString kName = QStringLiteral("2002-05-12 @ 14.30'457.txt");
// Where the form puts its controls and the skin leaves its plain panel.
const QRect kWorkArea(80, 64, 353, 313);

struct Program : BoxesHarness {
    Program() : BoxesHarness({.usersCfg = "10.0.0.2 Ana\n", .fixedClock = true}) {}
    template <class T>
    T* control(const char* name) const {
        T* found = b().findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The reading view of the only inbox message.
    void read() const {
        b().ActiveImage2Click(nullptr);
        ASSERT_TRUE(waitListed());
        QTest::keyClick(control<QWidget>("AllBox"), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return control<QWidget>("Fecha")->isVisible(); }));
    }
};

// A block of the message's text that makes the reading view show its list.
const QByteArray kBlock =
    "-----BEGIN ZARAVU ATTACHMENT-----\r\nNombre: a.txt\r\nTama\xF1o: 1\r\n"
    "SHA-256: ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb\r\n\r\n"
    "YQ==\r\n-----END ZARAVU ATTACHMENT-----\r\n";

}  // namespace

// Every pixel row of "&Borrar!!" takes its click: the date's label over its
// last rows took them before.
TEST(ReadingLayout, EveryPixelRowOfTheDeleteButtonIsItsOwn) {
    Program p;
    p.folder.write(QStringLiteral("inbox/") + kName, "10.0.0.2\r\nHola\r\nuna linea\r\n");
    p.b().show();
    p.read();
    auto* borrar = p.control<QPushButton>("Enviar");
    ASSERT_TRUE(borrar->isVisible());
    const QRect place = borrar->geometry();
    for (int y = place.top(); y <= place.bottom(); ++y)
        for (int x : {place.left(), place.center().x(), place.right()})
            EXPECT_EQ(p.b().childAt(x, y), borrar) << x << "," << y;
    // A real click on its very last row deletes the message.
    QTest::mouseClick(borrar, Qt::LeftButton, {}, QPoint(place.width() / 2, place.height() - 1));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(QStringLiteral("inbox/") + kName); }));
}

// The date, the answer buttons and the attachments lie inside the work
// area, over none of the form's controls shown with them: the answer
// buttons hid the skin's lettering under the chat line's place.
TEST(ReadingLayout, TheAddedControlsCoverNoFormControlNorTheSkinsLettering) {
    Program p;
    p.folder.write(QStringLiteral("inbox/") + kName, "10.0.0.2\r\nHola\r\nuna linea\r\n" + kBlock);
    p.b().show();
    p.read();
    const std::vector<QWidget*> form = {p.control<QWidget>("Label1"), p.control<QWidget>("Label2"),
                                        p.control<QWidget>("Enviar"),
                                        p.control<QWidget>("Mensaje")};
    const std::vector<QWidget*> added = {
        p.control<QWidget>("Fecha"),    p.control<QWidget>("Responder"),
        p.control<QWidget>("Reenviar"), p.control<QWidget>("AdjuntosLeidos"),
        p.control<QWidget>("Guardar"),  p.control<QWidget>("Abrir")};
    for (const QWidget* extra : added) {
        ASSERT_TRUE(extra->isVisible()) << extra->objectName().toStdString();
        EXPECT_TRUE(kWorkArea.contains(extra->geometry())) << extra->objectName().toStdString();
        for (const QWidget* own : form) {
            if (!own->isVisible()) continue;
            EXPECT_FALSE(extra->geometry().intersects(own->geometry()))
                << extra->objectName().toStdString() << " over " << own->objectName().toStdString();
        }
    }
}
