#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "mail/MailSender.h"
#include "transport/SecureClient.h"
#include "transport/TrustStore.h"

namespace secure_channel {
class Context;
}

// The choice of channel for one mail, and the mail over the private one.
// A recipient whose key is pinned gets the message only over the private
// channel, proven by that key: if the channel cannot be had the message
// stays ("canal cifrado no disponible"), and if another key answers it stays
// too ("la clave de NAME cambió"). A recipient not pinned is tried on the
// private channel first and pinned on first use; one that refuses it or is
// silent, or speaks something else there, gets the plain wire as always.
namespace secure_mail {

struct Channel {
    // This instance's client side; null when clave/ holds no usable key or
    // there is no clave/.
    std::shared_ptr<secure_channel::Context> context;
    // Without clave/ only the administrator's pins are there: such a
    // recipient waits rather than get plain text.
    std::shared_ptr<TrustStore> trust;
    bool keyFolder = true;  // the working folder has clave/
    quint16 port = 6713;
    // Bounds the connection and the handshake of the private attempt: a
    // Zaravu peer with the channel open answers at once, so a silent one is
    // given up on well before the plain wire's own bound.
    int connectMs = 3000;
};

// The pins of `claveFolder` and of the books' "#clave" lines, pinning on
// first use only the addresses the books name.
std::shared_ptr<TrustStore> trustStore(const QString& claveFolder, const QStringList& books);

// One mail's way, chosen before anything goes out; MailTransmission takes
// the steps it names.
struct Attempt {
    enum class Way {
        Finished,  // `result` is the whole result: nothing goes out
        Plain,     // the plain wire, as mail_sender sends it
        Private,   // the private channel first: `settings` and `pairs`
    };
    Way way = Way::Plain;
    mail_sender::Result result;
    std::optional<TrustStore::Pin> pinning;  // the recipient's pin, if any
    secure_client::Settings settings;
    QList<secure_client::Pair> pairs;
};

// The way of the outbox file at `systemPath` for `channel` (null: no channel).
Attempt choose(const Channel* channel, const QByteArray& systemPath, const QByteArray& localAddress,
               int timeOutMs);

// What the private exchange of `attempt` came to, pinning on first use as
// it goes; none when the mail takes the plain wire after all.
std::optional<mail_sender::Result> afterPrivate(const Channel& channel, Attempt& attempt,
                                                const secure_client::Outcome& outcome);

}  // namespace secure_mail
