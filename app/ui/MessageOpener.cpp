#include "app/ui/MessageOpener.h"

#include <sys/stat.h>

#include <QFile>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "mail/BackgroundWorker.h"
#include "mail/MessageFile.h"
#include "platform/Paths.h"

MessageOpener::MessageOpener(QObject* parent) : QObject(parent) {}

MessageOpener::~MessageOpener() = default;

namespace {

// Size, modification time and inode of the file at a system path; -1s
// without one.
std::array<qint64, 3> identityOf(const QByteArray& systemPath) {
    struct stat info {};
    if (::stat(QFile::encodeName(paths::native(systemPath)).constData(), &info) != 0)
        return {-1, -1, -1};
    return {static_cast<qint64>(info.st_size),
            static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            static_cast<qint64>(info.st_ino)};
}

}  // namespace

MessageOpener::Opened MessageOpener::read(const QByteArray& systemPath) {
    Opened opened;
    // Taken before the read: a file changed meanwhile is read again later.
    opened.identity = identityOf(systemPath);
    try {
        QByteArrayList lines = message_file::readLines(systemPath);
        opened.address = lines.value(0);
        opened.subject = lines.value(1);
        // The address and the subject are not part of the body, nor are the
        // attachments that came whole; a damaged one stays as text.
        lines.remove(0, std::min<qsizetype>(2, lines.size()));
        opened.reading = attachment::read(lines);
    } catch (const std::runtime_error& error) {
        opened.error = error.what();
    }
    return opened;
}

void MessageOpener::open(const QByteArray& systemPath, Done done) {
    if (!m_worker) m_worker = std::make_unique<BackgroundWorker>();
    const quint64 request = ++m_latest;
    ++m_outstanding;
    m_worker->post([this, systemPath, request, done = std::move(done)]() mutable {
        Opened opened = read(systemPath);
        BackgroundWorker::answer(
            this, [this, request, done = std::move(done), opened = std::move(opened)] {
                --m_outstanding;
                if (request == m_latest) done(opened);
            });
    });
}

void MessageOpener::cancel() {
    ++m_latest;
}

void MessageOpener::remember(const QByteArray& systemPath, const Opened& opened) {
    m_shownPath = systemPath;
    m_shown = opened;
}

const MessageOpener::Opened* MessageOpener::remembered(const QByteArray& systemPath) const {
    if (systemPath != m_shownPath || !m_shown.error.empty() || m_shown.identity[0] < 0)
        return nullptr;
    return identityOf(systemPath) == m_shown.identity ? &m_shown : nullptr;
}
