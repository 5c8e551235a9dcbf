#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/ui/Boxes.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/Clock.h"
#include "tests/support/TestSupport.h"

namespace testing_support {

// A clock that stands still where the test puts it.
class FixedClock : public Clock {
public:
    QDateTime now() const override { return when; }
    QDateTime when{QDate(2002, 5, 12), QTime(14, 30, 5, 457)};
};

// How a test wants its main window.
struct BoxesSetup {
    // Written as the folder's users.cfg, unless there should be none.
    QByteArray usersCfg{};
    bool writeUsers = true;
    // A clave/ folder, so that the window has the private channel (on a
    // port the system picks, posting to itself).
    bool withClave = false;
    // Where mail and chat lines go; 0 is the window's own server.
    quint16 peerMailPort = 0;
    quint16 peerChatPort = 0;
    quint16 peerSecurePort = 0;
    // The window reads the harness's FixedClock, not the system's.
    bool fixedClock = false;
    DesktopNotifier* notifier = nullptr;
    std::optional<presence::ProbeSettings> presence{};
    // The book's files, when not the folder's users.cfg alone.
    std::optional<QStringList> addressBooks{};
    // Runs in the work folder before the window is made (files it finds at start).
    std::function<void(const WorkFolder&)> prepare{};
    // The retry pass's interval and a mail post's time-out, when not the program's.
    std::optional<int> retryIntervalMs{};
    std::optional<int> mailTimeOutMs{};
    // Announcing and browsing through the system bus's avahi-daemon.
    bool discovery = false;
};

// The main window as start-up makes it, in a fresh work folder, with the
// tray icon and sound recorded and both servers on ports the system picked.
// `environment` holds the ports as the window resolved them.
struct BoxesHarness {
    explicit BoxesHarness(const BoxesSetup& setup = {});
    virtual ~BoxesHarness();
    BoxesHarness(const BoxesHarness&) = delete;
    BoxesHarness& operator=(const BoxesHarness&) = delete;

    TBoxes& b() const { return *boxes; }

    // The mail view's composing, as the user does it.
    void compose(int recipient, const QString& subject, const QString& body) const;
    // Then waits until what the click asked for has gone out, or failed.
    void clickEnviar() const;
    // The retry timer's pass over the outbox, waited for to its end.
    void sendNow() const;
    // Waits until no transmission runs or waits its turn; false if one never ends.
    bool waitSent() const;
    // The mail table's text at a cell, "<none>" outside the table.
    QString cell(int row, int column) const;
    // Waits until the listing asked for last has been read; false if it never is.
    bool waitListed() const;
    // The latest tray tip, empty before any.
    QByteArray lastTip() const;

    WorkFolder folder;
    FakeNotifyIcon icon;
    RecordingSoundPlayer sound;
    FixedClock clock;
    BoxesEnvironment environment;
    std::unique_ptr<TDizeZuzuList> userList;
    std::unique_ptr<TBoxes> boxes;
};

}  // namespace testing_support
