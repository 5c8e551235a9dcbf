#include "platform/ui/CanberraSound.h"

#include <canberra.h>

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include "platform/Paths.h"

namespace canberra_sound {
namespace {

// Enough for the header and the chunks before the data of any event sound.
constexpr qint64 kHeadBytes = 64 * 1024;
// How long a refusing device is left alone.
constexpr qint64 kRefusedMs = 60 * 1000;

quint32 le32(const char* at) {
    return qFromLittleEndian<quint32>(at);
}
quint16 le16(const char* at) {
    return qFromLittleEndian<quint16>(at);
}

}  // namespace

bool playableWave(const QByteArray& head) {
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") return false;
    bool format = false;
    qsizetype at = 12;
    while (at + 8 <= head.size()) {
        const QByteArray id = head.mid(at, 4);
        const quint32 size = le32(head.constData() + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > head.size()) return false;
            const char* fmt = head.constData() + body;
            const quint16 tag = le16(fmt);
            const quint16 channels = le16(fmt + 2);
            const quint32 rate = le32(fmt + 4);
            const quint16 bits = le16(fmt + 14);
            format =
                tag == 1 && channels >= 1 && channels <= 8 && rate > 0 && (bits == 8 || bits == 16);
            if (!format) return false;
        } else if (id == "data") {
            return format;
        }
        // Chunks are padded to an even size.
        at = body + static_cast<qsizetype>(size) + (size & 1);
        if (at < body) return false;  // overflow
    }
    return false;
}

}  // namespace canberra_sound

CanberraSoundPlayer::CanberraSoundPlayer() {
    m_thread.start([this](const std::stop_token& token) { run(token); });
}

CanberraSoundPlayer::~CanberraSoundPlayer() {
    m_thread.stop();  // what has not started by now is not played
}

bool CanberraSoundPlayer::available() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_opened; });
    return m_context != nullptr;
}

void CanberraSoundPlayer::settle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_opened && m_queue.empty() && !m_playing; });
}

void CanberraSoundPlayer::play(const QByteArray& systemPath) {
    {
        const std::lock_guard lock(m_mutex);
        // Named now: the working folder may change before the sound plays.
        m_queue.push_back(QFileInfo(paths::native(systemPath)).absoluteFilePath());
    }
    m_thread.wake();
}

void CanberraSoundPlayer::run(const std::stop_token& token) {
    // Without a sound server or driver the program goes on silently.
    ca_context* context = nullptr;
    if (ca_context_create(&context) == CA_SUCCESS && ca_context_open(context) != CA_SUCCESS) {
        ca_context_destroy(context);
        context = nullptr;
    }
    std::unique_lock lock(m_mutex);
    m_context = context;
    m_opened = true;
    m_idle.notify_all();
    for (;;) {
        m_thread.wait(lock, token, [this] { return !m_queue.empty(); });
        if (token.stop_requested()) break;
        const QString path = std::move(m_queue.front());
        m_queue.pop_front();
        m_playing = true;
        lock.unlock();
        if (m_context != nullptr) playNow(path);
        lock.lock();
        m_playing = false;
        if (m_queue.empty()) m_idle.notify_all();
    }
    lock.unlock();
    if (m_context != nullptr) ca_context_destroy(m_context);
    m_context = nullptr;
}

void CanberraSoundPlayer::playNow(const QString& path) {
    if (m_refused.isValid() && !m_refused.hasExpired(canberra_sound::kRefusedMs)) return;
    m_refused.invalidate();
    const QFileInfo info(path);
    bool wave = false;
    if (info.isFile()) {  // never a pipe: reading one would block
        QFile file(info.filePath());
        wave = file.open(QIODevice::ReadOnly) &&
               canberra_sound::playableWave(file.read(canberra_sound::kHeadBytes));
    }
    int result = CA_SUCCESS;
    if (wave) {
        const QByteArray absolute = QFile::encodeName(info.absoluteFilePath());
        result =
            ca_context_play(m_context, 0, CA_PROP_MEDIA_FILENAME, absolute.constData(), nullptr);
    } else {
        result = ca_context_play(m_context, 0, CA_PROP_EVENT_ID, "bell", nullptr);
    }
    // A good wave that does not play: the device is missing or busy, not the file.
    if (wave && result != CA_SUCCESS) m_refused.start();
}
