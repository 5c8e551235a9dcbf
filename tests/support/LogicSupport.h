#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QTemporaryDir>
#include <functional>

#include "platform/Sound.h"

// What tests of the logic share: nothing here needs a widget, so a test that
// links only zaravu_logic can use all of it.
namespace testing_support {

// A test program whose traffic must stay inside a network namespace made
// for it calls this first: outside one it says how to run it and ends with
// 2. The wrappers that make the namespace set ZARAVU_PRIVATE_NET=1 in it;
// where the host's namespace can be seen, it is compared as well.
void requirePrivateNetwork(const char* howToRun);

// Handles events until the condition holds or the time runs out.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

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

}  // namespace testing_support
