/*
 * Gives tests their surroundings: a check of the network namespace, a wait that keeps events
 * running, a port that refuses and a scratch folder. RefusingPort and WorkFolder each hold what
 * they take until destroyed. The current folder belongs to the whole process, so nested
 * WorkFolders must end in the reverse order of their making.
 */
#include "tests/support/LogicSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTest>
#include <cstdio>
#include <cstdlib>

namespace testing_support {

void requirePrivateNetwork(const char* howToRun) {
    struct stat own {
    }, host{};
    const bool seen =
        ::stat("/proc/self/ns/net", &own) == 0 && ::stat("/proc/1/ns/net", &host) == 0;
    const bool marked = qEnvironmentVariable("ZARAVU_PRIVATE_NET") == QLatin1String("1");
    // The mark is always needed. It suffices alone where either namespace can't be read; where
    // both can, equal inode numbers mean the host's own network, and the mark is not believed.
    if (marked && (!seen || own.st_ino != host.st_ino)) return;
    std::fprintf(stderr,
                 "This test sends to addresses that only a network namespace of its own\n"
                 "makes safe, and it is not in one. Run it as: %s\n",
                 howToRun);
    std::exit(2);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

RefusingPort::RefusingPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without its port every test that uses it would aim at port 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        qFatal("RefusingPort: no loopback port to bind");
    // The address was bound with port 0, so the system chose one; getsockname tells which, in
    // network byte order.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    ::close(fd);
}

WorkFolder::WorkFolder(bool withMailFolders) : m_previous(QDir::currentPath()) {
    if (withMailFolders) {
        QDir(m_dir.path()).mkdir(QStringLiteral("inbox"));
        QDir(m_dir.path()).mkdir(QStringLiteral("outbox"));
    }
    QDir::setCurrent(m_dir.path());
}

WorkFolder::~WorkFolder() {
    // This runs before m_dir is destroyed, so the process has left the folder by the time it is
    // removed.
    QDir::setCurrent(m_previous);
}

void WorkFolder::write(const QString& name, const QByteArray& bytes) const {
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write fixture %s", qPrintable(name));
    file.write(bytes);
}

QByteArray WorkFolder::read(const QString& name) const {
    QFile file(m_dir.filePath(name));
    // A file that can't be opened reads the same as an empty one.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QStringList WorkFolder::files(const QString& folder) const {
    // Names come sorted and without their folder, dot files included, so a hidden leftover shows
    // up too.
    return QDir(m_dir.filePath(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace testing_support
