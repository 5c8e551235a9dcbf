/*
 * Plays a sound file, or the event sound "bell" when the path names no regular file, through one
 * libcanberra context held for the player's lifetime; without a context, play does nothing.
 */
#include "platform/CanberraSound.h"

#include <canberra.h>

#include <QFileInfo>

#include "platform/Paths.h"

CanberraSoundPlayer::CanberraSoundPlayer() {
    // Without a sound server the program goes on silently.
    if (ca_context_create(&m_context) != CA_SUCCESS) m_context = nullptr;
}

CanberraSoundPlayer::~CanberraSoundPlayer() {
    if (m_context != nullptr) ca_context_destroy(m_context);
}

void CanberraSoundPlayer::play(const QByteArray& systemPath) {
    if (m_context == nullptr) return;
    const QFileInfo file(paths::native(systemPath));
    if (file.isFile()) {
        // Held in a variable so that the bytes stay alive while the call below uses their pointer.
        const QByteArray absolute = file.absoluteFilePath().toLocal8Bit();
        ca_context_play(m_context, 0, CA_PROP_MEDIA_FILENAME, absolute.constData(), nullptr);
    } else {
        ca_context_play(m_context, 0, CA_PROP_EVENT_ID, "bell", nullptr);
    }
}
