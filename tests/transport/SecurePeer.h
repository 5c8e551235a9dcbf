#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include "transport/NMMSGServ.h"
#include "transport/SecureContext.h"
#include "transport/SecureIdentity.h"
#include "transport/SecureListener.h"
#include "transport/TrustStore.h"

// A receiving instance with the private channel on a free loopback port: a
// mail server and a chat server behind one secure listener, each recording
// the pairs it gets with the key they came with. Its pins are kept in
// `claveFolder`.
struct SecurePeer {
    struct Received {
        QByteArray from;
        QByteArray msg;
        QByteArray fingerprint;
        bool operator==(const Received&) const = default;
    };

    explicit SecurePeer(const QString& claveFolder,
                        secure_identity::Identity identity = secure_identity::makeIdentity(-60,
                                                                                           3600),
                        transport::ServerLimits limits = {}, int handshakeLimitMs = 3000);
    ~SecurePeer();

    secure_identity::Identity identity;
    std::shared_ptr<TrustStore> trust;
    TNMMSGServ mail{0, 3000};
    TNMMSGServ chat{0, 250};
    std::shared_ptr<transport::SecureListener> listener;
    quint16 port = 0;
    QByteArray closingReply = "OK";
    std::vector<Received> mailPairs;
    std::vector<Received> chatPairs;
};

// The client side of an identity.
std::shared_ptr<secure_channel::Context> clientContext(const secure_identity::Identity& identity);
