// "Equipos en la red" against the real avahi-daemon of the namespace it runs
// in (discovery_e2e.sh): the main window as start-up makes it, with
// discovery on, finds the two other workstations, shows what each offers,
// writes one to the book when asked, and keeps the lists the book's.
// Usage: discovery_view_peer PINNED_ADDRESS FREE_ADDRESS [SHOT.png]
// PINNED_ADDRESS is in the book with another key pinned than it announces;
// FREE_ADDRESS is not in the book. Prints "ok:"/"FAIL:" lines; exit 1 on a failure.
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <QTreeWidget>

#include "app/ui/BoxesPage.h"
#include "discovery/Browser.h"
#include "discovery/ui/DiscoveryWindow.h"
#include "tests/support/BoxesHarness.h"

namespace {

int failures = 0;

void check(bool ok, const QString& what) {
    QTextStream(stdout) << (ok ? "ok: " : "FAIL: ") << what << Qt::endl;
    if (!ok) ++failures;
}

QTreeWidgetItem* rowOf(QTreeWidget* list, const QString& address) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(DiscoveryWindow::Address) == address)
            return list->topLevelItem(i);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString pinned = QString::fromLatin1(argv[1]);
    const QString free = QString::fromLatin1(argv[2]);
    const QString shot = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    testing_support::BoxesSetup setup;
    setup.discovery = true;
    setup.usersCfg = pinned.toLatin1() + " Sala Sur\n#clave " + pinned.toLatin1() +
                     " SHA256:" + QByteArray(64, '0') + "\n";
    testing_support::BoxesHarness harness(setup);
    TBoxes& boxes = harness.b();
    boxes.DiscoveryClick(&boxes);
    DiscoveryWindow* window = boxes.Discovery();
    check(window != nullptr && window->isVisible() && !window->isModal(),
          QStringLiteral("the window opens, not modal"));
    if (window == nullptr) return 1;
    QTreeWidget* list = window->Equipos;
    const bool both = QTest::qWaitFor(
        [&] { return rowOf(list, pinned) != nullptr && rowOf(list, free) != nullptr; }, 30000);
    check(both, QStringLiteral("both workstations are listed"));
    if (!both) return 1;
    // Its own announcement's line follows the daemon: beside the program of
    // this host, under the daemon's alternative name.
    const bool announced = QTest::qWaitFor(
        [&] {
            return window->Anuncio->text().startsWith(
                QStringLiteral("Descubrimiento: anunciado como «root en sala-norte #2»"));
        },
        30000);
    check(announced,
          QStringLiteral("the window says what it announces: ") + window->Anuncio->text());
    window->resize(760, 260);

    QTreeWidgetItem* other = rowOf(list, pinned);
    QTreeWidgetItem* fresh = rowOf(list, free);
    check(other->text(DiscoveryWindow::Name).endsWith(QStringLiteral(" en sala-sur")),
          QStringLiteral("the pinned one by its announced name: ") +
              other->text(DiscoveryWindow::Name));
    check(other->text(DiscoveryWindow::Key).startsWith(QStringLiteral("cifrado, ")),
          QStringLiteral("its fingerprint shows beside it"));
    check(other->text(DiscoveryWindow::Book).startsWith(QStringLiteral("clave distinta")),
          QStringLiteral("a key other than the pinned one is said: ") +
              other->text(DiscoveryWindow::Book));
    list->setCurrentItem(other);
    check(!window->Escribir->isEnabled() && !window->Anadir->isEnabled(),
          QStringLiteral("and nothing is offered for it"));

    list->setCurrentItem(fresh);
    check(window->Escribir->isEnabled() && window->Anadir->isEnabled(),
          QStringLiteral("the one not in the book offers both"));
    if (!shot.isEmpty()) window->grab().save(shot);
    check(BoxesPage(boxes).para()->count() == 1 && harness.userList->UserList->count() == 1,
          QStringLiteral("nothing found enters the recipient or chat lists"));

    window->Escribir->click();
    check(BoxesPage(boxes).para()->currentText() == free && BoxesPage(boxes).para()->count() == 1 &&
              BoxesPage(boxes).para()->isVisible(),
          QStringLiteral("\"Escribir\" composes to its address, the lists unchanged"));

    list->setCurrentItem(rowOf(list, free));
    const QString name = rowOf(list, free)->text(DiscoveryWindow::Name);
    window->Anadir->click();
    QFile book(harness.folder.path() + QStringLiteral("/users.cfg"));
    book.open(QIODevice::ReadOnly);
    const QByteArray content = book.readAll();
    check(content.endsWith(free.toLatin1() + ' ' + name.toLatin1() + '\n'),
          QStringLiteral("\"Añadir a la libreta\" appends ADDRESS NAME to users.cfg"));
    check(BoxesPage(boxes).para()->count() == 2 && BoxesPage(boxes).para()->itemText(1) == name &&
              harness.userList->UserList->count() == 2 &&
              harness.userList->UserList->item(0)->text() == QStringLiteral("Sala Sur"),
          QStringLiteral("the book takes it, after its own entries"));
    const bool inBook = QTest::qWaitFor(
        [&] {
            QTreeWidgetItem* row = rowOf(list, free);
            return row != nullptr &&
                   row->text(DiscoveryWindow::Book).startsWith(QStringLiteral("en la libreta"));
        },
        5000);
    check(inBook, QStringLiteral("the view then says it is in the book"));

    // The bound, made small: one kept of the two announced.
    // The daemon knows both already: all it knows is told before it says so.
    Browser small(QDBusConnection::systemBus(), 1);
    QSignalSpy told(&small, &Browser::allForNow);
    check(told.wait(30000) && small.found().size() == 1,
          QStringLiteral("a browser bounded to one lists one"));

    QTextStream(stdout) << failures << " failure(s)" << Qt::endl;
    return failures == 0 ? 0 : 1;
}
