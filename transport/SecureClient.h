#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <optional>
#include <string>

#include "transport/NMMsg.h"

namespace secure_channel {
class Context;
}

// The client side of the private channel: one TLS connection carries a list
// of pairs, framed as on the plain wire, each answered with its 16-byte reply
// before the next goes. The exchange blocks the thread that runs it:
// transport/SecureExchanges runs it beside the caller's event loop, so the
// window never waits on a handshake.
namespace secure_client {

struct Settings {
    QByteArray host;  // dotted IPv4
    quint16 port = 0;
    QByteArray protocol;          // ALPN: what the connection carries
    int connectMs = 3000;         // bounds the connection
    int handshakeMs = 3000;       // bounds the handshake
    int replyMs = 20000;          // bounds each reply
    int deferredReplyMs = 20000;  // bounds a reply the peer gives once its handler ran
    // The key the peer must have; none: any sound certificate, the caller
    // pins what it got.
    std::optional<QByteArray> expected;
    // When not 0, the same host's port of the plain wire is asked beside the
    // channel's connection, so that a channel that gets no answer also tells
    // whether the plain wire got none in that time (`Outcome::plainSilent`).
    quint16 plainProbePort = 0;
};

struct Pair {
    QByteArray from;
    QByteArray text;
    bool deferred = false;  // the peer answers once its handler has run
};

struct Outcome {
    enum class Step {
        Connecting,   // no connection: `kind` says why (refused, silent, unreachable)
        Handshaking,  // connected, but no sound TLS 1.3 session with a certificate
        WrongKey,     // the peer proved a key other than the expected one; nothing was sent
        Exchanging,   // the session broke, or a reply did not come, after the handshake
        Done,         // every pair answered, or the answers stopped at one without "OK"
        Aborted,      // unwound because the program is ending
    };
    Step step = Step::Connecting;
    SockErrorKind kind = SockErrorKind::Other;
    std::string error;
    QByteArray fingerprint;  // the peer's key, once the handshake is done
    bool resumed = false;    // the handshake resumed a session kept from before
    bool reused = false;     // went over a connection kept open from before
    QByteArrayList replies;  // one per pair answered; the last may lack "OK"
    // The channel's connection got no answer within its bound, and neither
    // did the plain wire's port asked beside it (`Settings::plainProbePort`).
    bool plainSilent = false;
};

// The exchange in the calling thread; `cancelFd`, when readable, ends it
// as Aborted. Stops after the first reply that lacks "OK".
Outcome run(const secure_channel::Context& context, const Settings& settings,
            const QList<Pair>& pairs, int cancelFd);

}  // namespace secure_client
