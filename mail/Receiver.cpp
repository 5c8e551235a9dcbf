#include "mail/Receiver.h"

#include <stdexcept>

#include "mail/MessageFile.h"

namespace receiver {

Outcome receivePair(QByteArrayList& buffer, const QByteArray& from, const QByteArray& text,
                    const QByteArray& peer, const QByteArray& inbox, const QDateTime& now) {
    const bool opening = from == kBeginMessage;
    const QByteArray sender = opening && !peer.isEmpty() ? peer : text;

    // 1. Collision: an opening pair while a message is held.
    if (opening && !buffer.isEmpty()) {
        buffer.prepend(sender);
        buffer.append(kCollisionBanner);
    }

    // 2. End of message.
    if (from == kEndMessage) {
        const QByteArray bytes = message_file::receivedBytes(buffer);
        buffer.clear();
        Outcome outcome;
        try {
            const QByteArray name =
                message_file::freeName(inbox, message_file::storedName(text, now), bytes, true);
            message_file::writeAtomically(inbox + name, bytes);
            outcome.kind = Outcome::Stored;
            outcome.name = name;
        } catch (const std::runtime_error&) {
            // Reported to nobody but the sender, which gets no "OK".
            outcome.kind = Outcome::StoreFailed;
        }
        return outcome;
    }

    // 3. Any other pair.
    buffer.append(sender);
    return {};
}

}  // namespace receiver
