#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QIcon>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "platform/NotifyIcon.h"
#include "platform/Sound.h"

namespace testing_support {

// Handles events until the condition holds or the time runs out.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// A free TCP port on loopback, for the components' Port in tests.
quint16 freePort();

// A loopback port bound but not listening: connections to it are refused,
// and no other program can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int fd = -1;
    quint16 port = 0;
};

// A temporary working folder made current for the test's lifetime, with the
// "inbox" and "outbox" folders that the program expects.
class WorkFolder {
public:
    explicit WorkFolder(bool withMailFolders = true);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    QString path() const { return m_dir.path(); }
    // Writes bytes to a file named relative to the folder.
    void write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;
    QStringList files(const QString& folder) const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Records what would have been played.
class RecordingSoundPlayer : public SoundPlayer {
public:
    void play(const QByteArray& systemPath) override { played.push_back(systemPath); }
    QByteArrayList played;
};

// Stands in for the desktop's notification area, which cannot run here.
class FakeNotifyIcon : public NotifyIcon {
    Q_OBJECT
public:
    struct Call {
        Action action;
        qint64 iconKey;
        QByteArray tip;
    };
    using NotifyIcon::NotifyIcon;

    bool notify(Action action, const QIcon& icon, const QByteArray& tip) override;
    bool available() const override { return trayAvailable; }
    std::optional<QPoint> cursorPosition() const override { return cursor; }

    // Lets a test press the icon: emits the mouse message as the desktop would.
    void send(int code) { emit mouseMessage(code); }

    bool trayAvailable = true;
    std::optional<QPoint> cursor = QPoint(100, 100);
    bool shown = false;
    std::vector<Call> calls;
};

// Closes every modal message box that opens while it lives and keeps its text.
class MessageBoxCatcher : public QObject {
    Q_OBJECT
public:
    MessageBoxCatcher();
    QStringList texts;
    QStringList titles;

private:
    QTimer m_timer;
};

}  // namespace testing_support
