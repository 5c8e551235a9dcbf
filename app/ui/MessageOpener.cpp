#include "app/ui/MessageOpener.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "mail/BackgroundWorker.h"
#include "mail/MessageFile.h"

MessageOpener::MessageOpener(QObject* parent) : QObject(parent) {}

MessageOpener::~MessageOpener() = default;

MessageOpener::Opened MessageOpener::read(const QByteArray& systemPath) {
    Opened opened;
    try {
        QByteArrayList lines = message_file::readLines(systemPath);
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
