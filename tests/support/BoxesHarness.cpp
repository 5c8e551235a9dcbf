#include "tests/support/BoxesHarness.h"

#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "tests/support/WaitTransmitted.h"

#include <QDir>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace testing_support {

BoxesHarness::BoxesHarness(const BoxesSetup& setup) {
    if (setup.writeUsers) folder.write(QStringLiteral("users.cfg"), setup.usersCfg);
    if (setup.prepare) setup.prepare(folder);
    // Port 0: the servers take what the system gives and nobody can take it
    // from them in between, as a port probed beforehand could be.
    environment.mailPort = 0;
    environment.chatPort = 0;
    environment.peerMailPort = setup.peerMailPort;
    environment.peerChatPort = setup.peerChatPort;
    if (setup.withClave) QDir(folder.path()).mkdir(QStringLiteral("clave"));
    environment.securePort = 0;
    environment.peerSecurePort = setup.peerSecurePort;
    environment.notifyIcon = &icon;
    environment.sound = &sound;
    if (setup.fixedClock) environment.clock = &clock;
    environment.notifier = setup.notifier;
    environment.presence = setup.presence;
    if (setup.addressBooks) environment.addressBooks = *setup.addressBooks;
    if (setup.retryIntervalMs) environment.retryIntervalMs = *setup.retryIntervalMs;
    if (setup.mailTimeOutMs) environment.mailTimeOutMs = *setup.mailTimeOutMs;
    environment.discovery = setup.discovery;
    userList = std::make_unique<TDizeZuzuList>();
    boxes = std::make_unique<TBoxes>(userList.get(), environment);
    environment = boxes->environment();
}

// Members go in reverse order of declaration: the window before the user list it was given, then
// the clock, sound and icon the environment points to, and the work folder last.
BoxesHarness::~BoxesHarness() = default;

void BoxesHarness::compose(int recipient, const QString& subject, const QString& body) const {
    b().ActiveImage1Click(nullptr);
    BoxesPage(b()).para()->setCurrentIndex(recipient);
    BoxesPage(b()).asunto()->setText(subject);
    BoxesPage(b()).Mensaje()->setPlainText(body);
}

void BoxesHarness::clickEnviar() const {
    QTest::mouseClick(BoxesPage(b()).Enviar(), Qt::LeftButton);
    waitSent();
}

void BoxesHarness::sendNow() const {
    b().SendNowTimer(nullptr);
    waitSent();
}

bool BoxesHarness::waitSent() const {
    return waitTransmitted(b().session());
}

QString BoxesHarness::cell(int row, int column) const {
    const ListingModel* listing = BoxesPage(b()).AllBox()->listing();
    if (row < 0 || row >= listing->rowCount() || column < 0 || column >= listing->columnCount())
        return QStringLiteral("<none>");
    return listing->index(row, column).data().toString();
}

bool BoxesHarness::waitListed() const {
    return waitUntil([this] { return !BoxesPage(b()).AllBox()->listing()->isReading(); });
}

QByteArray BoxesHarness::lastTip() const {
    return icon.calls.empty() ? QByteArray() : icon.calls.back().tip;
}

}  // namespace testing_support
